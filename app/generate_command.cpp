#include "app/generate_command.h"

#include <memory>
#include <utility>

#include "app/command_args.h"
#include "chat/chat_message.h"
#include "core/app_state.h"
#include "core/json.h"
#include "models/llama_slots.h"

namespace velmora {

namespace {

Result<GenerationRequest> decode_request(const Invocation& invocation) {
  CommandArgs args(invocation);
  GenerationRequest request;
  auto messages = args.decode<std::vector<ChatMessage>>("messages", decode_chat_messages);
  if (!messages) return std::move(messages).take_error();
  request.messages = std::move(*messages);
  auto max_tokens = args.u32("maxTokens");
  if (!max_tokens) return std::move(max_tokens).take_error();
  request.max_tokens = *max_tokens;
  auto seed = args.optional_u32("seed");
  if (!seed) return std::move(seed).take_error();
  request.seed = *seed;
  auto assistant_id = args.optional_string("assistantId");
  if (!assistant_id) return std::move(assistant_id).take_error();
  request.assistant_id = std::move(*assistant_id);
  return request;
}

}  // namespace

void start_generate(AppHandle& app, Invocation& invocation, GenerationJob job) {
  auto request = decode_request(invocation);
  if (!request) {
    invocation.reply(std::move(request).take_error());
    return;
  }
  // The ticket and the turn for the model are taken here, in the order of the
  // page's commands, so a stop that follows this request reaches it even
  // before its job starts, and a model change made before it is done before
  // it gets the model.
  request->stop_ticket = begin_generation(app.state());
  request->model_turn = take_shared_chat_model_turn();
  AppHandlePtr handle = app.clone();
  Reply reply = std::move(invocation.reply);
  spawn_blocking_with_result<std::string>(
      app,
      [handle, job = std::move(job), request = std::move(*request)]() mutable {
        return job(*handle, std::move(request));
      },
      [reply = std::move(reply)](Result<std::string> outcome) {
        if (outcome) {
          reply(json::quote(*outcome));
        } else {
          reply(std::move(outcome).take_error());
        }
      });
}

void cmd_generate(AppHandle& app, Invocation& invocation) {
  start_generate(app, invocation, [](AppHandle& handle, GenerationRequest request) {
    return run_generation(handle, std::move(request));
  });
}

}  // namespace velmora
