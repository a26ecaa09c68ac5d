#include "tests/support/invoke.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/command_table.h"

namespace velmora::testing {

InvokeOutcome invoke(AppHandle& app, std::string_view command, std::string_view args_json,
                     std::chrono::milliseconds timeout) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<std::string>> reply;
  };
  auto shared = std::make_shared<Shared>();
  Invocation inv;
  inv.command = std::string(command);
  auto args = json::parse(args_json);
  if (args) inv.args = std::move(*args);
  inv.reply = [shared](Result<std::string> r) {
    std::lock_guard<std::mutex> l(shared->m);
    shared->reply.emplace(std::move(r));
    shared->cv.notify_all();
  };
  InvokeOutcome out;
  out.known = handle_invoke(app, std::move(inv));
  if (!out.known) return out;
  std::unique_lock<std::mutex> l(shared->m);
  shared->cv.wait_for(l, timeout, [&] { return shared->reply.has_value(); });
  out.reply = shared->reply;
  return out;
}

}  // namespace velmora::testing
