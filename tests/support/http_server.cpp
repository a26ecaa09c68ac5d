/*
 * Accepts loopback connections on one thread and answers each on a worker thread of its own, from
 * a route table that tests may change meanwhile. One mutex guards the routes, counters, open
 * sockets, worker list and stopping flag; a worker copies its route under the lock and sends
 * without it. stop() sets the flag, shuts down the open sockets, wakes the acceptor through an
 * eventfd and then joins the threads.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora::testing {

namespace {

// send may take only part of the data, so the loop goes on from where it ended. MSG_NOSIGNAL turns
// a closed peer into an error return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(listen_fd_, 64) != 0) die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) die("eventfd");
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  stop();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string HttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string HttpServer::url(std::string_view name) const {
  return base_url() + std::string(name);
}

void HttpServer::set(std::string_view name, HttpRoute route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_["/" + std::string(name)] = std::move(route);
}

void HttpServer::remove(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.erase("/" + std::string(name));
}

void HttpServer::redirect_chain(std::string_view name, int hops, std::string_view target) {
  std::string from(name);
  // With name "a", 3 hops and target "f", /a leads to a~1, /a~1 to a~2 and /a~2 to f. With 0 hops
  // no route is set.
  for (int i = 1; i <= hops; ++i) {
    std::string to = i == hops ? std::string(target) : std::string(name) + "~" + std::to_string(i);
    HttpRoute r;
    r.status = 302;
    r.reason = "Found";
    r.headers.push_back({"Location", url(to)});
    set(from, std::move(r));
    from = to;
  }
}

int HttpServer::requests(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find("/" + std::string(name));
  return it == counts_.end() ? 0 : it->second;
}

int HttpServer::total_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

void HttpServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Shut down, not closed: this unblocks a worker in recv or send, while closing the descriptor
    // stays the worker's task.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The acceptor ends before workers_ is taken, so no worker can be added after the swap. The
  // joins run without the mutex, which finishing workers need.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

bool HttpServer::wait_stopping(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mutex_);
  return stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

void HttpServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the mutex: a connection accepted too late for stop() to shut it down is closed
    // here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpServer::handle(int fd) {
  // Takes fd off the list before closing it, so stop() cannot shut down a number already reused
  // for another descriptor.
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  };

  // The request head.
  std::string request;
  char buf[4096];
  // The head may arrive in pieces; reading ends at the blank line or once 64 KiB are held.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return finish();
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string path;
  if (auto sp = request.find(' '); sp != std::string::npos) {
    auto sp2 = request.find(' ', sp + 1);
    // "GET /f?x=1 HTTP/1.1" gives "/f?x=1" here; the query is cut next, leaving "/f" as the key
    // for counts_ and routes_.
    path = request.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
  }
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);

  HttpRoute route;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[path];
    ++total_;
    auto it = routes_.find(path);
    route = it == routes_.end() ? HttpRoute::not_found() : it->second;
  }

  if (route.stall_before_head) {
    wait_stopping(std::chrono::hours(24));
    return finish();
  }

  const std::uint64_t size = route.repeat_to ? route.repeat_to : route.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
  for (const auto& [k, v] : route.headers) head += k + ": " + v + "\r\n";
  if (!route.no_length)
    head += "Content-Length: " + std::to_string(route.announced_length.value_or(size)) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head.data(), head.size())) return finish();

  // The body, from a block that holds whole repetitions of `body`.
  std::string block = route.body;
  if (route.repeat_to && !route.body.empty())
    while (block.size() < (1u << 20)) block += route.body;
  const std::uint64_t limit = std::min<std::uint64_t>(size, route.stall_after.value_or(size));
  std::uint64_t sent = 0;
  // At least 1, since a chunk of 0 would never advance sent.
  const std::size_t chunk = std::max<std::size_t>(route.chunk, 1);
  while (sent < limit && !block.empty()) {
    // Body "abc" with a large repeat_to makes a block of 1048578 bytes. At the default chunk of
    // 1048576 the first send stops 2 bytes before its end, the second sends those 2, and the third
    // starts again at "a".
    std::size_t at = static_cast<std::size_t>(sent % block.size());
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({limit - sent, chunk, block.size() - at}));
    if (!send_all(fd, block.data() + at, n)) return finish();
    sent += n;
    if (route.pause.count() > 0 && sent < limit && wait_stopping(route.pause)) return finish();
  }
  if (route.stall_after) wait_stopping(std::chrono::hours(24));
  finish();
}

}  // namespace velmora::testing
