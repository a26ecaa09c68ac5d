// Page commands of the model store: tier state, retry, reload and updates.
// Each takes the application handle and the invocation. Reload and update
// wait for the chat model slot on the blocking pool and reply from there;
// the others reply before they return. The model start-up job they start
// reports through "model-status".
#pragma once

#include "core/invoke.h"

namespace velmora {

void cmd_get_model_tier_state(AppHandle& app, Invocation& invocation);
void cmd_retry_model_load(AppHandle& app, Invocation& invocation);
void cmd_reload_model(AppHandle& app, Invocation& invocation);
void cmd_get_model_update(AppHandle& app, Invocation& invocation);
void cmd_update_model(AppHandle& app, Invocation& invocation);

}  // namespace velmora
