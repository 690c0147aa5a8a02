// A value and the mutex that guards it, as one object: the value is reached only under the lock.
#pragma once

#include <mutex>

#include "platform/ThreadAnnotations.h"
#include "platform/mutex.h"

template <typename T, typename Mutex = platform::Mutex>
class Guarded {
 public:
  // The value, locked for as long as this handle lives. Handed out by Lock(), so the
  // analysis does not see it take the lock; the lock is its own and cannot be missed.
  class Locked {
   public:
    Locked(Mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    std::unique_lock<Mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The handle takes the lock before anyone can reach the value through it; the analysis
  // cannot follow a lock that outlives this call.
  [[nodiscard]] Locked Lock() NO_THREAD_SAFETY_ANALYSIS { return Locked(mutex_, value_); }

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};
