// The table of page commands: each name maps to a body that decodes its
// arguments and replies, now or later from a job.
#pragma once

#include <string_view>

#include "core/invoke.h"

namespace velmora {

using CommandBody = void (*)(AppHandle& app, Invocation& invocation);

struct CommandEntry {
  std::string_view name;
  CommandBody body;
};

// Looks a command up by its exact, case-sensitive name.
CommandBody find_command(std::string_view name);

// Answers one invocation; returns false when the command name is unknown
// (the reply is then not used).
bool handle_invoke(AppHandle& app, Invocation invocation);

}  // namespace velmora
