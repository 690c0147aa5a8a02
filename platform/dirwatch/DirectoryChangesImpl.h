// The state of one directory watch, shared by the files that keep its watches, sweep its tree
// and translate its raw events (internal to the change-notification layer).
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "platform/dirwatch/InotifyHub.h"
#include "platform/mutex.h"

namespace platform::dirwatch {

// File-name and size changes, as the watchers ask for; a close after writing counts as a size
// change, because the final size of a file is only known then. A move of the watched directory
// itself matters too (every directory asks for it: two objects may watch one directory, and the
// kernel keeps one mask per directory).
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Raw events waiting for one object beyond this many bytes count as an overflow, as the
// kernel's own queue would (16,384 events of short names).
constexpr size_t kInboxLimit = 16384 * (sizeof(inotify_event) + 32);

inline std::string JoinRelative(const std::string& rel, const char* name) {
  return rel.empty() ? std::string(name) : rel + "/" + name;
}

inline bool IsUnder(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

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
  std::vector<char> buffer;  // raw events taken from the inbox, being translated
  // When the tree, and the directories where directories changed, are next compared with
  // the watches (the owner's thread only).
  std::chrono::steady_clock::time_point fullSweepDue = std::chrono::steady_clock::now() + SweepPeriod();
  std::chrono::steady_clock::time_point placesDue = std::chrono::steady_clock::time_point::max();
  std::set<std::string> sweepPlaces;

  // The watches (TreeWatches.cpp).
  std::string Absolute(const std::string& rel) const;
  void Forget(int wd);
  bool AddWatch(const std::string& rel);
  void AddTree(const std::string& rel, std::vector<Change>* out);
  std::vector<int> WatchesOfTree(const std::string& rel) const;
  void RenameTree(const std::vector<int>& wds, const std::string& from, const std::string& to);
  void DropTree(const std::vector<int>& wds);
  bool RootStillThere() const;
  void LoseRoot(std::vector<Change>& out);
  void CheckRootStillThere(std::vector<Change>& out);

  // The comparisons of the tree with its watches (TreeSweeps.cpp).
  std::chrono::steady_clock::duration SweepPeriod() const;
  std::chrono::steady_clock::time_point SweepDue() const { return std::min(fullSweepDue, placesDue); }
  void SweepSoon(const std::string& place);
  void SweepDueNow(std::vector<Change>& out);
  void Sweep(const std::string& rel, bool wholeTree, std::vector<Change>& out);
  std::vector<std::string> SubDirectories(const std::string& rel) const;
  void ListFiles(const std::string& rel, std::vector<std::string>& files) const;

  // The raw events and their records (ChangeTranslation.cpp).
  enum class Inbox { kClosed, kNothing, kTaken };
  void Deliver(const char* data, size_t size) override;
  Inbox TakeFromInbox(size_t bufferBytes);
  bool ReadMore();
  void Translate(std::vector<Change>& out, bool& overflowed);
};

}  // namespace platform::dirwatch
