// The one shared application state, registered by the set-up hook.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/poison_lock.h"
#include "models/model_status.h"

namespace velmora {

struct AppState {
  PoisonLock<std::optional<std::string>> update_offer;
  PoisonLock<ModelStatus> model_status{ModelStatus::loading()};
  std::atomic<bool> cancel_requested{false};
};

inline void emit_model_status(AppHandle& app, ModelStatus status) {
  emit_model_status(app, app.state(), std::move(status));
}

}  // namespace velmora
