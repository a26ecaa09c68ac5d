// Driving the real application window from tests: a small WebDriver client
// over libcurl for WebKitWebDriver, the driver process (which starts the app
// itself), and helpers for processes and screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct WebDriverResponse {
  long status = 0;
  nlohmann::json body;  // discarded (is_discarded()) when not JSON
  std::string transport_error;
};

// A minimal W3C WebDriver client.
class WebDriver {
 public:
  explicit WebDriver(int port);

  // One request to the driver; `path` starts with "/".
  WebDriverResponse request(const std::string& method, const std::string& path,
                            const nlohmann::json& body = nullptr, long timeout_s = 60);
  // Polls /status until the driver answers (false after `limit`).
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Starts a session that runs `binary` with `args` (the app is told to
  // accept automation by its own flag); the session is kept when it starts.
  WebDriverResponse start_session(const std::string& binary, const std::vector<std::string>& args);
  // Ends the session (the driver closes the app); none open: status 0.
  WebDriverResponse end_session();
  // "/session/<id>", empty without a session.
  const std::string& session() const { return session_; }
  // A request relative to the session: session() + `path`.
  WebDriverResponse command(const std::string& method, const std::string& path,
                            const nlohmann::json& body = nullptr, long timeout_s = 60);

  // Runs a script in the page and gives its value (or the error text of a
  // failed call, as a JSON string).
  nlohmann::json execute(const std::string& script,
                         const nlohmann::json& args = nlohmann::json::array());
  // Runs an async script in the page: `done` is the last argument. The reply
  // is waited for `timeout_s` at most (the session's script time-out holds too).
  nlohmann::json run_async(const std::string& script, long timeout_s = 60);
  // The outcome of one bridge call: {"ok": value} or {"err": text}.
  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object());

  // Polls the page expression `expression` every 50 ms until it is truthy
  // (in JavaScript's sense); gives its last value, or nothing after `limit`.
  std::optional<nlohmann::json> wait_for(const std::string& expression,
                                         std::chrono::milliseconds limit);

  // Elements by CSS selector, and what a user does with them.
  std::optional<std::string> find(const std::string& css);
  // Finds, scrolls into view and clicks the element; false when the driver refuses.
  bool click(const std::string& css);
  // Types `text` into the element (WebDriver key codes such as "\uE00C" for
  // Escape included); false when the driver refuses.
  bool type(const std::string& css, const std::string& text);
  // The error text of the last refused element command.
  const std::string& last_error() const { return last_error_; }

  // The window's screenshot as PNG bytes; empty when the driver gives none.
  std::string screenshot_png();

 private:
  std::string base_;
  std::string session_;
  std::string last_error_;
};

// WebKitWebDriver on a free loopback port, with this process's environment
// and some variables replaced. The apps it starts are killed with it.
class WebDriverProcess {
 public:
  explicit WebDriverProcess(const std::vector<std::string>& env_overrides);
  ~WebDriverProcess();
  WebDriverProcess(const WebDriverProcess&) = delete;
  WebDriverProcess& operator=(const WebDriverProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Waits until no app that the driver started is alive (after a session
  // ended); false when one is still running after `limit`.
  bool wait_apps_gone(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port nobody listens on right now.
int free_loopback_port();

// Starts `args` (looked up in PATH) with exactly the environment `env`.
pid_t spawn_process(const std::vector<std::string>& args, const std::vector<std::string>& env);
// The environment of this process with some variables ("NAME=value") replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);
// Processes whose parent is `parent`; with `alive_only`, zombies are left out.
std::vector<pid_t> children_of(pid_t parent, bool alive_only = false);

std::string base64_decode(const std::string& in);
// The big-endian 32-bit value at `at`.
unsigned be32(const std::string& s, std::size_t at);
// Width and height from a PNG's header; nothing when `png` is not a PNG.
std::optional<std::pair<unsigned, unsigned>> png_size(const std::string& png);

}  // namespace velmora::testing
