// The real application under the X display of the test run, driven through
// WebKitWebDriver: it starts on a temporary data folder, shows the embedded
// page, answers through the page bridge, refuses other origins, and leaves a
// screenshot of its window in the build folder.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/local_servers.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Response {
  long status = 0;
  json body;
  std::string transport_error;
};

// A minimal WebDriver client over libcurl.
class Driver {
 public:
  explicit Driver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  Response request(const std::string& method, const std::string& path, const json& body = nullptr,
                   long timeout_s = 60) {
    Response out;
    CURL* curl = curl_easy_init();
    std::string url = base_ + path, text, payload = body.is_null() ? "" : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) out.transport_error = curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    out.body = json::parse(text, nullptr, false);
    return out;
  }

  bool wait_ready() {
    for (int i = 0; i < 200; ++i) {
      if (request("GET", "/status", nullptr, 2).status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Runs an async script in the page: `done` is the last argument.
  json run_async(const std::string& script) {
    Response r = request("POST", session_ + "/execute/async",
                         {{"script", "const done = arguments[arguments.length - 1];\n" + script},
                          {"args", json::array()}});
    return r.body.is_object() ? r.body["value"] : json(r.transport_error);
  }

  // The outcome of one bridge call: {"ok": value} or {"err": text}.
  json invoke(const std::string& command, const json& args = json::object()) {
    return run_async("window.__VELMORA__.invoke(" + json(command).dump() + ", " + args.dump() +
                     ").then((ok) => done({ok}), (err) => done({err: String(err)}));");
  }

  std::string session_;

 private:
  std::string base_;
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The environment of this process with some variables replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides)
      if (o.substr(0, o.find('=')) == name) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : in) {
    auto at = chars.find(c);
    if (at == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((value >> bits) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

unsigned be32(const std::string& s, std::size_t at) {
  return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
         (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
}

// Processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    data_ = ::testing::TempDir() + "app-window-XXXXXX";
    ASSERT_NE(::mkdtemp(data_.data()), nullptr);
    // Model files that never finish opening: the model start-up job waits
    // in its loading step, so the status stays "loading" while the test runs.
    fs::path models = fs::path(data_) / "ru.varnelo.local" / "models";
    fs::create_directories(models);
    for (const char* name : {"model-s.gguf", "model-m.gguf"})
      ASSERT_EQ(::mkfifo((models / name).c_str(), 0600), 0);
    port_ = testing::free_port();
    driver_pid_ = spawn(
        {"WebKitWebDriver", "--port=" + std::to_string(port_)},
        environment_with({"XDG_DATA_HOME=" + data_, "VELMORA_DOWNLOAD_BASE=" + downloads_.url()}));
    ASSERT_GT(driver_pid_, 0) << "WebKitWebDriver cannot be started";
  }

  void TearDown() override {
    if (driver_pid_ > 0) {
      // The application the driver started goes too, even after a failure.
      for (pid_t child : children_of(driver_pid_)) ::kill(child, SIGKILL);
      ::kill(driver_pid_, SIGTERM);
      int status = 0;
      ::waitpid(driver_pid_, &status, 0);
    }
    if (!data_.empty()) fs::remove_all(data_);
  }

  testing::SilentServer downloads_;  // nothing is fetched from elsewhere
  std::string data_;
  int port_ = 0;
  pid_t driver_pid_ = -1;
};

TEST_F(AppWindowTest, StartsShowsThePageAndAnswersOnlyItsOwnPage) {
  Driver d(port_);
  ASSERT_TRUE(d.wait_ready());
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", VELMORA_APP_BINARY}, {"args", {"--automation"}}}}}}}}};
  Response created = d.request("POST", "/session", caps);
  ASSERT_EQ(created.status, 200) << created.transport_error << created.body.dump();
  d.session_ = "/session/" + created.body["value"]["sessionId"].get<std::string>();
  EXPECT_EQ(created.body["value"]["capabilities"]["browserName"], "Велмора");
  EXPECT_EQ(created.body["value"]["capabilities"]["browserVersion"], "0.0.5");

  // The embedded page, loaded from our own scheme.
  EXPECT_EQ(d.request("GET", d.session_ + "/url").body["value"], "velmora://localhost/index.html");
  EXPECT_EQ(d.request("GET", d.session_ + "/title").body["value"], "Велмора");

  // The page's script reaches the commands through the bridge.
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));
  EXPECT_EQ(d.invoke("plugin:window|title"), json({{"ok", "Велмора"}}));
  EXPECT_EQ(d.invoke("plugin:window|inner_size"),
            json({{"ok", {{"width", 1000}, {"height", 800}}}}));
  EXPECT_EQ(d.invoke("plugin:window|is_resizable"), json({{"ok", true}}));
  EXPECT_EQ(d.invoke("plugin:window|set_title", {{"title", "x"}}),
            json({{"err", "command `plugin:window|set_title` is not allowed in window `main`"}}));

  // The app works in the temporary data folder it was given: the view keeps
  // its own storage there too.
  EXPECT_TRUE(fs::is_directory(fs::path(data_) / "ru.varnelo.local" / "webview" / "data"));

  // Another origin cannot be shown, so it cannot call: the view stays on our
  // page and the other server never gets a request.
  testing::CountingServer foreign;
  d.request("POST", d.session_ + "/timeouts", {{"pageLoad", 1500}});
  d.request("POST", d.session_ + "/url", {{"url", foreign.url()}}, 20);
  d.run_async("location.href = " + json(foreign.url()).dump() + "; setTimeout(done, 300);");
  EXPECT_EQ(d.request("GET", d.session_ + "/url").body["value"], "velmora://localhost/index.html");
  EXPECT_EQ(foreign.requests(), 0);
  EXPECT_EQ(d.invoke("get_model_status"), json({{"ok", {{"state", "loading"}}}}));

  // What a user sees, kept next to the build.
  Response shot = d.request("GET", d.session_ + "/screenshot");
  ASSERT_TRUE(shot.body["value"].is_string());
  std::string png = base64_decode(shot.body["value"].get<std::string>());
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(png, 16), 1000u);
  EXPECT_EQ(be32(png, 20), 800u);
  fs::path out = fs::path(VELMORA_SCREENSHOT_DIR) / "velmora-window.png";
  std::ofstream(out, std::ios::binary) << png;
  EXPECT_TRUE(fs::exists(out));

  Response closed = d.request("DELETE", d.session_);
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
}

}  // namespace
}  // namespace velmora
