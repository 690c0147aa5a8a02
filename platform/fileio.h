// The file calls whose failures the system must survive (a full disk, a failing device),
// made through one place so that tests can make them fail on purpose, as an ordinary
// user and without a full disk. Outside a test they are the plain system calls.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace fileio {

ssize_t Write(int fd, const void* data, size_t size);
int Fsync(int fd);
int Rename(const char* from, const char* to);
// Swaps two names atomically (renameat2 RENAME_EXCHANGE): the file that held `to` is
// then under `from`. Fails as Rename does under a fault, and with EINVAL where the file
// system cannot swap.
int Exchange(const char* from, const char* to);

// Test hooks. Faults are process-wide and last until cleared (ScopedFault clears them).
namespace faults {

enum class Call { Write, Fsync, Rename };

// The nth call of `call` from now on (1: the next one) fails with `error`, once.
void FailNth(Call call, int nth, int error = ENOSPC);
// The disk takes `bytes` more through Write(): the write that crosses the limit is cut
// short there, and every later one fails with ENOSPC.
void LimitWrites(size_t bytes);
void Clear();

class ScopedFault {
 public:
  ScopedFault(Call call, int nth, int error = ENOSPC) { FailNth(call, nth, error); }
  explicit ScopedFault(size_t writableBytes) { LimitWrites(writableBytes); }
  ~ScopedFault() { Clear(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace faults
}  // namespace fileio
