// A directory watch's comparisons of its tree with its watches, which catch a directory that the
// translation of events could not follow.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/dirwatch/DirectoryChangesImpl.h"

namespace platform::dirwatch {

namespace {

// A watch compares the directories where it saw a directory made, moved or removed with its
// watches this long after, and its whole tree at the latest this long after the last time: a
// directory the translation could not watch (gone from its path before its turn, a watch
// refused for a moment) is watched again within seconds, not at the next start. A top-level
// watch lists one directory; a tree's full comparison lists every directory of the tree.
constexpr auto kSweepAfterDirectoryChange = std::chrono::seconds(2);
constexpr auto kTopLevelSweepPeriod = std::chrono::seconds(30);
constexpr auto kTreeSweepPeriod = std::chrono::minutes(5);

}  // namespace

std::chrono::steady_clock::duration DirectoryChanges::Impl::SweepPeriod() const {
  return scope == Scope::kTopLevel ? std::chrono::steady_clock::duration(kTopLevelSweepPeriod)
                                   : std::chrono::steady_clock::duration(kTreeSweepPeriod);
}

// A directory was made, moved or removed in `place`: its sub-directories are compared soon.
void DirectoryChanges::Impl::SweepSoon(const std::string& place) {
  sweepPlaces.insert(place);
  placesDue = std::min(placesDue, std::chrono::steady_clock::now() + kSweepAfterDirectoryChange);
}

// Compares what is due; its findings in `out`.
void DirectoryChanges::Impl::SweepDueNow(std::vector<Change>& out) {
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

// Compares the tree below `rel` with its watches: a directory watched under no name, or
// under another one, was lost on the way (a rename or move this watch could not follow).
// Its old name, if any, is reported gone, and it is watched again with its files reported
// as added. A top-level watch reports every directory it holds, for its owner to compare.
void DirectoryChanges::Impl::Sweep(const std::string& rel, bool wholeTree, std::vector<Change>& out) {
  for (const std::string& child : SubDirectories(rel)) {
    if (scope == Scope::kTopLevel) {
      out.push_back({FILE_ACTION_ADDED, child, true});
      continue;
    }
    const int wd = Hub::Get().Add(this, Absolute(child), kWatchMask | IN_DONT_FOLLOW);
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

// The sub-directories of a directory of the tree, by relative path (links not followed).
std::vector<std::string> DirectoryChanges::Impl::SubDirectories(const std::string& rel) const {
  std::vector<std::string> subdirs;
  DIR* dir = opendir(Absolute(rel).c_str());
  if (!dir) return subdirs;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string child = JoinRelative(rel, entry->d_name);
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

// Lists the files of a tree by relative path, without touching watches.
void DirectoryChanges::Impl::ListFiles(const std::string& rel, std::vector<std::string>& files) const {
  DIR* dir = opendir(Absolute(rel).c_str());
  if (!dir) return;
  std::vector<std::string> subdirs;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = JoinRelative(rel, entry->d_name);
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

}  // namespace platform::dirwatch
