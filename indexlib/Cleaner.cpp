// LIndexer's cleaner: the documents under a folder, walked one entry at a time, with the
// entries whose files are gone (or that the caller wants gone) deleted.
#include "indexlib/CatalogueSlots.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"

using namespace indexmill;

// The searcher keeps seeing the catalogue as it was when the cleaner started, so entry
// numbers stay put while entries are deleted.
struct LIndexer::CleanerState {
  std::string directory;
  SearchRun run;
  int count = 0;

  std::string PathOf(int entry) const { return ToAnsi(run.Stored(entry, kFieldPath).c_str()); }
};

void* LIndexer::InitCleaner(const char* catalogueDirectory, const char* folder) {
  // A second cleaner without a release first would lose the first one's deletions.
  ReleaseCleaner();
  const auto catalogue = LockCatalogue(catalogueDirectory);
  cleaner_ = new CleanerState;
  CleanerState& state = *cleaner_;
  state.directory = catalogueDirectory ? catalogueDirectory : "";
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
  const auto catalogue = LockCatalogue(cleaner_->directory);
  if (entry < 0 || entry >= cleaner_->count) return nullptr;
  return Translated([&] { return NewAnsi(cleaner_->run.Stored(entry, kFieldPath).c_str()); });
}

void LIndexer::Clean(int entry, int force) {
  if (!cleaner_) return;
  const auto catalogue = LockCatalogue(cleaner_->directory);
  if (entry < 0 || entry >= cleaner_->count) return;
  const std::string path = Translated([&] { return cleaner_->PathOf(entry); });
  if (force != 0 || !FileReadable(path)) Delete(cleanerDeleter_, path.c_str());
}

// The name belongs to the library whether or not a cleaner is still held.
void LIndexer::DeleteFileName(char* fileName) { delete[] fileName; }

void LIndexer::ReleaseCleaner() {
  if (!cleaner_) return;
  const auto catalogue = LockCatalogue(cleaner_->directory);
  std::unique_ptr<CleanerState> state(cleaner_);
  cleaner_ = nullptr;
  void* deleter = cleanerDeleter_;
  cleanerDeleter_ = nullptr;
  state.reset();
  ReleaseDeleter(deleter);
}
