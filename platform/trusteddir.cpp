// The trusted-directory walk and the process's descriptors of trusted directories.
#include "platform/trusteddir.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "platform/mutex.h"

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

std::string UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The owner's private group, as distributions that give each user a group of their own
// make it: the owner's primary group, with no other member under any of the names the
// group database gives its gid (groupadd -o adds a second), and no other user's primary
// group. A directory writable by it is as safe as one writable by the owner alone (as
// OpenSSH's strict modes take it on such systems).
bool IsPrivateGroupOf(gid_t gid, uid_t owner) {
  struct passwd pw {};
  struct passwd* user = nullptr;
  char userBuffer[4096];
  if (::getpwuid_r(owner, &pw, userBuffer, sizeof userBuffer, &user) != 0 || !user || user->pw_gid != gid) return false;
  const std::string ownerName = user->pw_name;
  // getpwent and getgrent walk process-wide cursors.
  static platform::Mutex databaseMutex;
  platform::MutexLock lock(databaseMutex);
  bool alone = true;
  ::setgrent();
  while (struct group* group = ::getgrent()) {
    if (group->gr_gid != gid) continue;
    for (char** member = group->gr_mem; member && *member; ++member)
      if (ownerName != *member) alone = false;
  }
  ::endgrent();
  ::setpwent();
  while (struct passwd* other = ::getpwent())
    if (other->pw_gid == gid && other->pw_uid != owner) alone = false;
  ::endpwent();
  return alone;
}

// Others may add to a directory above ours only when the sticky bit stops them from
// renaming what they do not own; never to ours. Empty when the directory is safe;
// otherwise why not.
std::string WhyUnsafe(const struct stat& st, bool last) {
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  if (!OwnedByUs(st)) return "belongs to " + UserName(st.st_uid) + ", neither root nor the caller";
  if (!last && (st.st_mode & S_ISVTX) != 0) return std::string();
  if (st.st_mode & S_IWOTH) return "is writable by every user";
  if ((st.st_mode & S_IWGRP) && !IsPrivateGroupOf(st.st_gid, st.st_uid))
    return "is writable by its group (gid " + std::to_string(st.st_gid) + "), which is not its owner's private group";
  return std::string();
}

// Descriptors of trusted directories, kept (never closed) so that a path handed out
// stays valid.
struct KeptDirectories {
  struct Entry {
    int fd;
    dev_t dev;
    ino_t ino;
  };
  platform::Mutex mutex;
  std::map<std::string, Entry> byName GUARDED_BY(mutex);
};

KeptDirectories& Kept() {
  // Never destroyed: a path handed out may be used while the process ends.
  static KeptDirectories& kept = *new KeptDirectories;
  return kept;
}

UniqueFd OpenRoot(std::string* why) {
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  std::string unsafe;
  if (!root || ::fstat(root.get(), &st) != 0 || !(unsafe = WhyUnsafe(st, false)).empty()) {
    if (why) *why = "/ " + (unsafe.empty() ? std::string("cannot be opened") : unsafe);
    return UniqueFd();
  }
  return root;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string path;
  for (const auto& n : names) path += "/" + n;
  return path.empty() ? "/" : path;
}

}  // namespace

Trust OpenTrustedDirectory(const std::string& dir, bool create, UniqueFd& out, std::string* why) {
  out.Reset();
  if (why) why->clear();
  if (dir.empty()) return Trust::Untrusted;
  std::deque<std::string> parts;
  std::error_code ec;
  Push(parts, dir[0] == '/' ? dir : std::filesystem::absolute(dir, ec).string());
  // The directories walked so far, each checked: ".." goes back to the one above.
  std::vector<UniqueFd> chain;
  std::vector<std::string> names;
  UniqueFd root = OpenRoot(why);
  if (!root) return Trust::Untrusted;
  chain.push_back(std::move(root));
  auto refuse = [&](const std::string& name, const std::string& reason) {
    if (why) *why = Joined(names) + (names.empty() ? "" : "/") + name + " " + reason;
    return Trust::Untrusted;
  };
  int links = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    if (name == "..") {
      // Back to a directory checked already, never above "/".
      if (chain.size() > 1) chain.pop_back(), names.pop_back();
      continue;
    }
    const int fd = chain.back().get();
    const bool last = parts.empty();
    UniqueFd next(::openat(fd, name.c_str(), kOpenFlags));
    if (!next && errno == ENOENT && create) {
      // Writable by the owner only; every user may read.
      if (::mkdirat(fd, name.c_str(), 0755) == 0)
        (void)::fchmodat(fd, name.c_str(), 0755, 0);
      else if (errno != EEXIST)
        return refuse(name, std::string("cannot be made: ") + std::strerror(errno));
      next.Reset(::openat(fd, name.c_str(), kOpenFlags));
    }
    if (!next) {
      if (errno == ENOENT) return Trust::Missing;
      return refuse(name, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return refuse(name, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      if (!OwnedByUs(st)) return refuse(name, "is a link of " + UserName(st.st_uid) + ", neither root nor the caller");
      if (++links > kMaxLinks) return refuse(name, "leads through too many links");
      char target[4096];
      const ssize_t n = ::readlinkat(fd, name.c_str(), target, sizeof target - 1);
      if (n <= 0) return refuse(name, "is a link that cannot be read");
      const std::string to(target, static_cast<size_t>(n));
      Push(parts, to);
      if (to[0] == '/') {
        // An absolute target starts again from "/".
        chain.resize(1);
        names.clear();
      }
      continue;
    }
    if (std::string unsafe = WhyUnsafe(st, last); !unsafe.empty()) return refuse(name, unsafe);
    chain.push_back(std::move(next));
    names.push_back(name);
  }
  out = std::move(chain.back());
  return Trust::Trusted;
}

std::string WhyUntrusted(const std::string& dir) {
  UniqueFd fd;
  std::string why;
  if (OpenTrustedDirectory(dir, false, fd, &why) != Trust::Untrusted) return std::string();
  return why.empty() ? dir + " is not a trusted directory" : why;
}

std::string TrustedDirectoryPath(const std::string& dir) {
  KeptDirectories& kept = Kept();
  UniqueFd fd;
  struct stat st {};
  if (OpenTrustedDirectory(dir, false, fd) != Trust::Trusted || ::fstat(fd.get(), &st) != 0)
    return "/proc/self/fd/-1/untrusted";
  platform::MutexLock lock(kept.mutex);
  auto it = kept.byName.find(dir);
  if (it == kept.byName.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino)
    it = kept.byName.insert_or_assign(dir, KeptDirectories::Entry{fd.Release(), st.st_dev, st.st_ino}).first;
  return "/proc/self/fd/" + std::to_string(it->second.fd);
}

}  // namespace platform
