// The catalogues this process has open for writing or deleting.
//
// The engine keeps one lock file per catalogue but cannot tell a live holder from a dead
// one, and two engine writers (or a writer and a deleting reader) on one catalogue overwrite
// each other's commits. So every catalogue open for writing or deleting has one slot here:
// the slot holds an advisory lock (flock) on a file beside the engine's files for as long as
// it lives, so other processes see a live writer and a killed writer's lock dies with it;
// and within the process it holds at most one engine writer or one engine reader, which
// every deleter of that catalogue shares. A slot is used only under its catalogue's lock.
#pragma once

#include <string>
#include <vector>

#include "indexlib/Engine.h"
#include "platform/safefile.h"

namespace indexmill {

// The advisory lock file, in the catalogue directory.
inline constexpr const char* kLiveLockFile = "indexmill.lock";

struct CatalogueSlot {
  std::string directory;  // as the first caller gave it
  std::string key;        // the directory's canonical form
  safefile::FileLock liveLock;
  WriterHandle* writer = nullptr;  // the open writer, owned by its caller
  IndexReader* reader = nullptr;   // deletions while no writer is open
  int deleters = 0;
  // The reader's deletions since its last commit, replayed into the reader or writer that
  // follows one discarded when its writes failed.
  std::vector<std::string> uncommittedDeletions;
};

// The catalogue's slot, made when the process has none: the directory is created when
// missing, the advisory lock taken (LIndexError kCatalogueBusy when another process holds
// it) and engine locks left behind by a dead writer cleared; `announce` prints the lock
// clearing's line when there was a lock to clear.
CatalogueSlot& AcquireSlot(const std::string& directory, bool announce);
// The slot of the catalogue, or null when the process has none.
CatalogueSlot* FindSlot(const std::string& directory);
// Ends the slot, and with it the advisory lock, when no writer or deleter uses it any more.
void DropSlotIfUnused(CatalogueSlot& slot);

// For the calls that only read: clears the engine's locks when no live writer holds the
// catalogue (neither this process nor another), as a writer killed mid-way leaves them.
void ClearDeadLocks(const char* directory);

}  // namespace indexmill
