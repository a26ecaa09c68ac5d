#include "models/model_commands.h"

#include "core/app_state.h"
#include "core/json.h"
#include "models/model_status.h"
#include "models/provisioning.h"
#include "models/tiers.h"
#include "models/updates.h"

namespace velmora {

void cmd_get_model_tier_state(AppHandle& app, Invocation& invocation) {
  invocation.reply(model_tier_state_json(app));
}

void cmd_retry_model_load(AppHandle& app, Invocation& invocation) {
  emit_model_status(app, app.state(), ModelStatus::loading());
  spawn_model_startup_task(app);
  invocation.reply(std::string("null"));
}

namespace {

// Reload and update wait for the chat model slot, which a download or a
// generation may hold for minutes: the stop request for a running generation
// is made at once, then `step` runs on the blocking pool and the reply (null
// or its error) comes when it is over, so the caller's thread (the window's)
// goes on meanwhile. The turn for the slot is taken here, in the order of the
// page's commands: a question asked after the change gets the model after it.
void stop_then_on_pool(AppHandle& app, Invocation& invocation,
                       Status (*step)(AppHandle&, ChatModelTurn)) {
  request_generation_stop(app.state());
  AppHandlePtr handle = app.clone();
  auto turn = take_shared_chat_model_turn();
  spawn_blocking_with_result<std::string>(
      app,
      [handle, step, turn]() -> Result<std::string> {
        if (auto s = step(*handle, std::move(*turn)); !s) return std::move(s).take_error();
        return std::string("null");
      },
      std::move(invocation.reply));
}

}  // namespace

void cmd_reload_model(AppHandle& app, Invocation& invocation) {
  stop_then_on_pool(app, invocation, reload_chat_model);
}

void cmd_get_model_update(AppHandle& app, Invocation& invocation) {
  auto offer = get_model_update(app);
  invocation.reply(offer ? json::quote(*offer) : std::string("null"));
}

void cmd_update_model(AppHandle& app, Invocation& invocation) {
  stop_then_on_pool(app, invocation, update_model);
}

}  // namespace velmora
