#include "core/poison_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(PoisonLock, HolderLeavingByExceptionPoisonsIt) {
  PoisonLock<int> lock(1);
  {
    auto g = lock.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(lock.poisoned());
  try {
    auto g = lock.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  EXPECT_FALSE(lock.lock().has_value());
}

TEST(PoisonLock, GuardCreatedDuringUnwindingDoesNotPoison) {
  PoisonLock<int> lock;
  struct Probe {
    PoisonLock<int>& l;
    ~Probe() { auto g = l.lock(); }
  };
  try {
    Probe p{lock};
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(lock.poisoned());
}

// Turns taken in one order get the lock in that order, whichever thread asks
// first; a turn dropped unused, or one that finds the lock poisoned, lets the
// next one in.
TEST(PoisonLock, HoldersGetTheLockInTheOrderOfTheirTurns) {
  PoisonLock<std::vector<int>> lock;
  auto first = std::make_shared<PoisonLock<std::vector<int>>::Turn>(lock.take_turn());
  auto dropped = std::make_shared<PoisonLock<std::vector<int>>::Turn>(lock.take_turn());
  auto third = std::make_shared<PoisonLock<std::vector<int>>::Turn>(lock.take_turn());
  std::thread late([&] { (*lock.lock(std::move(*third)))->push_back(3); });
  std::thread early([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // after `late` waits
    (*lock.lock(std::move(*first)))->push_back(1);
  });
  early.join();
  dropped.reset();
  late.join();
  EXPECT_EQ(**lock.lock(), (std::vector<int>{1, 3}));

  lock.poison_for_test();
  EXPECT_FALSE(lock.lock().has_value());
  EXPECT_FALSE(lock.lock().has_value());  // the refused turn was passed on
}

}  // namespace
}  // namespace velmora
