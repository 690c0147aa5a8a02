// The one inotify instance that every directory watch of the process shares (internal to the
// change-notification layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "platform/mutex.h"
#include "platform/uniquefd.h"

namespace platform::dirwatch {

// What the hub hands raw events to.
struct Subscriber {
  virtual ~Subscriber() = default;
  virtual void Deliver(const char* data, size_t size) = 0;
};

// Every watch of the process shares one inotify instance: the per-user limit of instances is
// small (128 by default), while a service watches one tree per archive sub-directory. One
// thread only drains the instance into the inboxes of the objects that watch each directory.
class Hub {
 public:
  static Hub& Get() {
    static Hub hub;
    return hub;
  }
  ~Hub();
  // The watch descriptor of a directory for a subscriber; -1 with errno set on failure.
  int Add(Subscriber* owner, const std::string& path, uint32_t mask);
  void Remove(Subscriber* owner, int wd);
  void Detach(Subscriber* owner);

 private:
  Hub() = default;
  bool StartLocked() REQUIRES(mutex_);
  // The thread's loop, on the instance and the eventfd, which stay open while it runs.
  void Run(int inotify, int stop);
  void Dispatch(const char* data, size_t size) EXCLUDES(mutex_);

  platform::Mutex mutex_;
  UniqueFd fd_ GUARDED_BY(mutex_);
  UniqueFd stopFd_ GUARDED_BY(mutex_);  // an eventfd that ends the thread
  std::thread thread_ GUARDED_BY(mutex_);
  std::unordered_map<int, std::vector<Subscriber*>> subscribers_ GUARDED_BY(mutex_);
};

}  // namespace platform::dirwatch
