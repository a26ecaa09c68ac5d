// Thin, owning wrappers over the llama.cpp calls of the generation job and the
// side completion, with the error texts the page receives for their failures.
#pragma once

#include <llama.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora {

// Frees the context, then parks the CPU threadpools attached to it
// (attach_cpu_threadpool), which stay for the next context of their group.
struct LlamaContextDeleter {
  ggml_threadpool* pool = nullptr;
  ggml_threadpool* batch_pool = nullptr;
  void operator()(llama_context* c) const;
};
using LlamaContextPtr = std::unique_ptr<llama_context, LlamaContextDeleter>;

struct LlamaSamplerDeleter {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using LlamaSamplerPtr = std::unique_ptr<llama_sampler, LlamaSamplerDeleter>;

// Tokenizes with the model's vocabulary: no beginning-of-text token, special
// token text (the ChatML markers) parsed. A text holding a NUL fails with
// "nul byte found in provided data at position: <byte index>".
Result<std::vector<llama_token>> tokenize_prompt(const llama_vocab* vocab, std::string_view text);

// The token's bytes (special tokens rendered as their text, no leading-space
// stripping): first into 8 bytes, again with the exact size when more are
// needed. Failures: "Unknown Token Type" (zero bytes), "Insufficient Buffer
// Space <reported size>".
Result<std::string> token_piece_bytes(const llama_vocab* vocab, llama_token token);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", or
// "Decode Error <code>: unknown".
std::string decode_error_text(int code);

// Makes the context's computations end early once `stopped` answers true: it
// is asked between the nodes of every graph (on llama.cpp's compute thread),
// and an interrupted llama_decode answers 2. `stopped` must outlive `ctx`.
void set_stop_check(llama_context* ctx, const std::function<bool()>& stopped);

// A token batch of one sequence with a fixed capacity.
class TokenBatch {
 public:
  explicit TokenBatch(std::int32_t capacity);
  ~TokenBatch();
  TokenBatch(const TokenBatch&) = delete;
  TokenBatch& operator=(const TokenBatch&) = delete;

  // Failure when full: "Insufficient Space of <capacity>".
  Status add(llama_token token, llama_pos pos, bool logits);
  void clear() { batch_.n_tokens = 0; }
  std::int32_t size() const { return batch_.n_tokens; }
  std::int32_t capacity() const { return capacity_; }

  // llama_decode on the batch; a non-zero result becomes decode_error_text.
  Status decode(llama_context* ctx);

 private:
  llama_batch batch_;
  std::int32_t capacity_;
};

// The context sized for a prompt and a token budget: max(floor, needed) where
// needed = prompt_tokens + extra. Nothing when it exceeds the largest context
// a batch can address (2147483647 tokens).
std::optional<std::uint32_t> context_size_for(std::uint64_t prompt_tokens, std::uint64_t extra,
                                              std::uint32_t floor);

}  // namespace velmora
