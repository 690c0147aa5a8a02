// A small tmpfs mounted on a fresh temporary directory, to make a disk fill up on
// purpose. Mounting needs root (CI runs as root); elsewhere `mounted()` is false and
// `why()` says so, for the test's GTEST_SKIP.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace testsupport {

class SmallTmpfs {
 public:
  // `extra` adds mount options, such as "nr_inodes=64".
  explicit SmallTmpfs(size_t bytes, const std::string& tag = "veltrane-tmpfs", const std::string& extra = "")
      : dir_(tag) {
    if (::geteuid() != 0) {
      why_ = "mounting a small tmpfs needs root";
      return;
    }
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (!extra.empty()) options += "," + extra;
    if (::mount("tmpfs", dir_.str().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string str() const { return dir_.str(); }
  std::string dir() const { return dir_.dir(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
