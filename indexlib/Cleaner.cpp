// LIndexer's cleaner: the documents under a folder, walked one entry at a time, with the
// entries whose files are gone (or that the caller wants gone) deleted.
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"

using namespace indexmill;

// The searcher keeps seeing the catalogue as it was when the cleaner started, so entry
// numbers stay put while entries are deleted.
struct LIndexer::CleanerState {
  std::unique_ptr<Analyzer> analyzer = NewQueryAnalyzer();
  std::wstring queryText;
  SearchRun run;  // declared after the analyzer: hits, query and searcher go first
  int count = 0;

  std::string PathOf(int entry) const { return ToAnsi(run.hits->doc(entry).get(kFieldPath)); }
};

void* LIndexer::InitCleaner(const char* catalogueDirectory, const char* folder) {
  // A second cleaner without a release first would lose the first one's deletions.
  ReleaseCleaner();
  cleaner_ = new CleanerState;
  CleanerState& state = *cleaner_;
  return Translated([&]() -> void* {
    if (IndexExists(catalogueDirectory)) {
      state.queryText = PathPhrase(folder);
      lucene::queryParser::QueryParser parser(kFieldPath, state.analyzer.get());
      std::unique_ptr<Query> query(parser.parse(state.queryText.c_str()));
      if (query) {
        ClearLocks(catalogueDirectory);
        RunSearch(state.run, catalogueDirectory, std::move(query));
        state.count = static_cast<int>(state.run.Length());
      }
    }
    if (state.count == 0 || !IndexExists(catalogueDirectory)) return nullptr;
    ClearLocks(catalogueDirectory);
    cleanerDeleter_ = OpenDeleter(catalogueDirectory);
    return cleanerDeleter_;
  });
}

int LIndexer::GetCleanCount() { return cleaner_ ? cleaner_->count : 0; }

char* LIndexer::GetCleanerFileName(int entry) {
  if (!cleaner_ || entry < 0 || entry >= cleaner_->count) return nullptr;
  return Translated([&] {
    return NewAnsi(cleaner_->run.hits->doc(entry).get(kFieldPath));
  });
}

void LIndexer::Clean(int entry, int force) {
  if (!cleaner_ || entry < 0 || entry >= cleaner_->count) return;
  Translated([&] {
    const std::string path = cleaner_->PathOf(entry);
    if (force != 0 || !FileReadable(path))
      if (cleanerDeleter_) DeleteByPath(*static_cast<IndexReader*>(cleanerDeleter_), path.c_str());
  });
}

// The name belongs to the library whether or not a cleaner is still held.
void LIndexer::DeleteFileName(char* fileName) { delete[] fileName; }

void LIndexer::ReleaseCleaner() {
  if (!cleaner_) return;
  std::unique_ptr<CleanerState> state(cleaner_);
  cleaner_ = nullptr;
  void* deleter = cleanerDeleter_;
  cleanerDeleter_ = nullptr;
  state.reset();
  ReleaseDeleter(deleter);
}
