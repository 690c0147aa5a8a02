// The catalogues this process has open for writing or deleting, and their advisory locks.
#include "indexlib/CatalogueSlots.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/mutex.h"

namespace indexmill {

namespace fs = std::filesystem;

namespace {

// The slots of every catalogue; each slot itself is used only under its catalogue's lock.
struct SlotTable {
  platform::Mutex guard;
  std::map<std::string, std::unique_ptr<CatalogueSlot>> slots GUARDED_BY(guard);
};
SlotTable& Table() {
  static auto* table = new SlotTable;
  return *table;
}

std::string KeyOf(const std::string& directory) { return CatalogueKey(directory); }

std::string LiveLockPath(const std::string& directory) { return (fs::path(directory) / kLiveLockFile).string(); }

// True when any process holds a lock on the file. Read from the kernel's lock table, so
// that asking takes no lock: a probe that took the lock, even for a moment, would make a
// writer of another process find the catalogue busy.
bool HeldByAnyone(const std::string& lockFile) {
  struct stat st {};
  if (::stat(lockFile.c_str(), &st) != 0) return false;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream table("/proc/locks");
  // Without the table nobody can be told apart from a live writer: leave the locks alone.
  if (!table) return true;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string field;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; blocked waiters ("->") hold nothing.
    for (int column = 0; column < 6 && fields >> field;) {
      if (field == "->") break;
      if (++column == 6 && field == device) return true;
    }
  }
  return false;
}

}  // namespace

CatalogueSlot* FindSlot(const std::string& directory) {
  SlotTable& table = Table();
  const platform::MutexLock held(table.guard);
  const auto it = table.slots.find(KeyOf(directory));
  return it == table.slots.end() ? nullptr : it->second.get();
}

CatalogueSlot& AcquireSlot(const std::string& directory, bool announce) {
  const std::string key = KeyOf(directory);
  if (CatalogueSlot* found = FindSlot(directory)) return *found;
  auto made = std::make_unique<CatalogueSlot>();
  made->directory = directory;
  made->key = key;
  std::error_code error;
  fs::create_directories(directory, error);
  if (!fs::is_directory(directory, error))
    throw LIndexError(CL_ERR_IO, "Cannot create the catalogue directory " + directory);
  made->liveLock = safefile::FileLock::TryLock(LiveLockPath(directory), safefile::FileLock::Exclusive);
  if (!made->liveLock.locked()) {
    throw LIndexError(LIndexError::kCatalogueBusy,
                      "The catalogue " + directory + " is open for writing in another process");
  }
  // Nobody else holds the catalogue: an engine lock still there belongs to a dead writer.
  if (IndexExists(directory.c_str()) && IndexReader::isLocked(directory.c_str())) {
    if (announce) {
      std::fputs("Index was locked... unlocking it.\n", stdout);
      std::fflush(stdout);
    }
    ClearLocks(directory.c_str());
  }
  SlotTable& table = Table();
  const platform::MutexLock held(table.guard);
  auto& placed = table.slots[key];
  placed = std::move(made);
  return *placed;
}

void DropSlotIfUnused(CatalogueSlot& slot) {
  if (slot.writer || slot.reader || slot.deleters > 0) return;
  SlotTable& table = Table();
  const platform::MutexLock held(table.guard);
  table.slots.erase(slot.key);
}

void ClearDeadLocks(const char* directory) {
  if (!directory || !IndexReader::isLocked(directory) || FindSlot(directory)) return;
  if (!HeldByAnyone(LiveLockPath(directory))) ClearLocks(directory);
}

}  // namespace indexmill
