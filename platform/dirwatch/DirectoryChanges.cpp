// Change notifications of a directory tree on inotify: one watch per directory, blocking reads.
#include "platform/dirwatch/DirectoryChanges.h"

#include "platform/dirwatch/InotifyHub.h"
#include "platform/mutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <unordered_map>

namespace platform::dirwatch {

namespace {

// File-name and size changes, as the watchers ask for; a close after writing counts as a size
// change, because the final size of a file is only known then. A move of the watched directory
// itself matters too (every directory asks for it: two objects may watch one directory, and the
// kernel keeps one mask per directory).
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string Join(const std::string& rel, const char* name) {
  return rel.empty() ? std::string(name) : rel + "/" + name;
}

bool IsUnder(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Raw events waiting for one object beyond this many bytes count as an overflow, as the
// kernel's own queue would (16,384 events of short names).
constexpr size_t kInboxLimit = 16384 * (sizeof(inotify_event) + 32);

// A watch compares the directories where it saw a directory made, moved or removed with its
// watches this long after, and its whole tree at the latest this long after the last time: a
// directory the translation could not watch (gone from its path before its turn, a watch
// refused for a moment) is watched again within seconds, not at the next start. A top-level
// watch lists one directory; a tree's full comparison lists every directory of the tree.
constexpr auto kSweepAfterDirectoryChange = std::chrono::seconds(2);
constexpr auto kTopLevelSweepPeriod = std::chrono::seconds(30);
constexpr auto kTreeSweepPeriod = std::chrono::minutes(5);

}  // namespace

struct DirectoryChanges::Impl : Subscriber {
  std::string root;  // without trailing separator (but "/" itself)
  Scope scope = Scope::kTree;
  bool open = false;
  int rootWd = -1;
  // Raw events handed over by the hub, read by the owner's thread.
  platform::Mutex inboxMutex;
  std::condition_variable_any inboxCv;
  std::vector<char> inbox GUARDED_BY(inboxMutex);
  bool inboxOverflowed GUARDED_BY(inboxMutex) = false;
  std::atomic<bool> closed{false};
  bool rootGone = false;
  dev_t rootDevice = 0;
  ino_t rootInode = 0;
  std::atomic<unsigned> overflows{0};
  std::unordered_map<int, std::string> wdToRel;
  std::unordered_map<std::string, int> relToWd;
  platform::Mutex failuresMutex;
  std::vector<WatchFailure> failures GUARDED_BY(failuresMutex);
  std::vector<char> buffer;
  // When the tree, and the directories where directories changed, are next compared with
  // the watches (the owner's thread only).
  std::chrono::steady_clock::time_point fullSweepDue = std::chrono::steady_clock::now() + SweepPeriod();
  std::chrono::steady_clock::time_point placesDue = std::chrono::steady_clock::time_point::max();
  std::set<std::string> sweepPlaces;

  std::chrono::steady_clock::duration SweepPeriod() const {
    return scope == Scope::kTopLevel ? std::chrono::steady_clock::duration(kTopLevelSweepPeriod)
                                     : std::chrono::steady_clock::duration(kTreeSweepPeriod);
  }
  std::chrono::steady_clock::time_point SweepDue() const { return std::min(fullSweepDue, placesDue); }
  // A directory was made, moved or removed in `place`: its sub-directories are compared soon.
  void SweepSoon(const std::string& place) {
    sweepPlaces.insert(place);
    placesDue = std::min(placesDue, std::chrono::steady_clock::now() + kSweepAfterDirectoryChange);
  }
  // Compares what is due; its findings in `out`.
  void SweepDueNow(std::vector<Change>& out) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= fullSweepDue) {
      fullSweepDue = now + SweepPeriod();
      Sweep("", true, out);
    } else {
      for (const std::string& place : sweepPlaces) Sweep(place, false, out);
    }
    sweepPlaces.clear();
    placesDue = std::chrono::steady_clock::time_point::max();
  }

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
    int wd = Hub::Get().Add(this, Absolute(rel), kMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      int error = errno;
      if (error != ENOENT && error != ENOTDIR) {
        platform::MutexLock lock(failuresMutex);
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
      if (S_ISDIR(st.st_mode))
        subdirs.push_back(child);
      else if (S_ISREG(st.st_mode))
        files.push_back(child);
    }
    closedir(dir);
    for (const auto& sub : subdirs) ListFiles(sub, files);
  }

