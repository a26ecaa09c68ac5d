// Commands answered from AppState alone.
#pragma once

#include "core/invoke.h"

namespace velmora {

void cmd_cancel_generation(AppHandle& app, Invocation& invocation);
void cmd_get_model_status(AppHandle& app, Invocation& invocation);

}  // namespace velmora
