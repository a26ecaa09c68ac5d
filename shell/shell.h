// The Linux web-view shell: a GTK window holding a WebKitGTK view that shows
// the embedded page under velmora://localhost/, the page bridge to native
// commands, events to the page and the permission grant on shell commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/invoke.h"
#include "core/result.h"
#include "core/served_asset.h"
#include "shell/permissions.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace velmora {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // path of the page in the embedded assets
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> max_size;
  bool resizable = true;
  bool decorations = true;
  bool closable = true;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4 bytes
};

// Serves one request path of the page (e.g. "/index.html").
using AssetSource = std::function<Result<ServedAsset>(std::string_view path)>;

struct ShellConfig {
  // The package information: product name, version and description.
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  WindowConfig window;
  WindowIcon icon;
  AssetSource assets;
  PermissionGrant grant;
};

using SetupHook = std::function<Status(AppHandle& app)>;
using CommandHandler = std::function<bool(AppHandle& app, Invocation invocation)>;

struct ShellOptions {
  // Started by WebKitWebDriver ("--automation"): the view accepts an
  // automation session.
  bool automation = false;
};

// Claims the per-user data folder for this process, so that one copy of the
// program at a time writes there; call it before anything touches the folder.
// Nothing: this copy holds the folder until it ends, and goes on. A value:
// another copy holds it, and this process should end at once with that exit
// code, having touched no file: 0 when that copy was asked over the session
// bus and showed its window, 1 when it could not be asked and the user was
// told (standard error, and a message box where a display opens) that
// Велмора is already open.
std::optional<int> claim_data_folder();

// Points the caches that the window's libraries keep (GStreamer's plugin
// registry) into the data folder, over the user's environment, so that the
// program writes nowhere else. Call it before any thread starts.
void place_library_caches();

// Reads the options from the process's command line (/proc/self/cmdline).
ShellOptions shell_options_from_command_line();
ShellOptions shell_options_from_args(const std::vector<std::string>& args);

class GtkApp;
struct ShellUi;

class ShellApp {
 public:
  ~ShellApp();
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  AppHandle& handle();

  // Shows the window (idempotent).
  void show();
  // Shows the window and runs the GTK loop until the window closes; returns
  // the loop's exit code.
  int run();
  // Closes the window; a running loop then ends.
  void close();
  bool window_open() const;

  GtkWindow* window() const;
  WebKitWebView* web_view() const;

 private:
  friend class ShellBuilder;
  ShellApp() = default;
  std::shared_ptr<GtkApp> app_;
  std::shared_ptr<ShellUi> ui_;
};

class ShellBuilder {
 public:
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(CommandHandler handler);

  // Initialises GTK, creates the application handle, calls the set-up hook on
  // this thread, then creates the window with its web view and starts loading
  // the page. Failures: GTK cannot start, or "error encountered during the
  // setup hook: <text>".
  Result<std::unique_ptr<ShellApp>> build(ShellConfig config, ShellOptions options = {});

 private:
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace velmora
