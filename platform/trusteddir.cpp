// The trusted-directory walk and the process's descriptors of trusted directories.
#include "platform/trusteddir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kOpenFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

void Push(std::deque<std::string>& parts, const std::string& path) {
  std::deque<std::string> front;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") front.push_back(part);
    start = slash + 1;
  }
  parts.insert(parts.begin(), front.begin(), front.end());
}

bool OwnedByUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Others may add to a directory above ours only when the sticky bit stops them from
// renaming what they do not own; never to ours.
bool DirectoryIsSafe(const struct stat& st, bool last) {
  if (!S_ISDIR(st.st_mode) || !OwnedByUs(st)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (!last && (st.st_mode & S_ISVTX) != 0);
}

UniqueFd OpenRoot() {
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!root || ::fstat(root.get(), &st) != 0 || !DirectoryIsSafe(st, false)) return UniqueFd();
  return root;
}

}  // namespace

Trust OpenTrustedDirectory(const std::string& dir, bool create, UniqueFd& out) {
  out.Reset();
  if (dir.empty()) return Trust::Untrusted;
  std::deque<std::string> parts;
  std::error_code ec;
  Push(parts, dir[0] == '/' ? dir : std::filesystem::absolute(dir, ec).string());
  UniqueFd fd = OpenRoot();
  if (!fd) return Trust::Untrusted;
  int links = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    if (name == "..") return Trust::Untrusted;  // the walk goes down only
    const bool last = parts.empty();
    UniqueFd next(::openat(fd.get(), name.c_str(), kOpenFlags));
    if (!next && errno == ENOENT && create) {
      // Writable by the owner only; every user may read.
      if (::mkdirat(fd.get(), name.c_str(), 0755) == 0)
        (void)::fchmodat(fd.get(), name.c_str(), 0755, 0);
      else if (errno != EEXIST)
        return Trust::Untrusted;
      next.Reset(::openat(fd.get(), name.c_str(), kOpenFlags));
    }
    if (!next) return errno == ENOENT ? Trust::Missing : Trust::Untrusted;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return Trust::Untrusted;
    if (S_ISLNK(st.st_mode)) {
      if (!OwnedByUs(st) || ++links > kMaxLinks) return Trust::Untrusted;
      char target[4096];
      const ssize_t n = ::readlinkat(fd.get(), name.c_str(), target, sizeof target - 1);
      if (n <= 0) return Trust::Untrusted;
      const std::string to(target, static_cast<size_t>(n));
      Push(parts, to);
      if (to[0] == '/' && !(fd = OpenRoot())) return Trust::Untrusted;
      continue;
    }
    if (!DirectoryIsSafe(st, last)) return Trust::Untrusted;
    fd = std::move(next);
  }
  out = std::move(fd);
  return Trust::Trusted;
}

std::string TrustedDirectoryPath(const std::string& dir) {
  // Descriptors are kept (never closed) so that a path handed out stays valid.
  struct Kept {
    int fd;
    dev_t dev;
    ino_t ino;
  };
  static std::mutex mutex;
  static std::map<std::string, Kept> kept;

  UniqueFd fd;
  struct stat st {};
  if (OpenTrustedDirectory(dir, false, fd) != Trust::Trusted || ::fstat(fd.get(), &st) != 0)
    return "/proc/self/fd/-1/untrusted";
  std::lock_guard<std::mutex> lock(mutex);
  auto it = kept.find(dir);
  if (it == kept.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino)
    it = kept.insert_or_assign(dir, Kept{fd.Release(), st.st_dev, st.st_ino}).first;
  return "/proc/self/fd/" + std::to_string(it->second.fd);
}

}  // namespace platform
