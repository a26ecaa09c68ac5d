#include "models/model_commands.h"

#include "core/app_state.h"
#include "core/json.h"
#include "models/llama_slots.h"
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

void cmd_reload_model(AppHandle& app, Invocation& invocation) {
  AppState& state = app.state();
  request_generation_stop(state);
  {
    auto slot = chat_model_slot().lock();
    if (!slot) {
      invocation.reply(make_error(kPoisonedLockText));
      return;
    }
    (*slot)->reset();
  }
  emit_model_status(app, state, ModelStatus::loading());
  spawn_model_startup_task(app);
  invocation.reply(std::string("null"));
}

void cmd_get_model_update(AppHandle& app, Invocation& invocation) {
  auto offer = get_model_update(app);
  invocation.reply(offer ? json::quote(*offer) : std::string("null"));
}

void cmd_update_model(AppHandle& app, Invocation& invocation) {
  auto status = update_model(app);
  if (!status) {
    invocation.reply(std::move(status).take_error());
    return;
  }
  invocation.reply(std::string("null"));
}

}  // namespace velmora
