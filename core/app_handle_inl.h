/*
 * Runs a job on the blocking pool and turns its returned result or its exception into a call of
 * `done` on the same worker.
 */
#pragma once

#include <exception>
#include <optional>

namespace velmora {

inline std::string join_error_text(const std::exception_ptr& e) {
  std::string what = "task panicked";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = std::string("task panicked: ") + ex.what();
  } catch (...) {
  }
  return "join error: " + what;
}

template <class T>
void spawn_blocking_with_result(AppHandle& app, std::function<Result<T>()> job,
                                std::function<void(Result<T>)> done) {
  app.spawn_blocking([job = std::move(job), done = std::move(done)]() mutable {
    std::optional<Result<T>> outcome;
    try {
      outcome.emplace(job());
    } catch (...) {
      done(Result<T>(make_error(join_error_text(std::current_exception()))));
      return;
    }
    // Outside the try block, so an exception from `done` itself is not taken for a failed job and
    // reported through a second call.
    done(std::move(*outcome));
  });
}

}  // namespace velmora
