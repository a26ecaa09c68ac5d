// Retrieval benchmarks over the built-in passages:
// 1. one retrieval (keyword scores, one dot product per passage, fusion)
//    once the query embedding is known, in microseconds;
// 2. filling the passage vectors from the cache file (warm start) against
//    embedding every passage with a tiny BERT model and writing the file
//    (rebuild), as a ratio.
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chat/embedding.h"
#include "chat/retrieval.h"
#include "chat/vector_cache.h"
#include "tools/test_models/gguf_bert.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fractional microseconds are kept, since a single retrieval may take few of them. The steady
// clock cannot jump when the system time is changed.
double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. The input must not be empty. For
// an even count the upper of the two middle values is taken: index 1000 of 2000 samples.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Query embeddings computed beforehand; passage embedding is never needed
// because the store is filled before timing.
class PrecomputedQueries : public EmbeddingSource {
 public:
  bool loaded() override { return true; }
  std::optional<std::uint32_t> width() override { return kWidth; }
  std::optional<std::vector<float>> embed(std::string_view text, bool) override {
    // The lookup needs the exact query text and ignores the query flag. Any other text, a passage
    // included, gives no vector.
    auto it = vectors.find(std::string(text));
    if (it == vectors.end()) return std::nullopt;
    return it->second;
  }
  static constexpr std::uint32_t kWidth = 384;  // the width of small E5 models
  std::map<std::string, std::vector<float>> vectors;
};

// Normal samples divided by their common length give a random direction of length 1. The sum must
// be complete before the second loop starts scaling.
std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> dist;
  std::vector<float> v(PrecomputedQueries::kWidth);
  float s = 0;
  for (float& x : v) {
    x = dist(rng);
    s += x * x;
  }
  for (float& x : v) x /= std::sqrt(s);
  return v;
}

void bench_ranking() {
  // The generator has a fixed seed, so repeated runs on one toolchain rank the same vectors.
  const KnowledgeIndex& index = build_knowledge_index();
  std::mt19937 rng(7);
  PrecomputedQueries source;
  PoisonLock<PassageVectors> store;
  PoisonLock<std::optional<EmbedCacheTarget>> target;
  // Passage vectors close to the queries' so that the vector lists are full.
  const std::vector<std::string> queries = {
      "Как ответить на вопрос о зарплатных ожиданиях на собеседовании?",
      "Сколько может длиться испытательный срок?",
      "как составить резюме и сопроводительное письмо",
  };
  std::vector<float> shared = random_unit(rng);
  // All queries share one vector. The batch of three therefore differs from the single query in
  // its texts, not in how close the passages lie.
  for (const auto& q : queries) source.vectors[q] = shared;
  {
    PassageVectors vectors;
    for (std::size_t i = 0; i < index.passages.size(); ++i) {
      std::vector<float> v = random_unit(rng);
      // The random part is at most a ninth as long as the shared part, so the cosine to the query
      // stays above 0.99 while the passages still differ slightly.
      for (std::size_t k = 0; k < v.size(); ++k) v[k] = 0.9f * shared[k] + 0.1f * v[k];
      // The mixture no longer has length 1. It is scaled back because the similarity is a plain
      // dot product, which equals the cosine only for unit vectors.
      float s = 0;
      for (float x : v) s += x * x;
      for (float& x : v) x /= std::sqrt(s);
      vectors.push_back(std::move(v));
    }
    **store.lock() = std::move(vectors);
  }
  RetrievalParts parts{index, source, store, target};
  for (std::size_t n : {std::size_t{1}, queries.size()}) {
    std::vector<std::string> batch(queries.begin(), queries.begin() + static_cast<long>(n));
    std::size_t found = 0;
    // These 100 untimed calls warm up caches and allocations. Their results are counted too, which
    // is why the total is later divided by 2100, that is 100 + 2000.
    for (int i = 0; i < 100; ++i) found += retrieve_passages(parts, batch).size();
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
      auto start = Clock::now();
      found += retrieve_passages(parts, batch).size();
      times.push_back(us_since(start));
    }
    std::printf(
        "retrieval over %zu passages, %zu query text(s), after the query embedding: "
        "median %.1f us (%zu results)\n",
        index.passages.size(), n, median(times), found / 2100);
  }
}

void bench_cache(const fs::path& dir) {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_backend_init();
  test_models::TinyBertOptions o;
  o.n_embd = PrecomputedQueries::kWidth;
  o.n_head = 6;
  // The width must be divisible by the number of heads: 384 / 6 gives 64 values per head.
  o.n_ff = 4 * o.n_embd;
  const fs::path model_path = dir / "embed.gguf";
  if (!test_models::write_tiny_bert(model_path, o)) {
    std::fprintf(stderr, "cannot write the tiny embedding model\n");
    return;
  }
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  **embed_model_slot().lock() = LlamaModelPtr(llama_model_load_from_file(model_path.c_str(), mp));
  // A failed load leaves a null pointer in the slot, and this check catches it.
  if (!embed_model_loaded()) {
    std::fprintf(stderr, "cannot load the tiny embedding model\n");
    return;
  }
  const KnowledgeIndex& index = build_knowledge_index();
  PoisonLock<std::optional<EmbedCacheTarget>> target;
  **target.lock() =
      EmbedCacheTarget{dir / "models" / "embed-vectors.cache", fs::file_size(model_path)};

  // Each call starts with an empty store but shares the target file. The first call finds no file,
  // embeds every passage and writes it; the later ones can read it. The order of the calls below
  // therefore decides what is measured.
  auto fill = [&] {
    PoisonLock<PassageVectors> store;
    RetrievalParts parts{index, model_embeddings(), store, target};
    auto start = Clock::now();
    build_vector_cache(parts);
    double us = us_since(start);
    return std::make_pair(us, store.lock().value()->size());
  };
  auto [rebuild_us, built] = fill();
  std::vector<double> warm;
  // The warm start is repeated 50 times and its median taken. The rebuild is a single sample,
  // because the file exists once it is done.
  for (int i = 0; i < 50; ++i) warm.push_back(fill().first);
  const double warm_us = median(warm);
  std::printf(
      "vector cache, %zu passages x %u floats (tiny 2-layer BERT): rebuild %.0f us, "
      "warm start from the file %.0f us, ratio %.0f\n",
      built, PrecomputedQueries::kWidth, rebuild_us, warm_us, rebuild_us / warm_us);
  // The slot outlives this function, so the model is released here and not during static
  // destruction.
  embed_model_slot().lock().value()->reset();
}

}  // namespace

int main() {
  // The process id keeps simultaneous runs out of each other's folder and makes sure that the
  // first fill starts without a cache file.
  const fs::path dir =
      fs::temp_directory_path() / ("velmora-retrieval-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench_ranking();
  bench_cache(dir);
  fs::remove_all(dir);
  return 0;
}
