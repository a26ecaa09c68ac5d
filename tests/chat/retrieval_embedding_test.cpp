// Text embedding with a real (tiny, random) BERT model through llama.cpp,
// and retrieval over the built-in passages with it and without it.
#include <gtest/gtest.h>
#include <llama.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "chat/embedding.h"
#include "chat/retrieval.h"
#include "core/file_io.h"
#include "tools/test_models/gguf_bert.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 32;

// The model files are written once for the suite, but the model is loaded again for every test and
// released afterwards, because the slot is process-wide and tests empty or replace it.
class Embedding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
    dir_ = fs::temp_directory_path() / ("velmora-embed-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    test_models::TinyBertOptions o;
    o.n_embd = kWidth;
    ASSERT_TRUE(test_models::write_tiny_bert(dir_ / "embed.gguf", o).ok());
    // The same options are reused, so the second model has the same width and differs only in its
    // constant output.
    o.constant_output = true;
    ASSERT_TRUE(test_models::write_tiny_bert(dir_ / "constant.gguf", o).ok());
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override { load("embed.gguf"); }
  static void load(const char* name) {
    llama_model_params mp = llama_model_default_params();
    // No layers go to a GPU, so the results do not depend on the machine's graphics hardware.
    mp.n_gpu_layers = 0;
    LlamaModelPtr model(llama_model_load_from_file((dir_ / name).c_str(), mp));
    ASSERT_TRUE(model);
    **embed_model_slot().lock() = std::move(model);
  }
  void TearDown() override { embed_model_slot().lock().value()->reset(); }

  static fs::path dir_;
};
fs::path Embedding::dir_;

float length(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

TEST_F(Embedding, UnitVectorsOfTheModelWidth) {
  EXPECT_TRUE(embed_model_loaded());
  EXPECT_EQ(embed_model_width(), kWidth);
  // An empty text must still give a full vector, and text that looks like special tokens must not
  // upset the tokenizer.
  for (const char* text : {"Как подготовиться к собеседованию?", "", "<s> [CLS] special"}) {
    auto v = embed_with_prefix(text, true);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->size(), kWidth);
    EXPECT_NEAR(length(*v), 1.0f, 1e-5f) << text;
  }
}

// The flag alone must change the vector for the same text. The last check demands bit-for-bit
// equality, so embedding one text twice has to be repeatable.
TEST_F(Embedding, QueryAndPassagePrefixesDiffer) {
  auto q = embed_with_prefix("испытательный срок", true);
  auto p = embed_with_prefix("испытательный срок", false);
  ASSERT_TRUE(q && p);
  EXPECT_NE(*q, *p);
  EXPECT_EQ(*q, *embed_with_prefix("испытательный срок", true));
}

// 600 words give more than 512 tokens, so both endings lie beyond the limit and the vectors are
// identical. The last check rules out a model that ignores its input: short texts differing in one
// word give different vectors.
TEST_F(Embedding, OnlyTheFirst512TokensCount) {
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "word ";
  auto a = embed_with_prefix(long_text, false);
  auto b = embed_with_prefix(long_text + "different ending here", false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*embed_with_prefix("word word", false), *embed_with_prefix("word other", false));
}

TEST_F(Embedding, NothingWithoutAModel) {
  // Undoes the load in SetUp, so every function here sees an empty slot.
  embed_model_slot().lock().value()->reset();
  EXPECT_FALSE(embed_model_loaded());
  EXPECT_FALSE(embed_model_width());
  EXPECT_FALSE(embed_with_prefix("текст", true));
  // Retrieval falls back to keyword scores alone.
  auto found = retrieve_passages({"сопроводительное письмо"});
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("Сопроводительное письмо"), std::string::npos);
}

