/*
 * Speaks WebDriver over HTTP to a local driver and manages that driver as a child process. Session
 * calls go through command(), which puts the session prefix before the path, and then request(),
 * which performs one blocking curl transfer. Transport errors, HTTP errors and non-JSON bodies
 * come back as data in a WebDriverResponse. A process has to be started and ready before a client
 * can use its port, and start_session() must succeed before page or element calls mean anything.
 * Process discovery reads Linux's /proc.
 */
#include "tests/support/webdriver.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace velmora::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The key under which W3C WebDriver gives an element's reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// curl treats a return value different from the bytes offered as a write error and aborts the
// transfer, so the full product is returned.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A transport error wins over the status, because a transfer that timed out midway can carry both.
std::string describe_failure(const WebDriverResponse& r) {
  if (!r.transport_error.empty()) return r.transport_error;
  return "HTTP " + std::to_string(r.status) + ": " + r.body.dump();
}

}  // namespace

WebDriver::WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

WebDriverResponse WebDriver::request(const std::string& method, const std::string& path,
                                     const json& body, long timeout_s) {
  WebDriverResponse out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.transport_error = "curl_easy_init failed";
    return out;
  }
  std::string url = base_ + path, text;
  // WebDriver requires a JSON object in every POST, so a missing body becomes "{}". For other
  // methods the payload is never handed to curl.
  std::string payload = body.is_null() ? (method == "POST" ? "{}" : "") : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  // Switches off proxies, so a proxy variable in the test environment cannot divert loopback
  // traffic.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
  // curl keeps only the pointer for POSTFIELDS, so `payload` must stay alive and unchanged until
  // the transfer ends.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) out.transport_error = curl_easy_strerror(rc);
  // The status stays 0 when no HTTP reply arrived, for example when the connection was refused.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // With exceptions turned off, an empty or malformed reply gives a discarded value, which is why
  // callers test is_object() before indexing.
  out.body = json::parse(text, nullptr, false);
  return out;
}

