// A catalogue writer of the library: the engine writer, the directory it writes through,
// the steps since its last commit, and the room each step needs. A step whose writes fail
// rolls the engine writer back to its last commit; the handle replays its uncommitted
// steps into the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "indexlib/Engine.h"
#include "indexlib/UnconfirmedAdditions.h"

namespace indexmill {

class GuardedDirectory;

// A document's tokenized fields: name and text.
using DocumentFields = std::vector<std::pair<const wchar_t*, std::wstring>>;

// A field's text as a replay keeps it: one byte per unit when every unit is below U+0100,
// as nearly all text is, else as the engine holds it. A writer keeps everything added since
// its last commit, a whole start-up scan between two commits: four bytes per character
// cost more in memory first touched than the document's indexing itself.
class KeptText {
 public:
  explicit KeptText(const std::wstring& text);
  std::wstring Text() const;

 private:
  bool narrow_ = true;
  std::string bytes_;
  std::wstring wide_;
};

// A writer's step since its last commit, kept so that a rollback loses none of them: an
// addition (the document's path and fields) or a deletion by path. An addition that
// `replaces` first deletes every document of its path (see UnconfirmedAdditions.h).
struct UncommittedStep {
  std::string path;
  bool deletion = false;
  std::vector<std::pair<const wchar_t*, KeptText>> fields;
  bool replaces = false;
};
// Text kept for uncommitted steps at most; beyond it a rollback loses them.
inline constexpr uint64_t kUncommittedBound = 16u << 20;

// A catalogue writer and the analyzer it was created with. Callers of one process that open
// the same catalogue share it: each GetWriter adds a user, each release or close ends one
// (committing), and the last one closes it.
struct WriterHandle {
  std::string directory;
  CatalogueSlot* slot = nullptr;
  // Its catalogue's lock (LockCatalogue's, found once when the writer was opened).
  std::recursive_mutex* catalogueLock = nullptr;
  int users = 1;
  // The catalogue's segments as last measured, and what was added since the last commit.
  std::vector<uint64_t> segmentBytes;
  uint64_t pendingBytes = 0;
  unsigned additionsSinceMeasure = 0;
  // Room the last look at the file system found for the steps of this batch of additions
  // (see EnsureRoomForAddition), and the additions checked against it since.
  uint64_t batchRoom = 0;
  unsigned additionsSinceLook = 0;
  // The steps since the last commit, replayed into the engine writer that follows a
  // rollback; dropped (uncommittedKept false) once they outgrow kUncommittedBound.
  std::vector<UncommittedStep> uncommitted;
  uint64_t uncommittedBytes = 0;
  bool uncommittedKept = true;
  // The paths added since the last commit, kept even when the steps are not: a refused
  // commit leaves them unconfirmed.
  std::vector<std::string> addedPaths;
  // The commits of the engine writer's directory that the handle has taken into account.
  int commitsSeen = 0;
  std::unique_ptr<Analyzer> analyzer;
  // The directory the engine writer writes through; a new one with each engine writer.
  std::unique_ptr<GuardedDirectory, void (*)(GuardedDirectory*)> directoryObject{nullptr, nullptr};
  // Null after a rollback until the next step opens the engine writer again.
  std::unique_ptr<IndexWriter> writer;  // declared last: goes before its directory and analyzer
  ~WriterHandle();
};
// Deletes every document of a path through the handle's writer; kept as an uncommitted
// step once it went through. Run inside WriterStep.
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

// A commit went through: nothing added waits any more, and the segments are measured again.
void NoteCommitted(WriterHandle& handle);
// True when the engine writer committed since the handle last looked (it commits on its own
// when its buffer fills, after taking in the step's document or deletion).
bool EngineCommitted(const WriterHandle& handle);
// The error of a step whose writes failed, after the rollback: the steps since the last
// commit were lost with it when they outgrew kUncommittedBound (kUncommittedLost).
LIndexError RolledBackError(WriterHandle& handle, LIndexError cause);
// True while the handle holds steps since its last commit: a writer that ends so loses them.
bool HoldsUncommitted(const WriterHandle& handle);
// The error that reports the loss of the steps since the last commit, and its cause.
LIndexError UncommittedLostError(const std::string& directory, const std::string& cause);

// Runs one step of a writer (reopening its engine writer after a rollback). When any of
// the step's writes failed, the writer is rolled back to its last commit and the step
// throws kDiskFull, kCatalogueReadOnly or the engine's IO error (kUncommittedLost when the
// rollback lost earlier steps); other engine errors become LIndexError as with Translated.
// When the engine committed on its own during the step, after taking the step's document
// or deletion in, the step and every one before it are committed; after a failure the step
// then counts as done (the writer is still rolled back, and its next step opens a new one).
template <typename F>
void WriterStep(WriterHandle& handle, F body) {
  bool began = false;
  try {
    if (!handle.writer) OpenEngineWriter(handle);
    began = true;
    body();
    if (WriteFailed(handle)) throw CLuceneError(CL_ERR_IO, "write failure in a catalogue", false);
    if (EngineCommitted(handle)) NoteCommitted(handle);
  } catch (CLuceneError& e) {
    const bool committed = began && EngineCommitted(handle);
    if (!WriteFailed(handle)) {
      if (committed) NoteCommitted(handle);
      throw LIndexError(e.number(), e.what() ? e.what() : "");
    }
    const LIndexError error = WriteFailureError(*handle.directoryObject);
    RollBack(handle);
    if (committed) {
      NoteCommitted(handle);
      return;
    }
    throw RolledBackError(handle, error);
  }
}
// Adds a document as one writer step, after the room check of its text; an addition whose
// commit was refused before (see UnconfirmedAdditions.h) replaces the documents of its path.
void AddThroughWriter(WriterHandle& handle, const char* path, DocumentFields fields, uint64_t textBytes);

// Runs a commit of the writer (a release, close, flush, or a deleter's commit through it).
// When it fails, the additions since the last commit may still land with a later commit,
// while their caller was told that this one failed: their paths become unconfirmed.
template <typename F>
void CommitStep(WriterHandle& handle, F body) {
  // Copied: a failed release may end the handle.
  const std::string directory = handle.directory;
  const std::vector<std::string> added = handle.addedPaths;
  try {
    body();
  } catch (...) {
    NoteUnconfirmed(directory, added);
    throw;
  }
}

// Refuse (LIndexError kDiskFull) a writer's step that could fill its file system. Any step
// may flush the engine's buffered documents and set off the merges that segment makes due,
// while the merged segments stay until the commit, so each needs room for what was added
// since the last commit and for those merges; an addition also for its own text.
void EnsureRoomForAddition(WriterHandle& handle, uint64_t textBytes);
void EnsureRoomForCommit(WriterHandle& handle);
inline WriterHandle& HandleOf(void* writer) { return *static_cast<WriterHandle*>(writer); }
// The lock of the writer's catalogue, as LockCatalogue takes it.
[[nodiscard]] inline std::unique_lock<std::recursive_mutex> LockWriterCatalogue(void* writer) {
  WriterHandle& handle = HandleOf(writer);
  if (!handle.catalogueLock) return LockCatalogue(handle.directory);
  return std::unique_lock<std::recursive_mutex>(*handle.catalogueLock);
}
inline IndexWriter& WriterOf(void* handle) { return *static_cast<WriterHandle*>(handle)->writer; }

}  // namespace indexmill
