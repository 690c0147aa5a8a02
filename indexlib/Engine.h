// Private to the index library: the engine's headers and the helpers every catalogue call shares.
#pragma once

#include <CLucene.h>

#include "indexlib/EngineText.h"
#include "indexlib/Indexmill.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace indexmill {

using lucene::analysis::Analyzer;
using lucene::document::Document;
using lucene::document::Field;
using lucene::index::IndexReader;
using lucene::index::IndexWriter;
using lucene::index::Term;
using lucene::search::Hits;
using lucene::search::IndexSearcher;
using lucene::search::Query;

// Field names of a catalogue document.
inline constexpr const wchar_t* kFieldPathUnTokenized = L"pathUnTokenized";
inline constexpr const wchar_t* kFieldPath = L"path";
inline constexpr const wchar_t* kFieldModificationDate = L"modificationDate";
inline constexpr const wchar_t* kFieldContent = L"content";


// Every engine call of the library runs under the lock of its catalogue, taken at the
// library's edge: the engine's shared directory object of a catalogue races when one
// thread closes it while another opens it, and a reader must see a catalogue either
// before or after a commit. Catalogues share nothing, so a call on one never waits for
// another's commit. Recursive, since public calls use one another; a call holds one
// catalogue's lock at a time.
[[nodiscard]] std::unique_lock<std::recursive_mutex> LockCatalogue(const std::string& directory);
inline std::unique_lock<std::recursive_mutex> LockCatalogue(const char* directory) {
  return LockCatalogue(std::string(directory ? directory : ""));
}
// The directory's canonical form: one name per catalogue, however the caller spells it.
std::string CatalogueKey(const std::string& directory);

struct CatalogueSlot;
class GuardedDirectory;

// Every document is tokenized with this: the standard analyzer without stop words.
std::unique_ptr<Analyzer> NewWriterAnalyzer();
// Every query is parsed with this: the standard analyzer with its English stop words, except
// for the field `path`, which is analysed as it was indexed (without stop words) so that a
// path component such as "in" or "a" stays in a path phrase.
std::unique_ptr<Analyzer> NewQueryAnalyzer();

// True when the directory holds a catalogue (its segments file is present).
bool IndexExists(const char* directory);
// Removes the catalogue's lock when anyone holds it; true when it was held.
bool ClearLocks(const char* directory);

// Path lookups, built as query objects on the exact stored path (`pathUnTokenized`), never
// as text for the query parser: a path names one file or folder byte for byte, whatever
// its length, letter case or punctuation. Catalogues of every age hold that field.
// The documents of exactly this file; null for a null or empty path.
std::unique_ptr<Query> FileQuery(const char* path);
// The documents of a folder and everything below it (and of a file of exactly that path);
// null for a null or empty folder, which yields no query.
std::unique_ptr<Query> FolderQuery(const char* folder);

// The engine joins a catalogue directory and a file name in a buffer of 4,096 bytes.
inline constexpr size_t kMaxCataloguePath = 4000;
bool CataloguePathFits(const char* directory);
// Throws LIndexError(kPathTooLong) for a catalogue directory the engine cannot hold.
void CheckCataloguePath(const std::string& directory);

// A document's tokenized fields: name and text.
using DocumentFields = std::vector<std::pair<const wchar_t*, std::wstring>>;

// A writer's step since its last commit, kept so that a rollback loses none of them: an
// addition (the document's path and fields) or a deletion by path.
struct UncommittedStep {
  std::string path;
  bool deletion = false;
  DocumentFields fields;
};
// Text kept for uncommitted steps at most; beyond it a rollback loses them.
inline constexpr uint64_t kUncommittedBound = 16u << 20;

// A catalogue writer and the analyzer it was created with. Callers of one process that open
// the same catalogue share it: each GetWriter adds a user, each release or close ends one
// (committing), and the last one closes it.
struct WriterHandle {
  std::string directory;
  CatalogueSlot* slot = nullptr;
  int users = 1;
  // The catalogue's segments as last measured, and what was added since the last commit.
  std::vector<uint64_t> segmentBytes;
  uint64_t pendingBytes = 0;
  unsigned additionsSinceMeasure = 0;
  // The steps since the last commit, replayed into the engine writer that follows a
  // rollback; dropped (uncommittedKept false) once they outgrow kUncommittedBound.
  std::vector<UncommittedStep> uncommitted;
  uint64_t uncommittedBytes = 0;
  bool uncommittedKept = true;
  std::unique_ptr<Analyzer> analyzer;
  // The directory the engine writer writes through; a new one with each engine writer.
  std::unique_ptr<GuardedDirectory, void (*)(GuardedDirectory*)> directoryObject{nullptr, nullptr};
  // Null after a rollback until the next step opens the engine writer again.
  std::unique_ptr<IndexWriter> writer;  // declared last: goes before its directory and analyzer
  ~WriterHandle();
};
// Adds a document through the handle's writer, and deletes every document of a path; each
// is kept as an uncommitted step once it went through. Run inside WriterStep.
void AddDocument(WriterHandle& handle, const char* path, DocumentFields fields);
void DeleteThroughWriter(WriterHandle& handle, const char* path);
// Opens the handle's engine writer on the catalogue (created when it holds no index) and
// replays the uncommitted steps a rollback took from the previous one.
void OpenEngineWriter(WriterHandle& handle);
// Discards the engine writer without a commit: the catalogue stays at its last commit, and
// the handle keeps its uncommitted steps for the next engine writer.
void RollBack(WriterHandle& handle);
// The library's error for a step whose writes failed, from the directory's first failure.
LIndexError WriteFailureError(const GuardedDirectory& directory);
bool WriteFailed(const WriterHandle& handle);