// Asks at least once, even with a zero limit. A refused connection just leads to another try, and
// since one request may take 2 s, the wait can overrun `limit` by about that much.
bool WebDriver::wait_ready(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (request("GET", "/status", nullptr, 2).status == 200) return true;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

WebDriverResponse WebDriver::start_session(const std::string& binary,
                                           const std::vector<std::string>& args) {
  json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  // session_ changes only when the reply has status 200 and a string id. After a refusal it keeps
  // its former value, so callers must look at the returned status.
  WebDriverResponse created = request("POST", "/session", caps);
  if (created.status == 200 && created.body.is_object() && created.body["value"].is_object() &&
      created.body["value"]["sessionId"].is_string())
    session_ = "/session/" + created.body["value"]["sessionId"].get<std::string>();
  return created;
}

WebDriverResponse WebDriver::end_session() {
  if (session_.empty()) return {};
  WebDriverResponse closed = request("DELETE", session_);
  // Forgotten even if the DELETE failed, so a second call sends nothing and returns status 0.
  session_.clear();
  return closed;
}

WebDriverResponse WebDriver::command(const std::string& method, const std::string& path,
                                     const json& body, long timeout_s) {
  return request(method, session_ + path, body, timeout_s);
}

// The script is a function body: it needs `return` to give a value, and reads `args` as
// arguments[0], arguments[1] and so on.
json WebDriver::execute(const std::string& script, const json& args) {
  WebDriverResponse r = command("POST", "/execute/sync", {{"script", script}, {"args", args}});
  if (r.status != 200 || !r.body.is_object()) return json(describe_failure(r));
  return r.body["value"];
}

json WebDriver::run_async(const std::string& script, long timeout_s) {
  WebDriverResponse r =
      command("POST", "/execute/async",
              {{"script", "const done = arguments[arguments.length - 1];\n" + script},
               {"args", json::array()}},
              timeout_s);
  // Unlike execute(), this does not look at the status: an error reply in JSON gives its own
  // "value", and only a body that is no object gives the transport error.
  return r.body.is_object() ? r.body["value"] : json(r.transport_error);
}

json WebDriver::invoke(const std::string& command, const json& args) {
  // Dumping the name as JSON yields a quoted and escaped JavaScript string, and the dumped
  // arguments serve as a literal. A rejection is turned into text so that it survives the trip as
  // JSON.
  return run_async("window.__VELMORA__.invoke(" + json(command).dump() + ", " + args.dump() +
                   ").then((ok) => done({ok}), (err) => done({err: String(err)}));");
}

std::optional<json> WebDriver::wait_for(const std::string& expression,
                                        std::chrono::milliseconds limit) {
  // The text is placed in parentheses, so it must be an expression, not statements. A DOM node is
  // reported as plain true, and an exception counts as not yet truthy, so polling goes on while
  // the page is still loading.
  const std::string script = "try { const v = (" + expression +
                             ");\n"
                             "  return {truthy: !!v, value: v instanceof Node ? true : v};\n"
                             "} catch (e) { return {truthy: false, value: String(e)}; }";
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    json r = execute(script);
    if (r.is_object() && r.value("truthy", false)) return r["value"];
    // Checked after the attempt, so the expression is evaluated at least once, and a slow request
    // can outlast `limit`.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<std::string> WebDriver::find(const std::string& css) {
  WebDriverResponse r = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (r.status == 200 && r.body.is_object() && r.body["value"].is_object() &&
      r.body["value"].contains(kElementKey))
    return r.body["value"][kElementKey].get<std::string>();
  // Success does not clear last_error_, so it is meaningful only right after a failed call.
  last_error_ = css + ": " + describe_failure(r);
  return std::nullopt;
}

bool WebDriver::click(const std::string& css) {
  // The element is looked up again on every call, so no reference is kept across page changes. If
  // the lookup fails, find() has already set the error text.
  auto element = find(css);
  if (!element) return false;
  WebDriverResponse r = command("POST", "/element/" + *element + "/click");
  if (r.status == 200) return true;
  last_error_ = "click " + css + ": " + describe_failure(r);
  return false;
}

bool WebDriver::type(const std::string& css, const std::string& text) {
  auto element = find(css);
  if (!element) return false;
  WebDriverResponse r = command("POST", "/element/" + *element + "/value", {{"text", text}});
  if (r.status == 200) return true;
  last_error_ = "type into " + css + ": " + describe_failure(r);
  return false;
}

std::string WebDriver::screenshot_png() {
  WebDriverResponse shot = command("GET", "/screenshot");
  // An error reply carries an object as its value, not a string, and so gives an empty result.
  if (!shot.body.is_object() || !shot.body["value"].is_string()) return {};
  return base64_decode(shot.body["value"].get<std::string>());
}

WebDriverProcess::WebDriverProcess(const std::vector<std::string>& env_overrides) {
  const auto env = environment_with(env_overrides);
  // The port is free when chosen but may be taken before the driver binds it.
  for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
    int port = free_loopback_port();
    pid_t pid = spawn_process({"WebKitWebDriver", "--port=" + std::to_string(port)}, env);
    // A program that cannot be started would fail on any port, so there is no retry and pid_ stays
    // -1.
    if (pid <= 0) return;
    if (WebDriver(port).wait_ready()) {
      port_ = port;
      pid_ = pid;
      return;
    }
    ::kill(pid, SIGTERM);
    // Reaping the failed driver before the next attempt leaves no zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

WebDriverProcess::~WebDriverProcess() {
  // The children must be listed while the driver still lives: once it dies they get another parent
  // and children_of() would no longer find them.
  if (pid_ <= 0) return;
  // The application the driver started goes too, even after a failure.
  for (pid_t child : children_of(pid_)) ::kill(child, SIGKILL);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool WebDriverProcess::wait_apps_gone(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Zombies count as gone, because the driver may not have reaped an app that already exited.
    // Only direct children are seen.
    if (children_of(pid_, true).empty()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. Returns 0 on
// failure.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

pid_t spawn_process(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // These arrays point into the caller's strings and end with a null pointer, as exec requires.
  // `args` must not be empty, since its first entry names the program.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Whole names are compared, so overriding PATH leaves PATH_EXTRA alone. Overrides with no
    // inherited counterpart are still added at the end.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides)
      if (o.substr(0, o.find('=')) == name) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<pid_t> children_of(pid_t parent, bool alive_only) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself hold spaces or ")", so parsing starts
    // after the last one: "42 (my app) S 7" gives state S and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent &&
        !(alive_only && (state == 'Z' || state == 'X')))
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  // Counts the bits ready beyond one whole byte. Four characters move it -8, -2, 4, then 2, then
  // 0, giving three bytes: "TWFu" becomes "Man". Padding and line breaks are not in the alphabet
  // and are skipped.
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
  // Going through unsigned char stops a byte such as 0xff from being sign-extended over the higher
  // bytes. The caller must ensure that four bytes exist from `at`.
  return (static_cast<unsigned>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<unsigned>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<unsigned>(static_cast<unsigned char>(s[at + 3]));
}

std::optional<std::pair<unsigned, unsigned>> png_size(const std::string& png) {
  // The 8-byte signature is followed by the header chunk's length and type, 4 bytes each, so width
  // starts at 16 and height at 20, and 24 bytes are enough.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  return std::make_pair(be32(png, 16), be32(png, 20));
}

}  // namespace velmora::testing
