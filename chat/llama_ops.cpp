#include "chat/llama_ops.h"

#include <ggml-cpu.h>

#include <algorithm>
#include <limits>

namespace velmora {

void LlamaContextDeleter::operator()(llama_context* c) const {
  llama_free(c);
  if (pool) ggml_threadpool_pause(pool);
  if (batch_pool && batch_pool != pool) ggml_threadpool_pause(batch_pool);
}

Result<std::vector<llama_token>> tokenize_prompt(const llama_vocab* vocab, std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return make_error("nul byte found in provided data at position: " + std::to_string(nul));
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return make_error("out of range integral type conversion attempted");
  const auto len = static_cast<std::int32_t>(text.size());
  std::vector<llama_token> tokens(std::max<std::size_t>(8, text.size() / 2));
  std::int32_t n = llama_tokenize(vocab, text.data(), len, tokens.data(),
                                  static_cast<std::int32_t>(tokens.size()), false, true);
  if (n < 0) {
    if (n == std::numeric_limits<std::int32_t>::min())
      return make_error("out of range integral type conversion attempted");
    tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
    n = llama_tokenize(vocab, text.data(), len, tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), false, true);
    if (n < 0) return make_error("tokenize: " + std::to_string(n));
  }
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

namespace {

// One rendering attempt into `size` bytes: the bytes, or the library's
// (negative) report of the room it needs.
Result<std::string> piece_attempt(const llama_vocab* vocab, llama_token token, std::int32_t size,
                                  std::int32_t& needed) {
  std::string buf(static_cast<std::size_t>(size), '\0');
  const std::int32_t n = llama_token_to_piece(vocab, token, buf.data(), size, 0, true);
  needed = 0;
  if (n == 0) return make_error("Unknown Token Type");
  if (n < 0) {
    needed = n;
    return make_error("Insufficient Buffer Space " + std::to_string(n));
  }
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace

Result<std::string> token_piece_bytes(const llama_vocab* vocab, llama_token token) {
  std::int32_t needed = 0;
  auto first = piece_attempt(vocab, token, 8, needed);
  if (first || needed == 0) return first;
  return piece_attempt(vocab, token, -needed, needed);
}

std::string decode_error_text(int code) {
  if (code == 1) return "Decode Error 1: NoKvCacheSlot";
  if (code == -1) return "Decode Error -1: n_tokens == 0";
  return "Decode Error " + std::to_string(code) + ": unknown";
}

void set_stop_check(llama_context* ctx, const std::function<bool()>& stopped) {
  llama_set_abort_callback(
      ctx, [](void* data) { return (*static_cast<const std::function<bool()>*>(data))(); },
      const_cast<std::function<bool()>*>(&stopped));
}

TokenBatch::TokenBatch(std::int32_t capacity)
    : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}

TokenBatch::~TokenBatch() {
  llama_batch_free(batch_);
}

Status TokenBatch::add(llama_token token, llama_pos pos, bool logits) {
  if (batch_.n_tokens >= capacity_)
    return make_error("Insufficient Space of " + std::to_string(capacity_));
  const std::int32_t i = batch_.n_tokens;
  batch_.token[i] = token;
  batch_.pos[i] = pos;
  batch_.n_seq_id[i] = 1;
  batch_.seq_id[i][0] = 0;
  batch_.logits[i] = logits ? 1 : 0;
  batch_.n_tokens = i + 1;
  return {};
}

Status TokenBatch::decode(llama_context* ctx) {
  const int rc = llama_decode(ctx, batch_);
  if (rc != 0) return make_error(decode_error_text(rc));
  return {};
}

std::optional<std::uint32_t> context_size_for(std::uint64_t prompt_tokens, std::uint64_t extra,
                                              std::uint32_t floor) {
  constexpr std::uint64_t kLimit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  const std::uint64_t needed = prompt_tokens + extra;
  if (needed > kLimit) return std::nullopt;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(floor, needed));
}

}  // namespace velmora
