// A directory watch's inotify watches: one per directory of the tree, followed through renames.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/dirwatch/DirectoryChangesImpl.h"

namespace platform::dirwatch {

std::string DirectoryChanges::Impl::Absolute(const std::string& rel) const {
  if (rel.empty()) return root;
  return root == "/" ? "/" + rel : root + "/" + rel;
}

void DirectoryChanges::Impl::Forget(int wd) {
  auto it = wdToRel.find(wd);
  if (it == wdToRel.end()) return;
  auto back = relToWd.find(it->second);
  if (back != relToWd.end() && back->second == wd) relToWd.erase(back);
  wdToRel.erase(it);
}

bool DirectoryChanges::Impl::AddWatch(const std::string& rel) {
  int wd = Hub::Get().Add(this, Absolute(rel), kWatchMask | IN_DONT_FOLLOW);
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
void DirectoryChanges::Impl::AddTree(const std::string& rel, std::vector<Change>* out) {
  if (!AddWatch(rel)) return;
  DIR* dir = opendir(Absolute(rel).c_str());
  if (!dir) return;
  std::vector<std::string> subdirs;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    std::string child = JoinRelative(rel, entry->d_name);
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

// The watches of a directory and of every directory below it, taken when it moves: from
// then on they are followed by descriptor, since a new directory may take the old name.
std::vector<int> DirectoryChanges::Impl::WatchesOfTree(const std::string& rel) const {
  std::vector<int> wds;
  for (const auto& [wd, path] : wdToRel) {
    if (path == rel || IsUnder(path, rel)) wds.push_back(wd);
  }
  return wds;
}

// A directory of the tree renamed within it: its watches keep going under the new name.
void DirectoryChanges::Impl::RenameTree(const std::vector<int>& wds, const std::string& from, const std::string& to) {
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
void DirectoryChanges::Impl::DropTree(const std::vector<int>& wds) {
  for (int wd : wds) {
    if (wdToRel.count(wd) == 0) continue;
    Hub::Get().Remove(this, wd);
    Forget(wd);
  }
}

bool DirectoryChanges::Impl::RootStillThere() const {
  struct stat st {};
  return stat(root.c_str(), &st) == 0 && st.st_dev == rootDevice && st.st_ino == rootInode;
}

// The watched directory is no longer at its path: the whole tree is reported gone, once.
void DirectoryChanges::Impl::LoseRoot(std::vector<Change>& out) {
  rootGone = true;
  out.push_back({FILE_ACTION_REMOVED, "", true});
  Hub::Get().Detach(this);
  wdToRel.clear();
  relToWd.clear();
}

// A directory above the watched one renamed or moved takes the tree away without a record
// of its own: the watched path no longer names the watched directory, so the whole tree is
// reported gone after the changes just read.
void DirectoryChanges::Impl::CheckRootStillThere(std::vector<Change>& out) {
  if (rootGone || RootStillThere()) return;
  LoseRoot(out);
}

}  // namespace platform::dirwatch
