/*
 * Implements the app handle for tests: it gives out folders under a temporary root, records
 * emitted events and opened links, and passes blocking jobs to a pool. mutex_ guards the events,
 * the links and the emit hook, and emit() notifies event_added_ so that wait_for_event() looks
 * again. A folder request or open_link() returns an error instead when its error member is set.
 */
#include "tests/support/test_app.h"

#include <cstdio>
#include <cstdlib>

namespace velmora::testing {

namespace fs = std::filesystem;

std::shared_ptr<TestApp> TestApp::create() {
  std::shared_ptr<TestApp> app(new TestApp());
  std::string tmpl = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  app->root_ = tmpl;
  fs::create_directories(app->data_dir());
  fs::create_directories(app->resources());
  fs::create_directories(app->exe_dir());
  app->manage_state(std::make_shared<AppState>());
  return app;
}

TestApp::~TestApp() {
  // Jobs may still be using the folder, so the pool runs dry before it is removed.
  pool_.wait_idle();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TestApp::manage_state(std::shared_ptr<AppState> state) {
  state_ = std::move(state);
}

AppState& TestApp::state() {
  if (!state_) {
    std::fprintf(stderr, "state() requested before it was managed\n");
    std::abort();
  }
  return *state_;
}

Result<fs::path> TestApp::app_data_dir() {
  if (data_error_) return make_error("cannot resolve AppLocalData path: " + *data_error_);
  return data_dir();
}

Result<fs::path> TestApp::resource_dir() {
  if (resource_error_) return make_error(*resource_error_);
  return resources();
}

Result<fs::path> TestApp::executable_dir() {
  if (exe_error_) return make_error(*exe_error_);
  return exe_dir();
}

Status TestApp::emit(std::string_view event, std::string payload_json) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = emit_hook_;
  }
  // Called on a copy and without the lock, so the hook may itself call events() or
  // set_emit_hook(). It runs before the event is recorded, so events() does not show this one yet.
  if (hook) hook(event);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  event_added_.notify_all();
  return {};
}

void TestApp::spawn_blocking(std::function<void()> job) {
  pool_.spawn(std::move(job));
}

std::optional<std::uint64_t> TestApp::total_memory() {
  return memory_;
}

Status TestApp::open_link(const std::string& url) {
  if (open_error_) return make_error("open_url: " + *open_error_);
  std::lock_guard<std::mutex> lock(mutex_);
  links_.push_back(url);
  return {};
}

std::shared_ptr<AppHandle> TestApp::clone() {
  // Shares ownership of this same object, so events emitted through a clone land in the same list.
  return shared_from_this();
}

std::vector<RecordedEvent> TestApp::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> TestApp::events_named(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void TestApp::clear_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

bool TestApp::wait_for_event(const std::function<bool(const RecordedEvent&)>& pred,
                             std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts the events already tested, so a wake-up tests just the new ones; events recorded before
  // the call are tested too. pred runs with mutex_ held and must not call members that lock it,
  // such as events().
  std::size_t seen = 0;
  return event_added_.wait_for(lock, timeout, [&] {
    for (; seen < events_.size(); ++seen)
      if (pred(events_[seen])) return true;
    return false;
  });
}

void TestApp::set_emit_hook(std::function<void(std::string_view event)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  emit_hook_ = std::move(hook);
}

std::vector<std::string> TestApp::opened_links() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return links_;
}

}  // namespace velmora::testing