// Runs one step of a writer (reopening its engine writer after a rollback). When any of
// the step's writes failed, the writer is rolled back to its last commit and the step
// throws kDiskFull, kCatalogueReadOnly or the engine's IO error; other engine errors
// become LIndexError as with Translated.
template <typename F>
auto WriterStep(WriterHandle& handle, F body) -> decltype(body()) {
  try {
    if (!handle.writer) OpenEngineWriter(handle);
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      if (WriteFailed(handle)) throw CLuceneError(CL_ERR_IO, "write failure in a catalogue", false);
    } else {
      auto result = body();
      if (WriteFailed(handle)) throw CLuceneError(CL_ERR_IO, "write failure in a catalogue", false);
      return result;
    }
  } catch (CLuceneError& e) {
    if (!WriteFailed(handle)) throw LIndexError(e.number(), e.what() ? e.what() : "");
    const LIndexError error = WriteFailureError(*handle.directoryObject);
    RollBack(handle);
    throw error;
  }
}
// Refuse (LIndexError kDiskFull) a writer's step that could fill its file system. Any step
// may flush the engine's buffered documents and set off the merges that segment makes due,
// while the merged segments stay until the commit, so each needs room for what was added
// since the last commit and for those merges; an addition also for its own text.
void EnsureRoomForAddition(WriterHandle& handle, uint64_t textBytes);
void EnsureRoomForCommit(WriterHandle& handle);
// A commit went through: nothing added waits any more, and the segments are measured again.
void NoteCommitted(WriterHandle& handle);
inline WriterHandle& HandleOf(void* writer) { return *static_cast<WriterHandle*>(writer); }
inline IndexWriter& WriterOf(void* handle) { return *static_cast<WriterHandle*>(handle)->writer; }

// Engine readers for deletions, opened on a shared directory object; closing commits.
IndexReader* OpenDeleter(const char* directory);
void CloseDeleter(IndexReader* reader);
// Deletes every document whose exact path term is the path, through the writer when one is
// given, else through the reader (at its next commit).
void DeleteByPath(IndexWriter* writer, IndexReader* reader, const char* path);

// True when the file can be opened for reading.
bool FileReadable(const std::string& path);

// A query's matching documents, numbered in the engine's hit order (best score first, then
// catalogue order), collected in one pass. The engine's own hit list runs the query again
// each time it needs more than it fetched, which made a folder of many documents cost
// many whole searches. The searcher stays open, so entry numbers keep naming the same
// documents while other readers delete them.
struct SearchRun {
  std::unique_ptr<IndexSearcher> searcher;
  std::unique_ptr<Query> query;
  std::vector<int32_t> documents;
  ~SearchRun();
  size_t Length() const { return documents.size(); }
  // The stored value of one field of the entry's document (empty when absent), read
  // without the document's other fields.
  std::wstring Stored(size_t entry, const wchar_t* field) const;
  // The stored values of two fields of the entry's document, read together.
  std::pair<std::wstring, std::wstring> Stored(size_t entry, const wchar_t* first, const wchar_t* second) const;
};
// A searcher on the catalogue's current commit, opened again when a commit under way
// removed a file the engine was about to open.
std::unique_ptr<IndexSearcher> OpenSearcher(const char* directory);
// Opens a searcher on the catalogue and runs the query (which the run takes over).
void RunSearch(SearchRun& run, const char* directory, std::unique_ptr<Query> query);

// Runs `body`, turning the engine's errors into LIndexError at the library's edge.
template <typename F>
auto Translated(F body) -> decltype(body()) {
  try {
    return body();
  } catch (CLuceneError& e) {
    throw LIndexError(e.number(), e.what() ? e.what() : "");
  }
}

}  // namespace indexmill
