/*
 * Produces a short text from one user message by greedy sampling, in a context that lives for a
 * single call. The prompt is tokenized, the context is sized from the token count and the whole
 * prompt is decoded in one batch; then each sampled token is fed back in a batch of its own until
 * an end token or the token cap. A failed decode discards the text gathered so far.
 */
#include "chat/side_completion.h"

#include "chat/cpu_threadpool.h"
#include "chat/llama_ops.h"
#include "chat/prompt_texts.h"
#include "chat/utf8_decoder.h"
#include "core/text.h"

namespace velmora {

namespace {
constexpr int kMaxSideTokens = 64;
constexpr std::uint32_t kSideContextSpare = 80;  // 64 for the answer and 16 spare
}  // namespace

std::string build_side_prompt(const std::string& user_text) {
  std::string instruction = unseal_prompt_text(PromptText::SideQuery);
  std::string out = "<|im_start|>system\n";
  out += text::trim(instruction);
  out += "\n<|im_end|>\n<|im_start|>user\n";
  out += user_text;
  // The think block is already opened and closed, so generation starts at the answer.
  out += "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n";
  return out;
}

std::optional<std::string> run_short_completion(
    llama_model& model, const std::string& user_text,
    const std::function<void(llama_context_params&)>& adjust, const std::function<bool()>& stopped,
    std::optional<std::uint32_t> max_context) {
  const llama_vocab* vocab = llama_model_get_vocab(&model);
  auto tokens = tokenize_prompt(vocab, build_side_prompt(user_text));
  if (!tokens || tokens->empty()) return std::nullopt;
  auto n_ctx = context_size_for(tokens->size(), kSideContextSpare, 0);
  if (!n_ctx || (max_context && *n_ctx > *max_context)) return std::nullopt;

  llama_context_params params = llama_context_default_params();
  params.n_ctx = *n_ctx;
  // As large as the context, so the whole prompt fits one decode call.
  params.n_batch = *n_ctx;
  if (adjust) adjust(params);
  LlamaContextPtr ctx(llama_init_from_model(&model, params));
  if (!ctx) return std::nullopt;
  if (stopped) set_stop_check(ctx.get(), stopped);
  attach_cpu_threadpool(ctx, CpuPoolGroup::Chat);

  TokenBatch batch(static_cast<std::int32_t>(*n_ctx));
  const auto n_prompt = static_cast<llama_pos>(tokens->size());
  for (llama_pos i = 0; i < n_prompt; ++i)
    if (!batch.add((*tokens)[i], i, i == n_prompt - 1)) return std::nullopt;
  if (!batch.decode(ctx.get())) return std::nullopt;

  LlamaSamplerPtr greedy(llama_sampler_init_greedy());
  Utf8StreamDecoder decoder;
  std::string out;
  llama_pos pos = n_prompt;
  // With a 100-token prompt the logits are at index 99 and the first answer token takes position
  // 100; later batches hold one token, hence index 0.
  std::int32_t logits_index = batch.size() - 1;
  for (int i = 0; i < kMaxSideTokens; ++i) {
    const llama_token token = llama_sampler_sample(greedy.get(), ctx.get(), logits_index);
    llama_sampler_accept(greedy.get(), token);
    if (llama_vocab_is_eog(vocab, token)) break;
    // The decoder joins characters split across tokens; bytes still held when the loop ends are
    // left out of the result.
    if (auto bytes = token_piece_bytes(vocab, token)) out += decoder.feed(*bytes);
    batch.clear();
    if (!batch.add(token, pos, true)) return std::nullopt;
    if (!batch.decode(ctx.get())) return std::nullopt;
    ++pos;
    logits_index = 0;
  }
  return out;
}

}  // namespace velmora
