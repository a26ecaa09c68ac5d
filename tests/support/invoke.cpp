/*
 * Hands a command to handle_invoke with a callback that stores the reply in a state shared with
 * the returned PendingInvoke, where wait() and replied() read it under the mutex. It makes no
 * difference whether the callback runs before start_invoke returns or later on another thread.
 */
#include "tests/support/invoke.h"

#include <condition_variable>
#include <mutex>

#include "app/command_table.h"

namespace velmora::testing {

struct PendingInvoke::Shared {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<std::string>> reply;
};

bool PendingInvoke::replied() const {
  if (!shared_) return false;
  std::lock_guard<std::mutex> l(shared_->m);
  return shared_->reply.has_value();
}

InvokeOutcome PendingInvoke::wait(std::chrono::milliseconds timeout) const {
  InvokeOutcome out;
  out.known = known_;
  // An unknown command is not waited for; a default-made PendingInvoke, whose shared_ is null,
  // also ends here.
  if (!known_) return out;
  std::unique_lock<std::mutex> l(shared_->m);
  shared_->cv.wait_for(l, timeout, [&] { return shared_->reply.has_value(); });
  out.reply = shared_->reply;
  return out;
}

PendingInvoke start_invoke(AppHandle& app, std::string_view command, std::string_view args_json) {
  PendingInvoke pending;
  pending.shared_ = std::make_shared<PendingInvoke::Shared>();
  Invocation inv;
  inv.command = std::string(command);
  auto args = json::parse(args_json);
  if (args) inv.args = std::move(*args);
  // The callback holds its own reference, so a late reply still has a place to go once the
  // PendingInvoke is gone.
  inv.reply = [shared = pending.shared_](Result<std::string> r) {
    std::lock_guard<std::mutex> l(shared->m);
    shared->reply.emplace(std::move(r));
    shared->cv.notify_all();
  };
  pending.known_ = handle_invoke(app, std::move(inv));
  return pending;
}

InvokeOutcome invoke(AppHandle& app, std::string_view command, std::string_view args_json,
                     std::chrono::milliseconds timeout) {
  return start_invoke(app, command, args_json).wait(timeout);
}

}  // namespace velmora::testing
