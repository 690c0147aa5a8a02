// The safe ways to touch files that other processes (or other users) may touch too:
// whole-file writes that readers never see half done, advisory locks shared between
// processes, and opens that refuse links and anything but a regular file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/uniquefd.h"

namespace safefile {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it
// into place, so that `path` holds either its old content or the new one, never a
// part. `mode` is used when `path` does not exist yet; otherwise its mode is kept.
// False (errno set) when any step fails; the old file is then untouched.
bool WriteWhole(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Reads a whole regular file (links not followed). False when it cannot be read or
// holds more than maxBytes.
constexpr size_t kReadLimit = 64u << 20;
bool ReadWhole(const std::string& path, std::string& bytes, size_t maxBytes = kReadLimit);

// Opens `path` without following a final symbolic link, and only when it names a
// regular file. `flags` are open(2) flags (O_CREAT allowed); O_NOFOLLOW, O_CLOEXEC and
// O_NONBLOCK are added (the last is cleared again once the file is known to be
// regular, so a FIFO cannot block the caller). Invalid fd, errno set, otherwise.
// `st`, when given, receives the file's status as the check read it.
UniqueFd OpenRegular(const std::string& path, int flags, unsigned mode = 0644, struct stat* st = nullptr);

// The mode of a lock file beside a file of mode `dataMode`: every class of users that
// may write the file may open its lock (flock needs no write access, only an open file).
unsigned LockModeFor(unsigned dataMode);

// How long a lock is waited for unless the caller says otherwise: writers hold their
// locks for milliseconds, so a longer hold is someone keeping others out.
constexpr int kLockWaitMs = 5000;

// An advisory lock (flock) on a lock file, held while the object lives. The lock file
// is created when missing (mode 0600 unless given) and never removed, so every process
// locks the same inode. An existing lock file is opened for writing or, when its mode
// does not allow that, for reading; it is refused unless it is a regular file with one
// name, so a planted link or hard link leads nowhere.
class FileLock {
 public:
  enum Kind { Shared, Exclusive };
  FileLock() = default;
  // Waits up to waitMs for the lock; locked() tells whether it was granted, and
  // timedOut() whether someone held it all that time.
  FileLock(const std::string& lockPath, Kind kind, unsigned mode = 0600, int waitMs = kLockWaitMs);
  // Takes the lock only if it is free now.
  static FileLock TryLock(const std::string& lockPath, Kind kind, unsigned mode = 0600);

  // The lock is let go explicitly, not by the descriptor's close: a copy of the descriptor
  // that another process holds for a moment (a child being started) must not keep it.
  ~FileLock() { Unlock(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  bool locked() const { return locked_; }
  bool timedOut() const { return timedOut_; }
  void Unlock();

 private:
  static UniqueFd OpenLockFile(const std::string& lockPath, unsigned mode);

  UniqueFd fd_;
  bool locked_ = false;
  bool timedOut_ = false;
  pid_t owner_ = ::getpid();  // a forked copy of the object never lets the owner's lock go
};

}  // namespace safefile
