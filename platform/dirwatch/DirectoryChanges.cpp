// Change notifications of a directory tree on inotify: one watch per directory, blocking reads.
#include "platform/dirwatch/DirectoryChanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform::dirwatch {

namespace {

// File-name and size changes, as the watchers ask for; a close after writing counts as a size
// change, because the final size of a file is only known then.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string Join(const std::string& rel, const char* name) {
  return rel.empty() ? std::string(name) : rel + "/" + name;
}

bool IsUnder(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

struct DirectoryChanges::Impl {
  std::string root;  // without trailing separator (but "/" itself)
  int fd = -1;
  int wakeFd = -1;
  int rootWd = -1;
  std::atomic<bool> closed{false};
  bool rootGone = false;
  std::atomic<unsigned> overflows{0};
  std::unordered_map<int, std::string> wdToRel;
  std::unordered_map<std::string, int> relToWd;
  std::mutex failuresMutex;
  std::vector<WatchFailure> failures;
  std::vector<char> buffer;

  std::string Absolute(const std::string& rel) const {
    if (rel.empty()) return root;
    return root == "/" ? "/" + rel : root + "/" + rel;
  }

  void Forget(int wd) {
    auto it = wdToRel.find(wd);
    if (it == wdToRel.end()) return;
    auto back = relToWd.find(it->second);
    if (back != relToWd.end() && back->second == wd) relToWd.erase(back);
    wdToRel.erase(it);
  }

  bool AddWatch(const std::string& rel) {
    int wd = inotify_add_watch(fd, Absolute(rel).c_str(), kMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      int error = errno;
      if (error != ENOENT && error != ENOTDIR) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back({Absolute(rel), error});
      }
      return false;
    }
    auto old = wdToRel.find(wd);
    if (old != wdToRel.end()) relToWd.erase(old->second);
    wdToRel[wd] = rel;
    relToWd[rel] = wd;
    return true;
  }

  // Watches a directory and every directory below it; with `out`, reports the files found as
  // added, since they may have arrived before the watches.
  void AddTree(const std::string& rel, std::vector<Change>* out) {
    if (!AddWatch(rel)) return;
    DIR* dir = opendir(Absolute(rel).c_str());
    if (!dir) return;
    std::vector<std::string> subdirs;
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      std::string child = Join(rel, entry->d_name);
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (lstat(Absolute(child).c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        subdirs.push_back(child);
      } else if (type == DT_REG && out) {
        out->push_back({FILE_ACTION_ADDED, child});
      }
    }
    closedir(dir);
    for (const auto& sub : subdirs) AddTree(sub, out);
  }

  // Lists the files of a tree by relative path, without touching watches.
  void ListFiles(const std::string& rel, std::vector<std::string>& files) {
    DIR* dir = opendir(Absolute(rel).c_str());
    if (!dir) return;
    std::vector<std::string> subdirs;
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string child = Join(rel, entry->d_name);
      struct stat st {};
      if (lstat(Absolute(child).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) subdirs.push_back(child);
      else if (S_ISREG(st.st_mode)) files.push_back(child);
    }
    closedir(dir);
    for (const auto& sub : subdirs) ListFiles(sub, files);
  }

  // A directory of the tree renamed within it: its watches keep going under the new name.
  void RenameTree(const std::string& from, const std::string& to) {
    std::vector<std::pair<int, std::string>> moved;
    for (const auto& [wd, rel] : wdToRel) {
      if (rel == from) moved.emplace_back(wd, to);
      else if (IsUnder(rel, from)) moved.emplace_back(wd, to + rel.substr(from.size()));
    }
    for (const auto& [wd, rel] : moved) {
      relToWd.erase(wdToRel[wd]);
      wdToRel[wd] = rel;
      relToWd[rel] = wd;
    }
  }

  // A directory that left the tree: nothing below it concerns this watch any more.
  void DropTree(const std::string& rel) {
    std::vector<int> gone;
    for (const auto& [wd, path] : wdToRel) {
      if (path == rel || IsUnder(path, rel)) gone.push_back(wd);
    }
    for (int wd : gone) {
      inotify_rm_watch(fd, wd);
      Forget(wd);
    }
  }

  // Reads what the kernel holds without blocking; false when nothing was there.
  bool ReadMore(size_t bytes) {
    size_t used = buffer.size();
    buffer.resize(used + bytes);
    ssize_t n = read(fd, buffer.data() + used, bytes);
    buffer.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
  }

  void Translate(std::vector<Change>& out, bool& overflowed, size_t bufferBytes);
};

