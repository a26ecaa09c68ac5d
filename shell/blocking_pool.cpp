#include "shell/blocking_pool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace velmora {

namespace {
constexpr auto kIdleKeepAlive = std::chrono::seconds(10);
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  // Workers are detached; wait for them to leave so none touches this object.
  all_idle_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(std::move(job));
  // An idle worker takes this job only when no earlier queued job is still
  // waiting for it; otherwise a second job spawned before the woken worker
  // ran would wait behind the first one.
  if (idle_ >= queue_.size()) {
    work_ready_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // a busy worker takes it later
  try {
    std::thread(&BlockingPool::worker, this).detach();
    ++threads_;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "OS can't spawn worker thread: %s\n", e.what());
    std::abort();
  }
}

void BlockingPool::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  all_idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void BlockingPool::worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      ++idle_;
      bool woke =
          work_ready_.wait_for(lock, kIdleKeepAlive, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke || (stopping_ && queue_.empty())) break;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job ended abnormally; its caller learned of it through its own result.
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) all_idle_.notify_all();
  }
  --threads_;
  all_idle_.notify_all();
}

}  // namespace velmora