// Counts the passage embeddings of the model's source.
class CountingEmbeddings : public EmbeddingSource {
 public:
  bool loaded() override { return model_embeddings().loaded(); }
  std::optional<std::uint32_t> width() override { return model_embeddings().width(); }
  std::optional<std::vector<float>> embed(std::string_view text, bool is_query) override {
    // Queries are passed on uncounted, so the counter shows how many passages had to be embedded
    // and not read from the cache.
    if (!is_query) ++passages;
    return model_embeddings().embed(text, is_query);
  }
  int passages = 0;
};

// Both runs share the target but have their own empty stores, so the second can get its vectors
// only from the file. The subfolder does not exist beforehand, so writing the cache has to create
// it.
TEST_F(Embedding, CacheIsWrittenOnceAndReadOnTheNextStart) {
  const KnowledgeIndex& index = build_knowledge_index();
  PoisonLock<std::optional<EmbedCacheTarget>> target;
  **target.lock() = EmbedCacheTarget{dir_ / "next-start" / "embed-vectors.cache", 777};
  CountingEmbeddings first_run, second_run;
  PoisonLock<PassageVectors> first_store, second_store;
  build_vector_cache({index, first_run, first_store, target});
  EXPECT_EQ(first_run.passages, static_cast<int>(index.passages.size()));
  build_vector_cache({index, second_run, second_store, target});
  EXPECT_EQ(second_run.passages, 0);
  // Exact equality holds because the floats must come back from the file without any rounding.
  EXPECT_EQ(**first_store.lock(), **second_store.lock());
}

// With every similarity at 1 the keyword hits pass the threshold, so the
// matching passage reaches the result next to the vector list's first ones.
TEST_F(Embedding, KeywordHitsPassWhenSimilarEnough) {
  // Replaces the model loaded by SetUp. With constant output every text gets the same unit vector,
  // so each similarity is about 1.
  load("constant.gguf");
  const KnowledgeIndex& index = build_knowledge_index();
  PoisonLock<PassageVectors> store;
  PoisonLock<std::optional<EmbedCacheTarget>> no_target;
  RetrievalParts parts{index, model_embeddings(), store, no_target};
  auto s = passage_similarities(parts, *embed_with_prefix("x", true));
  EXPECT_FALSE(s);  // the store is filled only by a retrieval
  auto found = retrieve_passages(parts, {"Сколько длится испытательный срок?"});
  ASSERT_EQ(found.size(), 3u);
  bool probation = false;
  // Finding the prefix at position 0 means that the passage starts with this heading; its place
  // among the three results is left open.
  for (const auto& p : found) probation |= p.rfind("## Испытательный срок: сроки", 0) == 0;
  EXPECT_TRUE(probation);
  s = passage_similarities(parts, *embed_with_prefix("другой вопрос", true));
  ASSERT_TRUE(s);
  for (float x : *s) EXPECT_GE(x, kSimilarityThreshold);
}

// The process-wide store is filled once, so this is the one test here that
// runs the process-wide retrieval with the model.
TEST_F(Embedding, ProcessWideRetrievalWritesTheCacheOnce) {
  const fs::path cache = dir_ / "models" / "embed-vectors.cache";
  **embed_cache_target().lock() = EmbedCacheTarget{cache, 4242};
  auto found = retrieve_passages({"Как договориться о зарплате?"});
  EXPECT_LE(found.size(), 3u);
  const std::size_t n = build_knowledge_index().passages.size();
  auto bytes = read_file(cache);
  ASSERT_TRUE(bytes.ok());
  // The file holds 32 leading bytes, then 4 bytes per float. With a width of 32, each passage adds
  // 128 bytes, so 10 passages would make 32 + 1280 = 1312.
  ASSERT_EQ(bytes->size(), 32 + n * kWidth * 4);
  EXPECT_EQ(bytes->substr(0, 4), "VNEC");
  EXPECT_EQ(passage_vectors().lock().value()->size(), n);

  // Were the store filled a second time, the file would be written again. Its absence after
  // another retrieval shows that the vectors in memory were used.
  fs::remove(cache);
  retrieve_passages({"резюме"});
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
}  // namespace velmora
