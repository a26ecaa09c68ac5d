// One page invocation: the command name, its arguments and the reply that
// answers it, now or later from a job.
#pragma once

#include <functional>
#include <string>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace velmora {

// A reply: success with a JSON text, or failure with an error text.
using Reply = std::function<void(Result<std::string>)>;

struct Invocation {
  std::string command;
  json::Value args;                // the payload object
  bool raw_bytes_payload = false;  // the page sent raw bytes instead of JSON
  Reply reply;
};

}  // namespace velmora
