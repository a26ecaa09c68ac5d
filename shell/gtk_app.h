// Internals of the GTK shell: the application handle and the main-thread
// window state. Only shell/ includes this header.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/json.h"
#include "shell/shell.h"

namespace velmora {

// Runs `fn` on the GTK main thread: at once when called there, otherwise
// from an idle callback of the default main context.
void run_on_main(std::function<void()> fn);
bool on_main_thread();

// The application handle of the GTK shell. It holds no GTK object, so the
// last clone may be dropped on any thread; the window state it reaches lives
// in ShellUi on the main thread.
class GtkApp : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(ShellConfig config, CommandHandler handler, ShellOptions options);

  void manage_state(std::shared_ptr<AppState> state) override;
  AppState& state() override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> executable_dir() override;
  Status emit(std::string_view event, std::string payload_json) override;
  void spawn_blocking(std::function<void()> job) override;
  std::optional<std::uint64_t> total_memory() override;
  Status open_link(const std::string& url) override;
  void install_exit_hook() override;
  std::shared_ptr<AppHandle> clone() override;

  const ShellConfig& config() const { return config_; }
  const ShellOptions& options() const { return options_; }
  const CommandHandler& handler() const { return handler_; }
  void attach_ui(std::weak_ptr<ShellUi> ui) {
    std::lock_guard<std::mutex> lock(mutex_);
    ui_ = std::move(ui);
  }

 private:
  const ShellConfig config_;
  const CommandHandler handler_;
  const ShellOptions options_;
  std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  std::weak_ptr<ShellUi> ui_;
};

// The window, its web view and the page's event listeners; main thread only.
struct ShellUi : std::enable_shared_from_this<ShellUi> {
  std::weak_ptr<GtkApp> app;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string bridge_key;  // per-run secret the bridge sends with each call
  bool loop_running = false;
  bool shown = false;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;

  ~ShellUi();
  // Sends an event to the page's listeners of that name.
  void dispatch_event(std::string_view event, const std::string& payload_json);
};

// Answers a granted shell command ("plugin:<module>|<command>"); false when
// the shell does not offer it.
bool answer_shell_command(ShellUi& ui, GtkApp& app, std::string_view module,
                          std::string_view command, const json::Value& args,
                          const std::function<void(Result<std::string>)>& reply);

// Compact JSON text of a value.
std::string json_text(const json::Value& v);

}  // namespace velmora
