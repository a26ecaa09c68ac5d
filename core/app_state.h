// The one shared application state, registered by the set-up hook.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "core/model_status.h"
#include "core/poison_lock.h"

namespace velmora {

struct AppState {
  PoisonLock<std::optional<std::string>> update_offer;
  PoisonLock<ModelStatus> model_status{ModelStatus::loading()};
  std::atomic<bool> cancel_requested{false};
};

}  // namespace velmora