void DirectoryChanges::Impl::Translate(std::vector<Change>& out, bool& overflowed, size_t bufferBytes) {
  struct PendingMove {
    uint32_t cookie;
    std::string name;
    bool isDir;
    size_t index;  // of its record in out (files only)
    bool paired = false;
  };
  std::vector<PendingMove> moves;
  size_t offset = 0;
  bool askedForMore = false;
  while (offset + sizeof(inotify_event) <= buffer.size()) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
    size_t size = sizeof(inotify_event) + ev->len;
    if (offset + size > buffer.size()) break;
    offset += size;
    // The second half of a rename is queued together with the first; fetch it when the
    // first half ended the buffer, so that the two pair up.
    if ((ev->mask & IN_MOVED_FROM) && offset >= buffer.size() && !askedForMore) {
      askedForMore = true;
      size_t at = static_cast<size_t>(reinterpret_cast<const char*>(ev) - buffer.data());
      if (ReadMore(bufferBytes)) ev = reinterpret_cast<const inotify_event*>(buffer.data() + at);
    }
    if (ev->mask & IN_Q_OVERFLOW) {
      overflowed = true;
      continue;
    }
    if (ev->mask & IN_IGNORED) {
      if (ev->wd == rootWd) rootGone = true;
      Forget(ev->wd);
      continue;
    }
    if (ev->wd == rootWd && (ev->mask & IN_DELETE_SELF)) {
      rootGone = true;
      continue;
    }
    auto it = wdToRel.find(ev->wd);
    if (it == wdToRel.end() || ev->len == 0) continue;
    std::string name = Join(it->second, ev->name);
    if (ev->mask & IN_ISDIR) {
      if (ev->mask & IN_CREATE) {
        AddTree(name, &out);
      } else if (ev->mask & IN_MOVED_FROM) {
        moves.push_back({ev->cookie, name, true, 0});
      } else if (ev->mask & IN_MOVED_TO) {
        auto from = std::find_if(moves.begin(), moves.end(),
                                 [&](const PendingMove& m) { return m.cookie == ev->cookie && !m.paired; });
        if (from != moves.end()) {
          from->paired = true;
          RenameTree(from->name, name);
          std::vector<std::string> files;
          ListFiles(name, files);
          for (const auto& file : files) {
            out.push_back({FILE_ACTION_RENAMED_OLD_NAME, from->name + file.substr(name.size())});
            out.push_back({FILE_ACTION_RENAMED_NEW_NAME, file});
          }
        } else {
          AddTree(name, &out);
        }
      }
      continue;
    }
    if (ev->mask & IN_CREATE) {
      out.push_back({FILE_ACTION_ADDED, name});
    } else if (ev->mask & IN_DELETE) {
      out.push_back({FILE_ACTION_REMOVED, name});
    } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      // A run of writes to one file is one change.
      if (out.empty() || out.back().action != FILE_ACTION_MODIFIED || out.back().name != name)
        out.push_back({FILE_ACTION_MODIFIED, name});
    } else if (ev->mask & IN_MOVED_FROM) {
      moves.push_back({ev->cookie, name, false, out.size()});
      out.push_back({FILE_ACTION_RENAMED_OLD_NAME, name});
    } else if (ev->mask & IN_MOVED_TO) {
      auto from = std::find_if(moves.begin(), moves.end(),
                               [&](const PendingMove& m) { return m.cookie == ev->cookie && !m.paired; });
      if (from != moves.end()) {
        from->paired = true;
        out.push_back({FILE_ACTION_RENAMED_NEW_NAME, name});
      } else {
        out.push_back({FILE_ACTION_ADDED, name});  // moved in from outside the tree
      }
    }
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  // A move whose other half never came left the tree.
  for (const auto& move : moves) {
    if (move.paired) continue;
    if (move.isDir) DropTree(move.name);
    else out[move.index].action = FILE_ACTION_REMOVED;
  }
}

