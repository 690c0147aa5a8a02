// A catalogue whose next commit fails part way, as in a directory that stops taking writes
// during the commit: the file that commit writes its segments file to (before it renames it
// into place) is made beforehand and immutable, so replacing it fails with EPERM once the
// commit's other files are written. Making a file immutable needs root and a file system
// that can (ext4, tmpfs); elsewhere `blocked()` is false, for the test's GTEST_SKIP.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class BlockedCommit {
 public:
  explicit BlockedCommit(const std::string& catalogue) : file_(NextSegmentsTempFile(catalogue)) {
    std::ofstream(file_).flush();
    blocked_ = SetImmutable(true);
    if (!blocked_) Unblock();
  }
  ~BlockedCommit() { Unblock(); }
  BlockedCommit(const BlockedCommit&) = delete;
  BlockedCommit& operator=(const BlockedCommit&) = delete;

  bool blocked() const { return blocked_; }
  void Unblock() {
    if (blocked_) SetImmutable(false);
    blocked_ = false;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

 private:
  // "partial-segments_<next generation, base 36>.tmp"
  static std::filesystem::path NextSegmentsTempFile(const std::string& catalogue) {
    long generation = 0;
    for (const auto& file : std::filesystem::directory_iterator(catalogue)) {
      const std::string name = file.path().filename().string();
      if (name.rfind("segments_", 0) == 0) generation = std::max(generation, std::stol(name.substr(9), nullptr, 36));
    }
    std::string next;
    for (long n = generation + 1; n > 0; n /= 36)
      next.insert(next.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    return std::filesystem::path(catalogue) / ("partial-segments_" + next + ".tmp");
  }
  bool SetImmutable(bool immutable) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  std::filesystem::path file_;
  bool blocked_ = false;
};

}  // namespace testsupport
