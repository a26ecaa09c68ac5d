#include "core/poison_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace velmora