DirectoryChanges::DirectoryChanges(const std::string& directory) : impl_(std::make_unique<Impl>()) {
  std::string root = directory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  impl_->root = root;
  struct stat st {};
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  impl_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->fd < 0) {
    // EMFILE: the per-user limit of inotify instances (one per object) or of open files.
    int error = errno;
    std::lock_guard<std::mutex> lock(impl_->failuresMutex);
    impl_->failures.push_back({root, error});
    return;
  }
  impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int wakeError = errno;
  impl_->rootWd = inotify_add_watch(impl_->fd, root.c_str(), kMask);
  int watchError = errno;
  if (impl_->rootWd < 0 || impl_->wakeFd < 0) {
    int error = impl_->wakeFd < 0 ? wakeError : watchError;
    if (error == ENOSPC || error == EMFILE || error == ENFILE) {
      std::lock_guard<std::mutex> lock(impl_->failuresMutex);
      impl_->failures.push_back({root, error});
    }
    return;
  }
  impl_->wdToRel[impl_->rootWd] = "";
  impl_->relToWd[""] = impl_->rootWd;
  // The existing sub-directories: watched, their files not reported.
  DIR* dir = opendir(root.c_str());
  if (!dir) return;
  std::vector<std::string> subdirs;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat sub {};
    if (lstat(impl_->Absolute(entry->d_name).c_str(), &sub) == 0 && S_ISDIR(sub.st_mode))
      subdirs.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const auto& sub : subdirs) impl_->AddTree(sub, nullptr);
}

DirectoryChanges::~DirectoryChanges() {
  Close();
  if (impl_->fd >= 0) close(impl_->fd);
  if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

bool DirectoryChanges::IsOpen() const { return impl_->fd >= 0 && impl_->rootWd >= 0 && impl_->wakeFd >= 0; }

bool DirectoryChanges::Read(std::vector<Change>& changes, size_t bufferBytes) {
  changes.clear();
  if (!IsOpen()) return false;
  bufferBytes = std::max(bufferBytes, sizeof(inotify_event) + NAME_MAX + 1);
  for (;;) {
    if (impl_->closed || impl_->rootGone) return false;
    pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wakeFd, POLLIN, 0}};
    if (impl_->buffer.empty()) {
      int ready = poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (impl_->closed || (fds[1].revents & POLLIN)) return false;
      if (!impl_->ReadMore(bufferBytes)) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
    }
    bool overflowed = false;
    impl_->Translate(changes, overflowed, bufferBytes);
    if (overflowed) {
      // Lost changes may include new directories: watch whatever the tree holds now.
      ++impl_->overflows;
      changes.clear();
      impl_->buffer.clear();
      impl_->AddTree("", nullptr);
      return true;
    }
    if (!changes.empty()) return true;
  }
}

void DirectoryChanges::Close() {
  if (impl_->closed.exchange(true)) return;
  if (impl_->wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(impl_->wakeFd, &one, sizeof one);
    (void)ignored;
  }
}

unsigned DirectoryChanges::Overflows() const { return impl_->overflows; }

std::vector<DirectoryChanges::WatchFailure> DirectoryChanges::TakeWatchFailures() {
  std::lock_guard<std::mutex> lock(impl_->failuresMutex);
  return std::move(impl_->failures);
}

}  // namespace platform::dirwatch
