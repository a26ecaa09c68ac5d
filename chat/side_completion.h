// The short side request of a chat reply: the chat model turns the user's
// last message into one extra retrieval query (at most 64 greedy tokens in a
// fresh context sized to the prompt).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct llama_model;
struct llama_context_params;

namespace velmora {

// The side request's prompt around `user_text`.
std::string build_side_prompt(const std::string& user_text);

// Runs the side request on `model`; the caller holds the chat-model lock.
// Nothing on any failure (tokenizing, context, decode, batch) and when a stop
// (`stopped`, when given, answers true) ends one of its decodes; the text may
// be empty or white space.
// `adjust` may change the context's parameters (tests use fewer threads).
// Nothing, with no context made, when the context it needs is larger than
// `max_context` (the most the reply itself would use).
std::optional<std::string> run_short_completion(
    llama_model& model, const std::string& user_text,
    const std::function<void(llama_context_params&)>& adjust = {},
    const std::function<bool()>& stopped = {},
    std::optional<std::uint32_t> max_context = std::nullopt);

}  // namespace velmora
