#include "shell/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, AThrowingJobLeavesThePoolWorkingAndIdleWorkersAreReused) {
  BlockingPool pool;
  std::thread::id first, second;
  pool.spawn([&] {
    first = std::this_thread::get_id();
    throw std::runtime_error("job failed");
  });
  pool.wait_idle();
  pool.spawn([&] { second = std::this_thread::get_id(); });
  pool.wait_idle();
  EXPECT_NE(first, std::thread::id());
  EXPECT_EQ(first, second);
}

// With one idle worker, two jobs spawned back to back run at the same time:
// each waits for the other to start.
TEST(BlockingPool, JobsSpawnedTogetherDoNotQueueBehindEachOther) {
  BlockingPool pool;
  pool.spawn([] {});
  pool.wait_idle();  // one idle worker now

  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> met{0};
  auto job = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    cv.notify_all();
    if (cv.wait_for(lock, 10s, [&] { return started == 2; })) ++met;
  };
  pool.spawn(job);
  pool.spawn(job);
  pool.wait_idle();
  EXPECT_EQ(met.load(), 2);
}

}  // namespace
}  // namespace velmora
