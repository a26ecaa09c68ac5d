#include "app/command_table.h"

#include <array>

#include "app/app_state.h"
#include "app/state_commands.h"

namespace velmora {

namespace {

// Every command the page may call; bodies live with the subsystem that owns them.
constexpr CommandEntry kCommands[] = {
    {"cancel_generation", cmd_cancel_generation},
    {"get_model_status", cmd_get_model_status},
};

}  // namespace

CommandBody find_command(std::string_view name) {
  for (const auto& entry : kCommands)
    if (entry.name == name) return entry.body;
  return nullptr;
}

bool handle_invoke(AppHandle& app, Invocation invocation) {
  CommandBody body = find_command(invocation.command);
  if (!body) return false;
  body(app, invocation);
  return true;
}

}  // namespace velmora
