// The safe ways to touch files that other processes (or other users) may touch too:
// whole-file writes that readers never see half done, advisory locks shared between
// processes, and opens that refuse links and anything but a regular file.
#pragma once

#include <string>

#include "platform/uniquefd.h"

namespace safefile {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it
// into place, so that `path` holds either its old content or the new one, never a
// part. `mode` is used when `path` does not exist yet; otherwise its mode is kept.
// False (errno set) when any step fails; the old file is then untouched.
bool WriteWhole(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Reads a whole regular file (links not followed). False when it cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes);

// Opens `path` without following a final symbolic link, and only when it names a
// regular file. `flags` are open(2) flags (O_CREAT allowed); O_NOFOLLOW, O_CLOEXEC and
// O_NONBLOCK are added (the last is cleared again once the file is known to be
// regular, so a FIFO cannot block the caller). Invalid fd, errno set, otherwise.
UniqueFd OpenRegular(const std::string& path, int flags, unsigned mode = 0644);

// An advisory lock (flock) on a lock file, held while the object lives. The lock file
// is created when missing (mode 0600 unless given) and never removed, so every process
// locks the same inode.
class FileLock {
 public:
  enum Kind { Shared, Exclusive };
  FileLock() = default;
  // Blocks until the lock is granted; locked() tells whether that worked.
  FileLock(const std::string& lockPath, Kind kind, unsigned mode = 0600);
  // Takes the lock only if it is free now.
  static FileLock TryLock(const std::string& lockPath, Kind kind, unsigned mode = 0600);

  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;

  bool locked() const { return locked_; }
  void Unlock();

 private:
  UniqueFd fd_;
  bool locked_ = false;
};

}  // namespace safefile
