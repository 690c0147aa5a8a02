// A plain mutex and its scoped lock, annotated so that clang can check what they guard
// (libstdc++'s std::mutex carries no annotations). Near the cost of std::mutex: it also
// notes its owner, so that code that can only be told a lock is held can check it.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ThreadAnnotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() {
    m_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() RELEASE() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    m_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!m_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

  // For a caller the analysis cannot follow (the lock was taken on an object found again by
  // name): tells it the lock is held, and checks that in debug builds.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
  }

 private:
  std::mutex m_;
  std::atomic<std::thread::id> owner_{};
};

// Holds a Mutex for its whole life; it may wait on a condition variable meanwhile.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller holds already (taken with try_lock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the mutex until notified (or spuriously woken), and holds it again on return.
  void Wait(std::condition_variable_any& cv) { cv.wait(mutex_); }
  // As Wait, for at most `timeout`; false when the time ran out.
  bool WaitFor(std::condition_variable_any& cv, std::chrono::milliseconds timeout) {
    return cv.wait_for(mutex_, timeout) == std::cv_status::no_timeout;
  }
  // As Wait, until `deadline`; false when it passed.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable_any& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(mutex_, deadline) == std::cv_status::no_timeout;
  }

 private:
  Mutex& mutex_;
};

}  // namespace platform
