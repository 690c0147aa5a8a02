// The catalogues this process has open for writing or deleting, and their advisory locks.
#include "indexlib/CatalogueSlots.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace indexmill {

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::unique_ptr<CatalogueSlot>>& Slots() {
  static auto* slots = new std::map<std::string, std::unique_ptr<CatalogueSlot>>;
  return *slots;
}

std::string KeyOf(const std::string& directory) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(directory, error);
  return (error ? fs::path(directory).lexically_normal() : canonical).string();
}

std::string LiveLockPath(const std::string& directory) { return (fs::path(directory) / kLiveLockFile).string(); }

}  // namespace

CatalogueSlot* FindSlot(const std::string& directory) {
  const auto it = Slots().find(KeyOf(directory));
  return it == Slots().end() ? nullptr : it->second.get();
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
  auto& placed = Slots()[key];
  placed = std::move(made);
  return *placed;
}

void DropSlotIfUnused(CatalogueSlot& slot) {
  if (slot.writer || slot.reader || slot.deleters > 0) return;
  Slots().erase(slot.key);
}

void ClearDeadLocks(const char* directory) {
  if (!directory || !IndexReader::isLocked(directory) || FindSlot(directory)) return;
  safefile::FileLock probe = safefile::FileLock::TryLock(LiveLockPath(directory), safefile::FileLock::Exclusive);
  if (probe.locked()) ClearLocks(directory);
}

}  // namespace indexmill
