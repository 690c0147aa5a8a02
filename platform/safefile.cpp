/*
 * Writes, reads and locks files that other processes share. WriteWhole builds the new content in a
 * randomly named sibling created with O_EXCL. It gives that file the old file's mode and owner,
 * flushes it, renames it over the target and then syncs the directory. ReadWhole and the lock-file
 * opener both go through OpenRegular, which refuses a final symlink and anything but a regular
 * file. FileLock opens or creates its lock file through OpenLockFile, takes flock with a bounded
 * back-off, and releases it only from the process that took it.
 */
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/fileio.h"

namespace safefile {
namespace {

// write may move fewer bytes than asked, so this loops; EINTR retries, and any other failure
// returns false with errno left from the write.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = fileio::Write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "/var/db/x" gives "/var/db", "/x" gives "/" and "x" gives ".", so there is always a directory to
// open for the fsync after the rename.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The suffix is ".tmp." plus ten characters from 36 symbols; each thread seeds its own generator
// once, so threads never share generator state.
std::string TemporaryName(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix = ".tmp.";
  for (int i = 0; i < 10; ++i) suffix += kDigits[rng() % 36];
  return path + suffix;
}

}  // namespace

bool WriteWhole(const std::string& path, const std::string& bytes, unsigned mode) {
  struct stat existing {};
  // lstat, not stat: a symlink at path keeps the caller's mode, because the rename replaces the
  // link itself; only the 07777 bits of an existing regular file are taken.
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

  std::string tmp;
  UniqueFd fd;
  // With O_EXCL a name collision fails with EEXIST and a fresh name is tried, up to 16 times; any
  // other open error ends the call at once.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    tmp = TemporaryName(path);
    fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return false;
  }
  if (!fd) return false;

  // The new file keeps the old one's owner and group where this process may give them
  // (root may; another user keeps its own, as it could not have done otherwise).
  if (S_ISREG(existing.st_mode) && ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {
    (void)::fchown(fd.get(), static_cast<uid_t>(-1), existing.st_gid);
  }
  // fchmod runs because the umask narrowed open's mode; fsync comes before the rename so the data
  // is on disk before the name points at it.
  const bool written =
      ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes.data(), bytes.size()) && fileio::Fsync(fd.get()) == 0;
  const int closeResult = ::close(fd.Release());
  // errno is saved around unlink so the caller sees the cause of the failed step, not unlink's
  // result.
  if (!written || closeResult != 0 || fileio::Rename(tmp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  // Make the rename itself durable; failure here leaves a complete file either way.
  UniqueFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return true;
}

bool ReadWhole(const std::string& path, std::string& bytes, size_t maxBytes) {
  UniqueFd fd = OpenRegular(path, O_RDONLY);
  if (!fd) return false;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // The limit is checked before appending: with maxBytes 10 and 8 bytes held, a further 3-byte
    // chunk fails with EFBIG; a file of exactly maxBytes succeeds.
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

UniqueFd OpenRegular(const std::string& path, int flags, unsigned mode, struct stat* st) {
  // O_NONBLOCK stops open from waiting on a FIFO with no writer; the fstat below then rejects it.
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd) return fd;
  struct stat own {};
  struct stat& status = st ? *st : own;
  if (::fstat(fd.get(), &status) != 0) return UniqueFd();
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  // The status flags are the ones opened with: F_SETFL changes only O_APPEND, O_DIRECT,
  // O_NOATIME and O_NONBLOCK, and ignores the rest, so no F_GETFL is needed first.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd.get(), F_SETFL, flags | O_NOFOLLOW);
  return fd;
}

// dataMode 0664 gives 0660, 0646 gives 0606 and 0644 gives 0600; the owner always gets read and
// write.
unsigned LockModeFor(unsigned dataMode) {
  unsigned mode = 0600;
  if (dataMode & S_IWGRP) mode |= 0060;
  if (dataMode & S_IWOTH) mode |= 0006;
  return mode;
}

UniqueFd FileLock::OpenLockFile(const std::string& lockPath, unsigned mode) {
  // A new lock file gets its mode whatever the umask, so that every writer can open it.
  UniqueFd fd = OpenRegular(lockPath, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd) {
    (void)::fchmod(fd.get(), mode);
    return fd;
  }
  if (errno != EEXIST) return fd;
  fd = OpenRegular(lockPath, O_RDWR);
  if (!fd && errno == EACCES) fd = OpenRegular(lockPath, O_RDONLY);
  struct stat st {};
  // A second name raises st_nlink above 1, and such a file is refused with EPERM.
  if (fd && (::fstat(fd.get(), &st) != 0 || st.st_nlink != 1)) {
    errno = EPERM;
    return UniqueFd();
  }
  // A lock file of ours made narrower than its file's writers need (by an older
  // version) is widened for them.
  if (fd && st.st_uid == ::geteuid() && (st.st_mode & mode) != mode)
    (void)::fchmod(fd.get(), (st.st_mode | mode) & 0777);
  return fd;
}

FileLock::FileLock(const std::string& lockPath, Kind kind, unsigned mode, int waitMs)
    : fd_(OpenLockFile(lockPath, mode)) {
  if (!fd_) return;
  const int op = (kind == Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // The pauses double from 1 ms to a cap of 50 ms (1, 2, 4, 8, 16, 32, 50, 50...); with waitMs 0
  // only one attempt is made before the call times out.
  for (int pauseMs = 1;; pauseMs = pauseMs < 50 ? pauseMs * 2 : 50) {
    if (::flock(fd_.get(), op) == 0) {
      locked_ = true;
      return;
    }
    // EINTR counts as busy and is retried; any other flock error leaves both locked_ and timedOut_
    // false.
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= waitMs) {
      timedOut_ = true;
      errno = ETIMEDOUT;
      return;
    }
    ::usleep(static_cast<useconds_t>(pauseMs) * 1000);
  }
}

// timedOut() stays false here; a busy lock shows only as locked() false, with the descriptor still
// open.
FileLock FileLock::TryLock(const std::string& lockPath, Kind kind, unsigned mode) {
  FileLock lock;
  lock.fd_ = OpenLockFile(lockPath, mode);
  if (lock.fd_) lock.locked_ = ::flock(lock.fd_.get(), (kind == Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  return lock;
}

// owner_ is copied, so a moved lock still releases only in the process that took it; the source's
// locked_ is cleared, so its destructor releases nothing.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      locked_(std::exchange(other.locked_, false)),
      timedOut_(other.timedOut_),
      owner_(other.owner_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = std::move(other.fd_);
    locked_ = std::exchange(other.locked_, false);
    timedOut_ = other.timedOut_;
    owner_ = other.owner_;
  }
  return *this;
}

void FileLock::Unlock() {
  // flock locks belong to the open file description, which a forked child shares, so an unlock
  // from the child would free the parent's lock; the child only closes its descriptor.
  if (locked_ && owner_ == ::getpid()) ::flock(fd_.get(), LOCK_UN);
  locked_ = false;
  fd_.Reset();
}

}  // namespace safefile
