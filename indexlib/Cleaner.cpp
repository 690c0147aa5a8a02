// LIndexer's cleaner: the documents under a folder, walked one entry at a time, with the
// entries whose files are gone (or that the caller wants gone) deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indexlib/CatalogueSlots.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"

using namespace indexmill;

namespace {

// Whether the cleaning keeps an entry: its file can be opened for reading. Asked of the
// kernel without opening it, with the rights an open would have.
bool StillReadable(int directory, const char* name) { return ::faccessat(directory, name, R_OK, AT_EACCESS) == 0; }

// The directories of a folder's entries, each opened once while its entries are checked,
// so that the kernel resolves a file's name in it, not its whole path, entry by entry.
// Entries come in catalogue order, a directory's together mostly. When the cleaning leaves a
// directory, its path must still lead to the directory that was checked: if it was renamed
// or replaced meanwhile, the entries it kept are checked again by their whole paths.
class DirectoryChecks {
 public:
  DirectoryChecks() = default;
  DirectoryChecks(const DirectoryChecks&) = delete;
  DirectoryChecks& operator=(const DirectoryChecks&) = delete;
  ~DirectoryChecks() { Close(); }

  // Whether the entry's file is readable; a kept entry is remembered for the directory's end.
  // `recheck` is given the entries to look at again by path when a directory is left. The
  // path's characters end with a zero.
  template <class Recheck>
  bool Readable(int entry, std::string_view path, Recheck recheck) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return StillReadable(AT_FDCWD, path.data());
    const std::string_view directory(path.data(), slash + 1);
    if (fd_ < 0 || directory != directory_) {
      Leave(recheck);
      Enter(std::string(directory));
    }
    if (fd_ < 0) return StillReadable(AT_FDCWD, path.data());
    if (!StillReadable(fd_, path.data() + slash + 1)) return false;
    kept_.push_back(entry);
    return true;
  }

  // Ends the directory being checked (see above).
  template <class Recheck>
  void Leave(Recheck recheck) {
    if (fd_ < 0) return;
    struct stat now {};
    const bool same =
        ::stat(directory_.c_str(), &now) == 0 && now.st_dev == identity_.st_dev && now.st_ino == identity_.st_ino;
    std::vector<int> kept;
    kept.swap(kept_);
    Close();
    if (!same) recheck(kept);
  }

 private:
  void Enter(std::string directory) {
    directory_ = std::move(directory);
    fd_ = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && ::fstat(fd_, &identity_) != 0) Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    kept_.clear();
  }

  std::string directory_;  // with its final separator
  int fd_ = -1;
  struct stat identity_ {};
  std::vector<int> kept_;  // entries kept by a check in the open directory
};

}  // namespace

// The cleaner takes the folder's entries as the catalogue holds them when it starts: each
// document's exact path, from the catalogue's path terms (no stored document is read), in
// catalogue order. Entry numbers stay put while entries are deleted. A caller asks each
// entry's name and then cleans it; the catalogue's lock is found once.
struct LIndexer::CleanerState {
  std::string directory;
  std::recursive_mutex* lock = nullptr;  // the catalogue's, which lives as long as the process
  // The entries' paths, each ended by a zero, one after the other: one block for the
  // folder's documents, not an allocation each.
  std::string paths;
  std::vector<size_t> starts;  // by entry
  int count = 0;
  DirectoryChecks checks;

  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(*lock); }
  std::string_view PathOf(int entry) const {
    const size_t start = starts[static_cast<size_t>(entry)];
    return std::string_view(paths.c_str() + start);
  }
  // Entries a directory check kept whose directory moved before the cleaning left it: each
  // checked by its whole path.
  void RecheckByPath(LIndexer& indexer, void* deleter, const std::vector<int>& entries) {
    for (const int entry : entries) {
      const char* path = PathOf(entry).data();
      if (!StillReadable(AT_FDCWD, path)) indexer.Delete(deleter, path);
    }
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
    if (!IndexExists(catalogueDirectory) || !folder || !*folder) return;
    ClearDeadLocks(catalogueDirectory);
    const auto searcher = OpenSearcher(catalogueDirectory);
    std::vector<std::pair<int32_t, size_t>> entries;  // document, start of its path
    try {
      VisitStoredPathsUnder(*searcher->getReader(), folder, [&](int32_t document, const wchar_t* path) {
        entries.emplace_back(document, state.paths.size());
        state.paths += ToAnsi(path);
        state.paths += '\0';
      });
    } catch (...) {
      searcher->close();
      throw;
    }
    searcher->close();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    state.starts.reserve(entries.size());
    for (const auto& entry : entries) state.starts.push_back(entry.second);
    state.count = static_cast<int>(state.starts.size());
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
  const std::string_view path = cleaner_->PathOf(entry);
  char* name = new char[path.size() + 1];
  std::copy(path.data(), path.data() + path.size() + 1, name);  // with its ending zero
  return name;
}

void LIndexer::Clean(int entry, int force) {
  if (!cleaner_) return;
  const auto catalogue = cleaner_->Lock();
  if (entry < 0 || entry >= cleaner_->count) return;
  const std::string_view path = cleaner_->PathOf(entry);
  if (force != 0) {
    Delete(cleanerDeleter_, path.data());
    return;
  }
  const auto recheck = [&](const std::vector<int>& kept) { cleaner_->RecheckByPath(*this, cleanerDeleter_, kept); };
  if (!cleaner_->checks.Readable(entry, path, recheck)) Delete(cleanerDeleter_, path.data());
}

// The name belongs to the library whether or not a cleaner is still held.
void LIndexer::DeleteFileName(char* fileName) { delete[] fileName; }

void LIndexer::ReleaseCleaner() {
  if (!cleaner_) return;
  const auto catalogue = cleaner_->Lock();
  // The last directory checked is left as any other, its deletions kept with the rest.
  cleaner_->checks.Leave([&](const std::vector<int>& kept) { cleaner_->RecheckByPath(*this, cleanerDeleter_, kept); });
  std::unique_ptr<CleanerState> state(cleaner_);
  cleaner_ = nullptr;
  void* deleter = cleanerDeleter_;
  cleanerDeleter_ = nullptr;
  state.reset();
  ReleaseDeleter(deleter);
}
