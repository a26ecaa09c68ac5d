// The blocking pool: worker threads started on demand (up to a cap) and
// reused while idle. A job that throws ends abnormally; the worker survives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job and starts a worker when none is idle. When a thread
  // cannot be started the process stops with "OS can't spawn worker thread: ".
  void spawn(std::function<void()> job);

  // Waits until no job is queued or running (for tests and shutdown).
  void wait_idle();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace velmora
