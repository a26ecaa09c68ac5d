#include "app/setup.h"

#include <memory>

#include "chat/embed_model_prep.h"
#include "core/app_state.h"
#include "models/llama_slots.h"
#include "models/model_setup.h"
#include "models/provisioning.h"
#include "tts/voice_slot.h"

namespace velmora {

Status setup_app(AppHandle& app) {
  if (auto backend = init_llama_backend(); !backend) return backend;
  app.manage_state(std::make_shared<AppState>());
  migrate_legacy_model_files(app);
  start_tts_voice_job(app);
  // Starts once, right after the first successful chat model load.
  register_embed_model_preparation();
  spawn_model_startup_task(app);
  return {};
}

}  // namespace velmora
