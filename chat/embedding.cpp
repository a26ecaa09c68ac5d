/*
 * Turns text into one vector with llama.cpp, building a new context for each embedding and keeping
 * only the model between calls. The steps are to tokenize, decode as a single batch, copy the
 * pooled vector out and scale it. A failed embedding comes back as an empty optional, without a
 * cause. Retrieval reaches the same functions through the EmbeddingSource adapter.
 */
#include "chat/embedding.h"

#include <llama.h>

#include <climits>
#include <cmath>
#include <string>

#include "chat/cpu_threadpool.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxTokens = 512;

// Frees the batch on every path out.
struct BatchGuard {
  llama_batch batch;
  ~BatchGuard() { llama_batch_free(batch); }
};

std::optional<std::vector<llama_token>> tokenize(const llama_vocab* vocab,
                                                 const std::string& input) {
  // Both the length and the buffer size, 8 larger, must fit in an int.
  if (input.size() > static_cast<std::size_t>(INT32_MAX) - 8) return std::nullopt;
  const int length = static_cast<int>(input.size());
  std::vector<llama_token> tokens(input.size() + 8);
  int n = llama_tokenize(vocab, input.data(), length, tokens.data(),
                         static_cast<int>(tokens.size()), /*add_special=*/false,
                         /*parse_special=*/true);
  // A negative result is minus the number of tokens needed: -40 makes room for 40 and tries once
  // more. INT32_MIN signals overflow and has no positive counterpart to resize to.
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, input.data(), length, tokens.data(), static_cast<int>(tokens.size()),
                       false, true);
  }
  if (n <= 0) return std::nullopt;
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

std::optional<std::vector<float>> embed_locked(llama_model* model, std::string_view text,
                                               bool is_query) {
  std::string input = is_query ? "query: " : "passage: ";
  input.append(text);
  auto tokens = tokenize(llama_model_get_vocab(model), input);
  if (!tokens) return std::nullopt;
  // The prefix counts too: 600 tokens keep their first 512 and lose the tail.
  if (tokens->size() > kMaxTokens) tokens->resize(kMaxTokens);
  const auto n = static_cast<std::int32_t>(tokens->size());

  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = static_cast<std::uint32_t>(n);
  cp.embeddings = true;
  cp.pooling_type = LLAMA_POOLING_TYPE_MEAN;
  LlamaContextPtr ctx(llama_init_from_model(model, cp));
  if (!ctx) return std::nullopt;
  attach_cpu_threadpool(ctx, CpuPoolGroup::Embedding);

  BatchGuard guard{llama_batch_init(n, 0, 1)};
  llama_batch& batch = guard.batch;
  for (std::int32_t i = 0; i < n; ++i) {
    batch.token[i] = (*tokens)[static_cast<std::size_t>(i)];
    batch.pos[i] = i;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    // Mean pooling averages over the tokens, so each is marked for output.
    batch.logits[i] = 1;
  }
  batch.n_tokens = n;
  if (llama_decode(ctx.get(), batch) != 0) return std::nullopt;

  // Points into the context's memory, so the values are copied out before ctx is freed.
  const float* pooled = llama_get_embeddings_seq(ctx.get(), 0);
  if (!pooled) return std::nullopt;
  const auto width = static_cast<std::size_t>(llama_model_n_embd(model));
  std::vector<float> v(pooled, pooled + width);
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  // An all-zero vector stays as it is, since dividing by its norm would give NaN; (3, 4) has norm
  // 5 and becomes (0.6, 0.8).
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
  return v;
}

class ModelEmbeddings final : public EmbeddingSource {
 public:
  bool loaded() override { return embed_model_loaded(); }
  std::optional<std::uint32_t> width() override { return embed_model_width(); }
  std::optional<std::vector<float>> embed(std::string_view text, bool is_query) override {
    return embed_with_prefix(text, is_query);
  }
};

}  // namespace

PoisonLock<LlamaModelPtr>& embed_model_slot() {
  // Never destroyed: a model must not be freed after llama.cpp's own statics
  // at process exit.
  static auto* slot = new PoisonLock<LlamaModelPtr>();
  return *slot;
}

bool embed_model_loaded() {
  auto guard = embed_model_slot().lock();
  return guard && **guard != nullptr;
}

std::optional<std::uint32_t> embed_model_width() {
  auto guard = embed_model_slot().lock();
  if (!guard || !**guard) return std::nullopt;
  const std::int32_t width = llama_model_n_embd((*guard)->get());
  if (width < 0) return std::nullopt;
  return static_cast<std::uint32_t>(width);
}

std::optional<std::vector<float>> embed_with_prefix(std::string_view text, bool is_query) {
  // The guard lives until the result is ready, so the model cannot be replaced meanwhile and the
  // context is freed under the lock, as its pools require.
  auto guard = embed_model_slot().lock();
  if (!guard || !**guard) return std::nullopt;
  return embed_locked((*guard)->get(), text, is_query);
}

EmbeddingSource& model_embeddings() {
  static ModelEmbeddings source;
  return source;
}

}  // namespace velmora
