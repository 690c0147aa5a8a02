#include "platform/fileio.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace fileio {
namespace {

constexpr int kCalls = 3;

// Per call: how many calls until the fault (0: none armed) and its error.
std::atomic<int> g_countdown[kCalls];
std::atomic<int> g_error[kCalls];
// Bytes Write() still lets through; negative: no limit.
std::atomic<long long> g_writable{-1};

int Index(faults::Call call) { return static_cast<int>(call); }

// True when this call is the one armed to fail; errno is then set.
bool Fails(faults::Call call) {
  std::atomic<int>& countdown = g_countdown[Index(call)];
  int left = countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) {
      if (left != 1) return false;
      errno = g_error[Index(call)].load();
      return true;
    }
  }
  return false;
}

}  // namespace

ssize_t Write(int fd, const void* data, size_t size) {
  if (Fails(faults::Call::Write)) return -1;
  long long writable = g_writable.load(std::memory_order_relaxed);
  if (writable < 0) return ::write(fd, data, size);
  // A limited disk: take what is left of it, at most.
  size_t allowed;
  do {
    if (writable == 0) {
      errno = ENOSPC;
      return -1;
    }
    allowed = static_cast<unsigned long long>(writable) < size ? static_cast<size_t>(writable) : size;
  } while (!g_writable.compare_exchange_weak(writable, writable - static_cast<long long>(allowed)));
  return ::write(fd, data, allowed);
}

int Fsync(int fd) {
  if (Fails(faults::Call::Fsync)) return -1;
  return ::fsync(fd);
}

int Rename(const char* from, const char* to) {
  if (Fails(faults::Call::Rename)) return -1;
  return ::rename(from, to);
}

int Exchange(const char* from, const char* to) {
  if (Fails(faults::Call::Rename)) return -1;
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

namespace faults {

void FailNth(Call call, int nth, int error) {
  g_error[Index(call)].store(error);
  g_countdown[Index(call)].store(nth > 0 ? nth : 0);
}

void LimitWrites(size_t bytes) { g_writable.store(static_cast<long long>(bytes)); }

void Clear() {
  for (int i = 0; i < kCalls; ++i) g_countdown[i].store(0);
  g_writable.store(-1);
}

}  // namespace faults
}  // namespace fileio
