// Calls a page command through the command handler and waits for its reply,
// at once or later.
#pragma once

#include <chrono>
#include <memory>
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

// A command handed to the handler whose reply may still be to come.
class PendingInvoke {
 public:
  bool known() const { return known_; }
  // Whether the reply has arrived, without waiting for it.
  bool replied() const;
  // Waits up to `timeout` for the reply (no longer once it has arrived).
  InvokeOutcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  struct Shared;
  friend PendingInvoke start_invoke(AppHandle&, std::string_view, std::string_view);
  bool known_ = false;
  std::shared_ptr<Shared> shared_;
};

// Hands the command to handle_invoke and returns as the handler does.
// `args_json` is the payload object as JSON text.
PendingInvoke start_invoke(AppHandle& app, std::string_view command,
                           std::string_view args_json = "{}");

// start_invoke, then wait(timeout).
InvokeOutcome invoke(AppHandle& app, std::string_view command, std::string_view args_json = "{}",
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace velmora::testing
