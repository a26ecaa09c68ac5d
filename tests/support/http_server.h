// A local HTTP/1.1 server for download tests: listens on 127.0.0.1 with an
// ephemeral port, serves bodies the test sets per path, and on request
// misbehaves (short bodies, no length, stalls, redirects, slow serving).
// Every connection gets one response and is then closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

struct HttpRoute {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // When not 0, the body is `body` repeated to this many bytes (for large
  // downloads without holding them in memory).
  std::uint64_t repeat_to = 0;
  // Sends no Content-Length: the body ends when the connection closes.
  bool no_length = false;
  // A Content-Length other than the body's size (e.g. more than is sent).
  std::optional<std::uint64_t> announced_length;
  // Sends nothing at all, not even the head, until the server stops.
  bool stall_before_head = false;
  // Sends the head and this many body bytes, then nothing until the server stops.
  std::optional<std::uint64_t> stall_after;
  // Slow serving: sends `chunk` bytes at a time with `pause` after each.
  std::size_t chunk = 1 << 20;
  std::chrono::milliseconds pause{0};
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpRoute ok(std::string body) {
    HttpRoute r;
    r.body = std::move(body);
    return r;
  }
  static HttpRoute not_found() {
    HttpRoute r;
    r.status = 404;
    r.reason = "Not Found";
    r.body = "not found";
    return r;
  }
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string base_url() const;
  // base_url() followed by `name` (without a leading slash).
  std::string url(std::string_view name) const;

  // Serves `route` for GET /`name`; unknown paths get 404.
  void set(std::string_view name, HttpRoute route);
  void serve(std::string_view name, std::string body) { set(name, HttpRoute::ok(std::move(body))); }
  void remove(std::string_view name);
  // /`name` redirects `hops` times (through /`name`~1, /`name`~2, ...) to /`target`.
  void redirect_chain(std::string_view name, int hops, std::string_view target);

  // GET requests received for /`name`, and for every path.
  int requests(std::string_view name) const;
  int total_requests() const;

  // Releases stalled connections and stops serving (the destructor does it too).
  void stop();

 private:
  void accept_loop();
  void handle(int fd);
  bool wait_stopping(std::chrono::milliseconds d);  // true when stopping

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, HttpRoute, std::less<>> routes_;
  std::map<std::string, int, std::less<>> counts_;
  int total_ = 0;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace velmora::testing
