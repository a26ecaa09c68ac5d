#include "chat/generation.h"

#include <chrono>

#include "chat/cpu_threadpool.h"
#include "chat/prompt.h"
#include "chat/retrieval.h"
#include "chat/side_completion.h"
#include "chat/utf8_decoder.h"
#include "core/app_state.h"
#include "core/json.h"
#include "core/text.h"
#include "models/llama_slots.h"
#include "models/provisioning.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr std::size_t kShortQueryChars = 60;
constexpr std::uint32_t kContextFloor = 2048;
constexpr std::uint64_t kContextSpare = 64;
constexpr const char* kPassageSeparator = "\n\n---\n\n";

std::string too_long_text(std::size_t prompt_tokens, std::uint32_t max_tokens,
                          std::int32_t trained) {
  std::string out = "слишком длинный запрос: вместе с ответом он больше, чем вмещает модель";
  out += " (токенов в запросе: " + std::to_string(prompt_tokens);
  out += ", на ответ: " + std::to_string(max_tokens);
  out += ", предел модели: " + std::to_string(trained);
  out += "); сократите сообщение или начните новую беседу";
  return out;
}

// The reply's context for a prompt of `prompt_tokens`, or the refusal of a
// request that no context can hold: past the length the model was trained on
// its replies are garbage, and a long history costs minutes per reply.
Result<std::uint32_t> reply_context_size(const llama_model& model, std::size_t prompt_tokens,
                                         std::uint32_t max_tokens) {
  const auto n_ctx = context_size_for(prompt_tokens, max_tokens + kContextSpare, kContextFloor);
  if (!n_ctx)
    return make_error("слишком большой maxTokens: для ответа нужен контекст в " +
                      std::to_string(prompt_tokens + max_tokens + kContextSpare) +
                      " токенов, а допустимо не больше 2147483647");
  if (const std::int32_t trained = llama_model_n_ctx_train(&model);
      trained > 0 && prompt_tokens + max_tokens > static_cast<std::uint64_t>(trained))
    return make_error(too_long_text(prompt_tokens, max_tokens, trained));
  return *n_ctx;
}

