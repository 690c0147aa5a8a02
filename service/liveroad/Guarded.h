// A value and the mutex that guards it, as one object: the value is reached only under the lock.
#pragma once

#include <mutex>

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  // The value, locked for as long as this handle lives.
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

  [[nodiscard]] Locked Lock() { return Locked(mutex_, value_); }

 private:
  Mutex mutex_;
  T value_{};
};
