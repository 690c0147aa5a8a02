// Change notifications of a whole directory tree, read synchronously, with Windows' action numbers.
//
// One object watches one directory and everything below it (one inotify watch per directory,
// added as directories appear). All objects share one inotify instance, drained by one thread
// of the layer, since the per-user number of instances is small. Read() blocks until something happened and hands back
// the changes as records of an action and a name relative to the watched directory ('/' between components). Files
// found in a directory that appears after the watch started are reported as added, since they may land before its own
// watch exists. A directory that leaves the tree (moved out, or the watched directory itself renamed or moved) is one
// record marked `directory`: the files below it are gone from the tree, and the layer no longer knows their names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

namespace platform::dirwatch {

struct Change {
  DWORD action = 0;
  std::string name;  // relative to the watched directory, no leading separator
  // FILE_ACTION_REMOVED of a whole directory that left the tree, or left its name by a rename
  // within it (the files found under the new name follow as renamed); an empty name is the
  // watched directory itself, after which the watch is over. With the scope kTopLevel:
  // FILE_ACTION_ADDED of a directory made in, or moved into, the watched directory.
  bool directory = false;
};

// What one object watches: the whole tree, or only which directories appear in the watched
// directory itself (nothing below it, no files).
enum class Scope { kTree, kTopLevel };

class DirectoryChanges {
 public:
  // Opens the directory and watches its tree. IsOpen() tells whether that worked.
  explicit DirectoryChanges(const std::string& directory, Scope scope = Scope::kTree);
  ~DirectoryChanges();
  DirectoryChanges(const DirectoryChanges&) = delete;
  DirectoryChanges& operator=(const DirectoryChanges&) = delete;

  bool IsOpen() const;

  // Blocks until changes arrive and replaces `changes` with them, at most about bufferBytes of
  // records per call. False when the watch is over: the watched directory itself was removed,
  // renamed or moved (reported once as a directory record first), Close() was called, or the
  // read failed. True with no records after changes were lost (the
  // kernel's queue overflowed, or this object fell 16,384 records behind); Overflows() counts
  // these reads. A top-level watch then reports nothing of what it lost: list the directory.
  // The tree is also compared with its watches now and then (2 s after a directory was made,
  // moved or removed, the sub-directories of where that happened; the whole tree every 5
  // minutes): a directory found unwatched is watched and its files reported as added (its old
  // name first as a directory record, if it was watched under another one). A top-level watch
  // reports every directory it holds 2 s after a directory left it and every 30 s.
  bool Read(std::vector<Change>& changes, size_t bufferBytes = 65536);

  // Ends the watch; a Read() blocked on another thread returns false. Safe to call twice.
  void Close();

  // Times the queue overflowed since construction.
  unsigned Overflows() const;
  // Directories of the tree that could not be watched since the last call, each with the
  // error that refused the watch (ENOSPC: the per-user watch limit is reached; EMFILE: the
  // per-user limit of inotify instances is reached, so that the one instance all objects
  // share could not be made).
  struct WatchFailure {
    std::string directory;
    int error = 0;
  };
  std::vector<WatchFailure> TakeWatchFailures();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dirwatch
