// Calls a page command through the command handler and waits for its reply.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/invoke.h"
#include "core/result.h"

namespace velmora::testing {

struct InvokeOutcome {
  bool known = false;                        // handle_invoke recognised the name
  std::optional<Result<std::string>> reply;  // empty when no reply arrived in time
};

// `args_json` is the payload object as JSON text.
InvokeOutcome invoke(AppHandle& app, std::string_view command, std::string_view args_json = "{}",
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace velmora::testing
