// LIndexer's cleaner: the documents under a folder, walked one entry at a time, with the
// entries whose files are gone (or that the caller wants gone) deleted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "indexlib/CatalogueSlots.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"

using namespace indexmill;

namespace {

// Whether the cleaning keeps an entry: its file can be opened for reading. Asked of the
// kernel without opening it, with the rights an open would have (one call per document of
// the folder, not an open and a close).
bool StillReadable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

}  // namespace

// The searcher keeps seeing the catalogue as it was when the cleaner started, so entry
// numbers stay put while entries are deleted. A caller asks each entry's name and then
// cleans it: the catalogue's lock is found once, and the last name read is kept, so that
// one entry costs one stored-document read.
struct LIndexer::CleanerState {
  std::string directory;
  std::recursive_mutex* lock = nullptr;  // the catalogue's, which lives as long as the process
  SearchRun run;
  int count = 0;
  int lastEntry = -1;
  std::string lastPath;

  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(*lock); }
  const std::string& PathOf(int entry) {
    if (entry != lastEntry) {
      lastPath = ToAnsi(run.Stored(entry, kFieldPath).c_str());
      lastEntry = entry;
    }
    return lastPath;
  }
};

void* LIndexer::InitCleaner(const char* catalogueDirectory, const char* folder) {
  // A second cleaner without a release first would lose the first one's deletions.
  ReleaseCleaner();
  auto catalogue = LockCatalogue(catalogueDirectory);
  cleaner_ = new CleanerState;
  CleanerState& state = *cleaner_;
  state.directory = catalogueDirectory ? catalogueDirectory : "";
  state.lock = catalogue.mutex();
  Translated([&] {
    if (!IndexExists(catalogueDirectory)) return;
    auto query = FolderQuery(folder);
    if (!query) return;
    ClearDeadLocks(catalogueDirectory);
    RunSearch(state.run, catalogueDirectory, std::move(query));
    state.count = static_cast<int>(state.run.Length());
  });
  if (state.count == 0) return nullptr;
  cleanerDeleter_ = GetDeleter(catalogueDirectory);
  return cleanerDeleter_;
}

int LIndexer::GetCleanCount() { return cleaner_ ? cleaner_->count : 0; }

char* LIndexer::GetCleanerFileName(int entry) {
  if (!cleaner_) return nullptr;
  const auto catalogue = cleaner_->Lock();
  if (entry < 0 || entry >= cleaner_->count) return nullptr;
  const std::string& path = Translated([&]() -> const std::string& { return cleaner_->PathOf(entry); });
  char* name = new char[path.size() + 1];
  std::copy(path.c_str(), path.c_str() + path.size() + 1, name);
  return name;
}

void LIndexer::Clean(int entry, int force) {
  if (!cleaner_) return;
  const auto catalogue = cleaner_->Lock();
  if (entry < 0 || entry >= cleaner_->count) return;
  const std::string& path = Translated([&]() -> const std::string& { return cleaner_->PathOf(entry); });
  if (force != 0 || !StillReadable(path)) Delete(cleanerDeleter_, path.c_str());
}

// The name belongs to the library whether or not a cleaner is still held.
void LIndexer::DeleteFileName(char* fileName) { delete[] fileName; }

void LIndexer::ReleaseCleaner() {
  if (!cleaner_) return;
  const auto catalogue = cleaner_->Lock();
  std::unique_ptr<CleanerState> state(cleaner_);
  cleaner_ = nullptr;
  void* deleter = cleanerDeleter_;
  cleanerDeleter_ = nullptr;
  state.reset();
  ReleaseDeleter(deleter);
}
