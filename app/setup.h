// The set-up hook: runs once on the main thread while the application is built.
#pragma once

#include "core/app_handle.h"
#include "core/result.h"

namespace velmora {

Status setup_app(AppHandle& app);

}  // namespace velmora
