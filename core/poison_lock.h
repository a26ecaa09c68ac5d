// A mutex around a value that becomes poisoned when a holder leaves by an
// exception; a poisoned lock stays poisoned for the rest of the process.
// Holders get the lock in the order they asked for it: each asks by taking a
// turn, either right when it locks or earlier, when the work that needs the
// lock is requested (then work requested later cannot get in before it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velmora {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonLock {
 public:
  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // A place in the lock's queue. One that is dropped unused gives its place
  // up, so the holders after it are not held up.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(other.owner_), number_(other.number_) {
      other.owner_ = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (owner_) owner_->give_up(number_);
    }

   private:
    friend class PoisonLock;
    Turn(PoisonLock* owner, std::uint64_t number) : owner_(owner), number_(number) {}
    PoisonLock* owner_;
    std::uint64_t number_;
  };

  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) {
      other.owner_ = nullptr;
    }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->release(std::uncaught_exceptions() > exceptions_);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    int exceptions_;
  };

  // The next place in the queue.
  Turn take_turn() {
    std::lock_guard<std::mutex> l(mutex_);
    return Turn(this, next_++);
  }

  // Waits for the lock; returns nothing (and releases it again) when poisoned.
  std::optional<Guard> lock() { return lock(take_turn()); }

  // Waits until `turn` comes, then as lock().
  std::optional<Guard> lock(Turn turn) {
    const std::uint64_t number = turn.number_;
    turn.owner_ = nullptr;  // used here, not given up
    std::unique_lock<std::mutex> l(mutex_);
    moved_.wait(l, [&] { return serving_ == number; });
    if (poisoned_) {
      advance();
      return std::nullopt;
    }
    return std::optional<Guard>(Guard(this));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

  // For tests: mark the lock as if a holder had failed inside.
  void poison_for_test() {
    std::lock_guard<std::mutex> l(mutex_);
    poisoned_ = true;
  }

 private:
  void release(bool failed) {
    std::lock_guard<std::mutex> l(mutex_);
    if (failed) poisoned_ = true;
    advance();
  }

  void give_up(std::uint64_t number) {
    std::lock_guard<std::mutex> l(mutex_);
    if (number == serving_) {
      advance();
    } else {
      given_up_.insert(number);
    }
  }

  // Passes the lock to the next turn that is still wanted; mutex_ is held.
  void advance() {
    ++serving_;
    while (!given_up_.empty() && *given_up_.begin() == serving_) {
      given_up_.erase(given_up_.begin());
      ++serving_;
    }
    moved_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t next_ = 0;     // the number of the next turn handed out
  std::uint64_t serving_ = 0;  // the turn that holds or may take the lock
  std::set<std::uint64_t> given_up_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace velmora
