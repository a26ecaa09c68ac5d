// The test harness's application handle: a temporary data folder, recorded
// events and links, the real blocking pool, no display.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "shell/blocking_pool.h"

namespace velmora::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class TestApp : public AppHandle, public std::enable_shared_from_this<TestApp> {
 public:
  // Creates a fresh temporary data folder (removed with the object) and
  // registers a new AppState.
  static std::shared_ptr<TestApp> create();
  ~TestApp() override;

  void manage_state(std::shared_ptr<AppState> state) override;
  AppState& state() override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> executable_dir() override;
  Status emit(std::string_view event, std::string payload_json) override;
  void spawn_blocking(std::function<void()> job) override;
  std::optional<std::uint64_t> total_memory() override;
  Status open_link(const std::string& url) override;
  std::shared_ptr<AppHandle> clone() override;
  // Recorded only: a test process keeps its own exit code.
  void install_exit_hook() override { ++exit_hooks_; }
  int exit_hook_count() const { return exit_hooks_.load(); }

  // Folders: <root>/data, <root>/resources, <root>/bin; each can be made
  // unresolvable to test the error paths.
  std::filesystem::path root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data"; }
  std::filesystem::path resources() const { return root_ / "resources"; }
  std::filesystem::path exe_dir() const { return root_ / "bin"; }
  void set_data_dir_error(std::optional<std::string> cause) { data_error_ = std::move(cause); }
  void set_resource_dir_error(std::optional<std::string> cause) { resource_error_ = cause; }
  void set_executable_dir_error(std::optional<std::string> cause) { exe_error_ = cause; }
  void set_total_memory(std::optional<std::uint64_t> bytes) { memory_ = bytes; }
  void set_open_link_error(std::optional<std::string> cause) { open_error_ = cause; }

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  void clear_events();
  // Waits until an event satisfies `pred` (true) or the timeout passes (false).
  bool wait_for_event(const std::function<bool(const RecordedEvent&)>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<std::string> opened_links() const;
  // Runs on the emitting thread before each event is recorded, for example to
  // hold a job between two tokens.
  void set_emit_hook(std::function<void(std::string_view event)> hook);

  void wait_idle() { pool_.wait_idle(); }

 private:
  TestApp() = default;

  std::filesystem::path root_;
  std::shared_ptr<AppState> state_;
  std::optional<std::string> data_error_, resource_error_, exe_error_, open_error_;
  std::optional<std::uint64_t> memory_ = 8ull << 30;
  mutable std::mutex mutex_;
  std::condition_variable event_added_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> links_;
  std::function<void(std::string_view)> emit_hook_;
  std::atomic<int> exit_hooks_{0};
  BlockingPool pool_;
};

}  // namespace velmora::testing