  // The watches of a directory and of every directory below it, taken when it moves: from
  // then on they are followed by descriptor, since a new directory may take the old name.
  std::vector<int> WatchesOfTree(const std::string& rel) const {
    std::vector<int> wds;
    for (const auto& [wd, path] : wdToRel) {
      if (path == rel || IsUnder(path, rel)) wds.push_back(wd);
    }
    return wds;
  }

  // A directory of the tree renamed within it: its watches keep going under the new name.
  void RenameTree(const std::vector<int>& wds, const std::string& from, const std::string& to) {
    for (int wd : wds) {
      auto it = wdToRel.find(wd);
      if (it == wdToRel.end()) continue;
      if (it->second != from && !IsUnder(it->second, from)) continue;
      const std::string rel = to + it->second.substr(from.size());
      auto back = relToWd.find(it->second);
      if (back != relToWd.end() && back->second == wd) relToWd.erase(back);
      it->second = rel;
      relToWd[rel] = wd;
    }
  }

  // A directory that left the tree: nothing below it concerns this watch any more.
  void DropTree(const std::vector<int>& wds) {
    for (int wd : wds) {
      if (wdToRel.count(wd) == 0) continue;
      Hub::Get().Remove(this, wd);
      Forget(wd);
    }
  }

  // Takes what the inbox holds, waiting a moment for it: the two halves of a rename reach the
  // kernel's queue one after the other, and the hub may hand over the first alone. False
  // when nothing came.
  bool ReadMore(size_t) {
    platform::MutexLock lock(inboxMutex);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!closed && inbox.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      lock.WaitFor(inboxCv, left);
    }
    if (inbox.empty()) return false;
    buffer.insert(buffer.end(), inbox.begin(), inbox.end());
    inbox.clear();
    return true;
  }

  // From the hub's thread: raw events of one watch descriptor of this object.
  void Deliver(const char* data, size_t size) override {
    {
      platform::MutexLock lock(inboxMutex);
      if (inboxOverflowed) return;
      if (inbox.size() + size > kInboxLimit) {
        // Too far behind: what is queued is dropped for one overflow record.
        inbox.clear();
        inotify_event overflow{};
        overflow.wd = -1;
        overflow.mask = IN_Q_OVERFLOW;
        const char* raw = reinterpret_cast<const char*>(&overflow);
        inbox.insert(inbox.end(), raw, raw + sizeof overflow);
        inboxOverflowed = true;
      } else {
        inbox.insert(inbox.end(), data, data + size);
      }
    }
    inboxCv.notify_one();
  }

  void Translate(std::vector<Change>& out, bool& overflowed, size_t bufferBytes);

  // The sub-directories of a directory of the tree, by relative path (links not followed).
  std::vector<std::string> SubDirectories(const std::string& rel) const {
    std::vector<std::string> subdirs;
    DIR* dir = opendir(Absolute(rel).c_str());
    if (!dir) return subdirs;
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      const std::string child = Join(rel, entry->d_name);
      bool isDir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = lstat(Absolute(child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) subdirs.push_back(child);
    }
    closedir(dir);
    return subdirs;
  }

  // Compares the tree below `rel` with its watches: a directory watched under no name, or
  // under another one, was lost on the way (a rename or move this watch could not follow).
  // Its old name, if any, is reported gone, and it is watched again with its files reported
  // as added. A top-level watch reports every directory it holds, for its owner to compare.
  void Sweep(const std::string& rel, bool wholeTree, std::vector<Change>& out) {
    for (const std::string& child : SubDirectories(rel)) {
      if (scope == Scope::kTopLevel) {
        out.push_back({FILE_ACTION_ADDED, child, true});
        continue;
      }
      const int wd = Hub::Get().Add(this, Absolute(child), kMask | IN_DONT_FOLLOW);
      if (wd < 0) {
        AddTree(child, &out);  // records why it cannot be watched
        continue;
      }
      const auto known = wdToRel.find(wd);
      if (known != wdToRel.end() && known->second == child) {
        if (wholeTree) Sweep(child, true, out);
        continue;
      }
      if (known != wdToRel.end()) {
        out.push_back({FILE_ACTION_REMOVED, known->second, true});
        RenameTree(WatchesOfTree(known->second), known->second, child);
      }
      AddTree(child, &out);
    }
  }

  // A directory above the watched one renamed or moved takes the tree away without a record
  // of its own: the watched path no longer names the watched directory, so the whole tree is
  // reported gone after the changes just read.
  bool RootStillThere() const {
    struct stat st {};
    return stat(root.c_str(), &st) == 0 && st.st_dev == rootDevice && st.st_ino == rootInode;
  }

  void CheckRootStillThere(std::vector<Change>& out) {
    if (rootGone || RootStillThere()) return;
    rootGone = true;
    out.push_back({FILE_ACTION_REMOVED, "", true});
    Hub::Get().Detach(this);
    wdToRel.clear();
    relToWd.clear();
  }
};

