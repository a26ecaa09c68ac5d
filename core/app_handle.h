// The application handle: the one way code outside shell/ reaches the
// platform. Two implementations exist: the GTK shell and the test harness.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora {

struct AppState;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The managed state; registered once by the set-up hook. Looking it up
  // before registration is a programming error and stops the process.
  virtual void manage_state(std::shared_ptr<AppState> state) = 0;
  virtual AppState& state() = 0;

  // Per-user data folder. Failure: "cannot resolve AppLocalData path: <cause>".
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The application's resource folder.
  virtual Result<std::filesystem::path> resource_dir() = 0;
  // The folder that holds the running executable.
  virtual Result<std::filesystem::path> executable_dir() = 0;

  // Sends an event with a JSON payload to every web view and listener.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // Runs a job on the blocking pool and returns at once. A job that throws
  // ends abnormally; the pool survives it. When no worker thread can be
  // started the process stops with "OS can't spawn worker thread: <cause>".
  virtual void spawn_blocking(std::function<void()> job) = 0;

  // Installed physical memory in bytes, or nothing when it cannot be queried.
  virtual std::optional<std::uint64_t> total_memory() = 0;

  // Hands a link to the system's opener. Failure: "open_url: <cause>".
  virtual Status open_link(const std::string& url) = 0;

  // Registers, once, an exit handler that ends the process at once with exit
  // code 0, so that no later exit-time clean-up runs.
  virtual void install_exit_hook() = 0;

  // A handle for other threads (it stays valid while the application runs).
  virtual std::shared_ptr<AppHandle> clone() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// Runs `job` on the blocking pool and delivers its outcome to `done`; a job
// that throws is reported as "join error: <description>".
template <class T>
void spawn_blocking_with_result(AppHandle& app, std::function<Result<T>()> job,
                                std::function<void(Result<T>)> done);

}  // namespace velmora

#include "core/app_handle_inl.h"
