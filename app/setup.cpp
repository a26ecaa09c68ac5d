#include "app/setup.h"

#include <memory>

#include "app/app_state.h"

namespace velmora {

Status setup_app(AppHandle& app) {
  app.manage_state(std::make_shared<AppState>());
  return {};
}

}  // namespace velmora