void DirectoryChanges::Impl::Translate(std::vector<Change>& out, bool& overflowed, size_t bufferBytes) {
  struct PendingMove {
    uint32_t cookie;
    std::string name;
    bool isDir;
    size_t index;  // of its record in out
    bool paired = false;
    std::vector<int> watches;  // a directory's, when it moved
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
    if (rootGone) continue;  // the rest concerns a directory no longer at this path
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
    if (ev->mask & IN_MOVE_SELF) {
      // The watched directory renamed or moved: what it holds is no longer under its path.
      // (Sub-directories' own moves come with their parent's records.)
      // Only a root no longer at its path is gone: a watch set up just after its directory
      // was moved here shares the kernel's watch and may be handed that move.
      if (ev->wd == rootWd && !RootStillThere()) {
        rootGone = true;
        out.push_back({FILE_ACTION_REMOVED, "", true});
        Hub::Get().Detach(this);
        wdToRel.clear();
        relToWd.clear();
      }
      continue;
    }
    auto it = wdToRel.find(ev->wd);
    if (it == wdToRel.end() || ev->len == 0) continue;
    std::string name = Join(it->second, ev->name);
    if (scope == Scope::kTopLevel) {
      // A directory that left may be followed at once by another under its name, which the
      // owner may not tell from the one it still watches: it looks again a moment later.
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_MOVED_FROM | IN_DELETE))) SweepSoon(it->second);
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
        out.push_back({FILE_ACTION_ADDED, name, true});
      continue;
    }
    if (ev->mask & IN_ISDIR) {
      SweepSoon(it->second);
      if (ev->mask & IN_CREATE) {
        AddTree(name, &out);
      } else if (ev->mask & IN_MOVED_FROM) {
        // The old name's documents leave where the move happened, before anything a new
        // directory of that name brings; the record is completed once the move is paired or not.
        moves.push_back({ev->cookie, name, true, out.size(), false, WatchesOfTree(name)});
        out.push_back({FILE_ACTION_REMOVED, name, true});
      } else if (ev->mask & IN_MOVED_TO) {
        auto from = std::find_if(moves.begin(), moves.end(),
                                 [&](const PendingMove& m) { return m.cookie == ev->cookie && !m.paired; });
        if (from != moves.end()) {
          // Renamed within the tree: whatever the old name held leaves (the new name may be
          // gone again before it is listed), and what the new name holds now is renamed in.
          from->paired = true;
          RenameTree(from->watches, from->name, name);
          // A directory that came from another tree and was renamed before this watch read
          // its arrival has no watches to carry over: it is watched under its new name here.
          AddTree(name, nullptr);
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
      moves.push_back({ev->cookie, name, false, out.size(), false, {}});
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
    if (move.isDir) {
      DropTree(move.watches);
    } else {
      out[move.index].action = FILE_ACTION_REMOVED;
    }
  }
}

DirectoryChanges::DirectoryChanges(const std::string& directory, Scope scope) : impl_(std::make_unique<Impl>()) {
  std::string root = directory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  impl_->root = root;
  impl_->scope = scope;
  struct stat st {};
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  impl_->rootWd = Hub::Get().Add(impl_.get(), root, kMask);
  if (impl_->rootWd < 0) {
    // ENOSPC: the per-user watch limit; EMFILE: no inotify instance could be had.
    int error = errno;
    if (error == ENOSPC || error == EMFILE || error == ENFILE || error == ENOMEM) {
      platform::MutexLock lock(impl_->failuresMutex);
      impl_->failures.push_back({root, error});
    }
    return;
  }
  impl_->open = true;
  impl_->rootDevice = st.st_dev;
  impl_->rootInode = st.st_ino;
  impl_->wdToRel[impl_->rootWd] = "";
  impl_->relToWd[""] = impl_->rootWd;
  if (scope == Scope::kTopLevel) return;
  // The existing sub-directories (known by their entries' types, not a look at each file):
  // watched, their files not reported.
  for (const auto& sub : impl_->SubDirectories("")) impl_->AddTree(sub, nullptr);
}

DirectoryChanges::~DirectoryChanges() {
  Close();
  Hub::Get().Detach(impl_.get());
}

bool DirectoryChanges::IsOpen() const { return impl_->open; }

bool DirectoryChanges::Read(std::vector<Change>& changes, size_t bufferBytes) {
  changes.clear();
  if (!IsOpen()) return false;
  bufferBytes = std::max(bufferBytes, sizeof(inotify_event) + NAME_MAX + 1);
  for (;;) {
    if (impl_->closed || impl_->rootGone) return false;
    if (impl_->buffer.empty() && std::chrono::steady_clock::now() >= impl_->SweepDue()) {
      impl_->SweepDueNow(changes);
      if (!changes.empty()) return true;
    }
    if (impl_->buffer.empty()) {
      // Blocks until the hub hands something over, the watch is closed or the tree is due to
      // be compared with its watches.
      platform::MutexLock lock(impl_->inboxMutex);
      const auto due = impl_->SweepDue();
      while (!impl_->closed && impl_->inbox.empty())
        if (!lock.WaitUntil(impl_->inboxCv, due)) break;
      if (impl_->closed) return false;
      if (impl_->inbox.empty()) continue;
      // At most about one buffer's worth per read; whole records only.
      size_t take = 0;
      while (take + sizeof(inotify_event) <= impl_->inbox.size()) {
        const auto* ev = reinterpret_cast<const inotify_event*>(impl_->inbox.data() + take);
        size_t size = sizeof(inotify_event) + ev->len;
        if (take > 0 && take + size > bufferBytes) break;
        take += size;
      }
      impl_->buffer.assign(impl_->inbox.begin(), impl_->inbox.begin() + static_cast<std::ptrdiff_t>(take));
      impl_->inbox.erase(impl_->inbox.begin(), impl_->inbox.begin() + static_cast<std::ptrdiff_t>(take));
      impl_->inboxOverflowed = false;
    }
    bool overflowed = false;
    impl_->Translate(changes, overflowed, bufferBytes);
    if (overflowed) {
      // Lost changes may include new directories: watch whatever the tree holds now.
      ++impl_->overflows;
      changes.clear();
      impl_->buffer.clear();
      if (impl_->scope == Scope::kTree) impl_->AddTree("", nullptr);
      return true;
    }
    if (!changes.empty()) {
      impl_->CheckRootStillThere(changes);
      return true;
    }
  }
}

void DirectoryChanges::Close() {
  {
    platform::MutexLock lock(impl_->inboxMutex);
    if (impl_->closed.exchange(true)) return;
  }
  impl_->inboxCv.notify_all();
}

unsigned DirectoryChanges::Overflows() const { return impl_->overflows; }

std::vector<DirectoryChanges::WatchFailure> DirectoryChanges::TakeWatchFailures() {
  platform::MutexLock lock(impl_->failuresMutex);
  return std::move(impl_->failures);
}

}  // namespace platform::dirwatch
