// The process's start-up: the built-in configuration on a large-stack thread,
// the application with its set-up hook and command handler, the window loop.
#pragma once

#include <functional>

#include "shell/shell.h"

namespace velmora {

inline constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;

// Runs `make` on a new thread with an 8 MiB stack and returns its result.
// The thread cannot be created: "unable to create thread with 8MiB stack: "
// and the cause on standard error, exit code 101. `make` throws: one line on
// standard error saying that the generated configuration failed during
// creation, exit code 101.
ShellConfig build_config_on_large_stack(const std::function<ShellConfig()>& make);

// Builds and runs the application; the process ends when the window closes.
[[noreturn]] void run();

}  // namespace velmora