// The first `count` passages joined; none when `count` is 0.
std::optional<std::string> join_passages(const std::vector<std::string>& passages,
                                         std::size_t count) {
  if (count == 0) return std::nullopt;
  std::string out = passages.front();
  for (std::size_t i = 1; i < count; ++i) {
    out += kPassageSeparator;
    out += passages[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> build_query_texts(
    const std::vector<ChatMessage>& messages,
    const std::function<std::optional<std::string>(const std::string&)>& side_completion) {
  std::vector<const std::string*> user_texts;
  for (const auto& m : messages)
    if (m.role == "user") user_texts.push_back(&m.content);

  std::vector<std::string> queries;
  if (user_texts.empty()) return queries;
  const std::string& last = *user_texts.back();
  queries.push_back(last);
  if (user_texts.size() >= 2 && text::scalar_count(last) < kShortQueryChars)
    queries.push_back(*user_texts[user_texts.size() - 2] + "\n" + last);
  if (side_completion) {
    if (auto side = side_completion(last)) {
      std::string_view trimmed = text::trim(*side);
      if (!trimmed.empty()) queries.emplace_back(trimmed);
    }
  }
  return queries;
}

LlamaSamplerPtr make_reply_sampler(const llama_model& model, std::optional<std::uint32_t> seed) {
  const llama_vocab* vocab = llama_model_get_vocab(&model);
  llama_sampler_chain_params params = llama_sampler_chain_default_params();
  params.no_perf = false;
  LlamaSamplerPtr chain(llama_sampler_chain_init(params));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(llama_vocab_n_tokens(vocab),
                                                                    256, 1.1f, 0.0f, 0.0f));
  // DRY over the whole context: this llama.cpp takes the range as a count (a
  // negative one switches DRY off), so the model's training context stands in
  // for "all of it".
  const char* breakers[] = {"\n"};
  llama_sampler_chain_add(
      chain.get(),
      llama_sampler_init_dry(vocab, 0.8f, 1.75f, 2, llama_model_n_ctx_train(&model), breakers, 1));
  if (seed) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.95f, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(0.7f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(*seed));
  } else {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  }
  return chain;
}

Status emit_generation_token(AppHandle& app, std::string_view piece) {
  return app.emit("generation-token", json::quote(piece));
}

Result<std::string> run_generation(AppHandle& app, GenerationRequest request,
                                   const GenerationHooks& hooks) {
  const auto job_start = Clock::now();
  GenerationTimings timings;
  AppState& state = app.state();
  const std::uint64_t ticket = request.stop_ticket ? *request.stop_ticket : begin_generation(state);
  const std::function<bool()> stopped = [&state, ticket] {
    return state.generation_stops.stopped(ticket);
  };
  auto report = [&](GenerationStop stop) {
    timings.stop = stop;
    if (hooks.timings) *hooks.timings = timings;
  };

  // Held to the end of the job, whatever the outcome; the turn was taken when
  // the page asked, so commands made before this one have had the model.
  auto slot = request.model_turn ? chat_model_slot().lock(std::move(*request.model_turn))
                                 : chat_model_slot().lock();
  if (!slot) return make_error(kPoisonedLockText);
  if (auto ensured = ensure_chat_model(app, *slot); !ensured)
    return std::move(ensured).take_error();
  if (!llama_backend_ready()) return make_error("llama backend not initialized");
  if (hooks.after_provisioning) hooks.after_provisioning();
  if (stopped()) {  // while waiting for the model
    report(GenerationStop::Cancelled);
    return std::string();
  }
  llama_model& model = ***slot;
  const llama_vocab* vocab = llama_model_get_vocab(&model);

  // The prompt without retrieved passages is the least the reply needs: a
  // request it already does not fit is refused before any model work, and
  // the side completion gets no larger context than the reply would.
  std::optional<PromptProfile> profile = build_profile_context(app);
  std::optional<std::uint32_t> side_context_limit;
  if (auto least = tokenize_prompt(
          vocab,
          build_assistant_prompt(request.messages, request.assistant_id, std::nullopt, profile))) {
    auto n_ctx = reply_context_size(model, least->size(), request.max_tokens);
    if (!n_ctx) return std::move(n_ctx).take_error();
    side_context_limit = *n_ctx;
  }

  std::vector<std::string> queries =
      build_query_texts(request.messages, [&](const std::string& last) {
        const auto side_start = Clock::now();
        auto side = run_short_completion(model, last, hooks.adjust_side_context, stopped,
                                         side_context_limit);
        timings.side_completion_ms = ms_since(side_start);
        return side;
      });

  // Stopped during the side completion.
  if (stopped()) {
    report(GenerationStop::Cancelled);
    return std::string();
  }

  const auto retrieval_start = Clock::now();
  const std::vector<std::string> passages = retrieve_passages(queries);
  timings.retrieval_ms = ms_since(retrieval_start);

  // As many passages as fit with the reply, best first: a request whose own
  // text fits is answered, with fewer passages when all of them do not fit.
  std::string prompt;
  std::vector<llama_token> tokens;
  std::uint32_t n_ctx = 0;
  for (std::size_t count = passages.size();; --count) {
    prompt = build_assistant_prompt(request.messages, request.assistant_id,
                                    join_passages(passages, count), profile);
    auto tokenized = tokenize_prompt(vocab, prompt);
    if (!tokenized) return std::move(tokenized).take_error();
    auto fits = reply_context_size(model, tokenized->size(), request.max_tokens);
    if (!fits && count > 0) continue;
    if (!fits) return std::move(fits).take_error();
    tokens = std::move(*tokenized);
    n_ctx = *fits;
    break;
  }
  if (hooks.prompt) *hooks.prompt = prompt;
  const auto n_prompt = static_cast<llama_pos>(tokens.size());
  timings.prompt_tokens = static_cast<std::uint32_t>(n_prompt);

  llama_context_params params = llama_context_default_params();
  params.n_ctx = n_ctx;
  params.n_batch = n_ctx;
  if (hooks.adjust_context) hooks.adjust_context(params, timings.prompt_tokens);
  LlamaContextPtr ctx(llama_init_from_model(&model, params));
  if (!ctx) return make_error("null reference from llama.cpp");
  set_stop_check(ctx.get(), stopped);
  attach_cpu_threadpool(ctx, CpuPoolGroup::Chat);

  const auto prefill_start = Clock::now();
  TokenBatch batch(static_cast<std::int32_t>(n_ctx));
  for (llama_pos i = 0; i < n_prompt; ++i)
    if (auto added = batch.add(tokens[i], i, i == n_prompt - 1); !added)
      return std::move(added).take_error();
  if (auto decoded = batch.decode(ctx.get()); !decoded) {
    if (stopped()) {  // the stop ended the prefill
      report(GenerationStop::Cancelled);
      return std::string();
    }
    return std::move(decoded).take_error();
  }
  timings.prefill_ms = ms_since(prefill_start);

  LlamaSamplerPtr sampler = make_reply_sampler(model, request.seed);

  const auto loop_start = Clock::now();
  std::uint32_t generated = 0;
  llama_pos pos = n_prompt;
  std::int32_t logits_index = batch.size() - 1;
  std::string reply;
  Utf8StreamDecoder decoder;
  auto finish = [&](GenerationStop stop) {
    timings.loop_ms = ms_since(loop_start);
    timings.generated_tokens = generated;
    report(stop);
  };
  for (;;) {
    if (generated >= request.max_tokens) {
      finish(GenerationStop::MaxTokens);
      break;
    }
    if (stopped()) {
      finish(GenerationStop::Cancelled);
      break;
    }
    const auto sample_start = Clock::now();
    const llama_token token = llama_sampler_sample(sampler.get(), ctx.get(), logits_index);
    // The penalty and DRY histories hold every generated token twice.
    llama_sampler_accept(sampler.get(), token);
    timings.sampling_ms += ms_since(sample_start);
    if (llama_vocab_is_eog(vocab, token)) {
      finish(GenerationStop::EndOfGeneration);
      break;
    }

    auto bytes = token_piece_bytes(vocab, token);
    if (!bytes) {
      finish(GenerationStop::Failed);
      return std::move(bytes).take_error();
    }
    std::string piece = decoder.feed(*bytes);
    if (!piece.empty()) {
      if (timings.first_token_ms == 0) timings.first_token_ms = ms_since(job_start);
      (void)emit_generation_token(app, piece);
      reply += piece;
    }

    batch.clear();
    const auto decode_start = Clock::now();
    Status step = batch.add(token, pos, true);
    if (step) step = batch.decode(ctx.get());
    timings.decode_ms += ms_since(decode_start);
    if (!step && stopped()) {  // the stop ended this token's decode
      finish(GenerationStop::Cancelled);
      break;
    }
    if (!step) {
      finish(GenerationStop::Failed);
      return std::move(step).take_error();
    }
    ++generated;
    ++pos;
    logits_index = 0;
  }
  return reply;
}

}  // namespace velmora
