/*
 * Answers its commands directly from shared state, without starting a job.
 */
#include "app/state_commands.h"

#include "core/app_state.h"
#include "models/model_status.h"

namespace velmora {

void cmd_cancel_generation(AppHandle& app, Invocation& invocation) {
  request_generation_stop(app.state());
  invocation.reply(std::string("null"));
}

void cmd_get_model_status(AppHandle& app, Invocation& invocation) {
  // Stays the answer when the status lock cannot be taken, so the page still gets a reply.
  ModelStatus status = ModelStatus::loading();
  if (auto slot = app.state().model_status.lock()) status = **slot;
  invocation.reply(model_status_json(status));
}

}  // namespace velmora
