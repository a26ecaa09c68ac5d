// The generation job: one chat reply, streamed to the page token by token as
// "generation-token" events and returned whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_message.h"
#include "chat/llama_ops.h"
#include "core/app_handle.h"
#include "core/result.h"
#include "models/llama_slots.h"

namespace velmora {

struct GenerationRequest {
  std::vector<ChatMessage> messages;
  std::uint32_t max_tokens = 0;
  std::optional<std::uint32_t> seed;  // none: greedy decoding
  std::optional<std::string> assistant_id;
  // The reply's stop ticket (AppState::generation_stops), taken when the page
  // asked; none: taken when the job starts.
  std::optional<std::uint64_t> stop_ticket;
  // The reply's turn for the chat model slot, taken when the page asked
  // (shared, since a job must be copyable); none: taken when the job starts.
  std::shared_ptr<ChatModelTurn> model_turn;
};

enum class GenerationStop { NotReached, MaxTokens, EndOfGeneration, Cancelled, Failed };

// Where the time to the first token went, the token loop's pace, and why the
// loop ended.
struct GenerationTimings {
  double side_completion_ms = 0;
  double retrieval_ms = 0;
  double prefill_ms = 0;
  double first_token_ms = 0;  // job start to the first emitted piece (0: none)
  double loop_ms = 0;         // the whole token loop
  double sampling_ms = 0;     // of it, sampling and accepting tokens
  double decode_ms = 0;       // of it, decoding the generated tokens
  std::uint32_t prompt_tokens = 0;
  std::uint32_t generated_tokens = 0;
  GenerationStop stop = GenerationStop::NotReached;
};

// Observers and adjustments for tests and benchmarks; the page's path uses none.
struct GenerationHooks {
  // Runs after the chat model was ensured, with its lock held.
  std::function<void()> after_provisioning;
  // May change the main context's parameters before it is created.
  std::function<void(llama_context_params&, std::uint32_t prompt_tokens)> adjust_context;
  // May change the side completion's context parameters.
  std::function<void(llama_context_params&)> adjust_side_context;
  // Filled when set.
  GenerationTimings* timings = nullptr;
  // Receives the assembled prompt when set.
  std::string* prompt = nullptr;
};

// Up to three retrieval queries: the last user text; the previous user text,
// "\n" and the last one when the last has fewer than 60 characters; and the
// trimmed side completion of the last text when it is not empty. No user text:
// no query and no side completion.
std::vector<std::string> build_query_texts(
    const std::vector<ChatMessage>& messages,
    const std::function<std::optional<std::string>(const std::string&)>& side_completion);

// The sampler chain of a reply: penalties (last 256, 1.1), DRY (0.8, 1.75, 2,
// over the model's training context, breaker "\n"), then top-k 40, top-p 0.95,
// temperature 0.7 and dist(seed) — or greedy without a seed.
LlamaSamplerPtr make_reply_sampler(const llama_model& model, std::optional<std::uint32_t> seed);

// Sends one piece to the page as "generation-token" (a JSON string).
Status emit_generation_token(AppHandle& app, std::string_view piece);

// Runs one reply on the calling (blocking-pool) thread and returns its text;
// a stopped reply returns the text so far. A stop ends the side completion,
// the prefill or a token's decode while it runs. Holds the chat-model lock
// from provisioning to the end. A request longer than the model's training
// context is refused before the model computes anything.
Result<std::string> run_generation(AppHandle& app, GenerationRequest request,
                                   const GenerationHooks& hooks = {});

}  // namespace velmora
