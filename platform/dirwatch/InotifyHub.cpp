// The shared inotify instance and the thread that hands its events to the watches.
#include "platform/dirwatch/InotifyHub.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform::dirwatch {

// The thread is woken through the eventfd and moved out while the lock is held, but joined only
// after the lock is released. Run calls Dispatch, which takes mutex_, so joining under the lock
// could wait forever on a thread that is itself waiting for the lock.
Hub::~Hub() {
  std::thread thread;
  {
    platform::MutexLock lock(mutex_);
    if (stopFd_) {
      uint64_t one = 1;
      ssize_t ignored = write(stopFd_.get(), &one, sizeof one);
      (void)ignored;
    }
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

// Starts the instance on the first Add, and later calls return at once. If the eventfd cannot be
// made, the inotify instance is closed again, so the next Add tries both anew.
bool Hub::StartLocked() {
  if (fd_) return true;
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return false;
  UniqueFd stop(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop) {
    // Closing the instance may overwrite errno, so the eventfd's error is saved and restored for
    // Add's caller to read.
    int error = errno;
    inotify.Reset();
    errno = error;
    return false;
  }
  fd_ = std::move(inotify);
  stopFd_ = std::move(stop);
  // The thread gets the raw descriptors by value. fd_ and stopFd_ outlive it because the
  // destructor's body joins the thread before the members are destroyed.
  thread_ = std::thread([this, inotify = fd_.get(), stop = stopFd_.get()] { Run(inotify, stop); });
  return true;
}

// Adding a directory that already has a watch returns the same descriptor and replaces its mask.
// Several subscribers can therefore share one descriptor, and each subscriber is listed only once.
int Hub::Add(Subscriber* owner, const std::string& path, uint32_t mask) {
  platform::MutexLock lock(mutex_);
  if (!StartLocked()) return -1;
  int wd = inotify_add_watch(fd_.get(), path.c_str(), mask);
  if (wd < 0) return -1;
  auto& owners = subscribers_[wd];
  if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
  return wd;
}

// The kernel watch is removed only when its last subscriber leaves. An unknown descriptor is
// ignored.
void Hub::Remove(Subscriber* owner, int wd) {
  platform::MutexLock lock(mutex_);
  auto it = subscribers_.find(wd);
  if (it == subscribers_.end()) return;
  auto& owners = it->second;
  owners.erase(std::remove(owners.begin(), owners.end(), owner), owners.end());
  if (owners.empty()) {
    subscribers_.erase(it);
    inotify_rm_watch(fd_.get(), wd);
  }
}

void Hub::Detach(Subscriber* owner) {
  platform::MutexLock lock(mutex_);
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    auto& owners = it->second;
    owners.erase(std::remove(owners.begin(), owners.end(), owner), owners.end());
    if (owners.empty()) {
      inotify_rm_watch(fd_.get(), it->first);
      it = subscribers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Each record is a header plus ev->len name bytes. A record whose name field is 16 bytes long
// takes sizeof(inotify_event) + 16 bytes, and a record cut off at the end of the read is dropped.
// Deliver runs with mutex_ held.
void Hub::Dispatch(const char* data, size_t size) {
  platform::MutexLock lock(mutex_);
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    const auto* ev = reinterpret_cast<const inotify_event*>(data + offset);
    size_t length = sizeof(inotify_event) + ev->len;
    if (offset + length > size) break;
    // An overflow names no watch, so it goes once to each distinct subscriber, even one with
    // several watches.
    if (ev->mask & IN_Q_OVERFLOW) {
      // Lost for everyone, once each.
      std::vector<Subscriber*> all;
      for (auto& [wd, owners] : subscribers_)
        for (auto* owner : owners)
          if (std::find(all.begin(), all.end(), owner) == all.end()) all.push_back(owner);
      for (auto* owner : all) owner->Deliver(data + offset, length);
    } else if (auto it = subscribers_.find(ev->wd); it != subscribers_.end()) {
      for (auto* owner : it->second) owner->Deliver(data + offset, length);
      // IN_IGNORED means the kernel dropped this watch. The entry goes so the descriptor no longer
      // routes to these owners.
      if (ev->mask & IN_IGNORED) subscribers_.erase(it);
    }
    offset += length;
  }
}

void Hub::Run(int inotify, int stop) {
  std::vector<char> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before reading, so no events are dispatched once the destructor has
    // signalled.
    if (fds[1].revents & POLLIN) return;
    ssize_t n = read(inotify, buffer.data(), buffer.size());
    // A nonblocking read with nothing ready returns -1 and the loop simply polls again.
    if (n <= 0) continue;
    Dispatch(buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace platform::dirwatch
