// Catalogue writers: room for each step, uncommitted steps, rollback and replay.
#include "indexlib/WriterHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "indexlib/CatalogueDocument.h"
#include "indexlib/DiskSpace.h"
#include "indexlib/GuardedDirectory.h"
#include "indexlib/TextNormalization.h"

namespace indexmill {

namespace {

// Measuring lists the catalogue's directory: done now and then, estimated in between.
constexpr unsigned kMeasureEvery = 256;

// Additions up to this many, each under kSmallAddition bytes of estimate, share one look at
// the file system (two system calls) while what they need stays within half of the room
// that look found beyond the step's own estimate: the other half is left for whatever
// else fills the disk meanwhile. A large addition, a commit and a measure always look.
constexpr unsigned kAdditionsPerLook = 32;
constexpr uint64_t kSmallAddition = 64u << 10;

// What the step writes: the documents added since the last commit (the new one included)
// as a segment, and the merges that segment makes due.
uint64_t StepBytes(const WriterHandle& handle, uint64_t newBytes) {
  const uint64_t segment = handle.pendingBytes + newBytes;
  return segment + MergeDueBytes(handle.segmentBytes, segment);
}

void EnsureRoomForWriterStep(WriterHandle& handle, uint64_t newBytes) {
  const uint64_t step = StepBytes(handle, newBytes);
  handle.batchRoom = 0;  // a refused look leaves no room to count on
  handle.batchRoom = step + EnsureFreeSpace(handle.directory, step) / 2;
  handle.additionsSinceLook = 0;
}

void Measure(WriterHandle& handle) {
  handle.segmentBytes = SegmentBytes(handle.directory);
  handle.additionsSinceMeasure = 0;
}

}  // namespace

void EnsureRoomForAddition(WriterHandle& handle, uint64_t textBytes) {
  const bool measured = handle.additionsSinceMeasure >= kMeasureEvery;
  if (measured) Measure(handle);
  const uint64_t bytes = textBytes * kTextGrowth;
  if (measured || bytes >= kSmallAddition || handle.additionsSinceLook >= kAdditionsPerLook ||
      StepBytes(handle, bytes) > handle.batchRoom)
    EnsureRoomForWriterStep(handle, bytes);
  else
    ++handle.additionsSinceLook;
  handle.pendingBytes += textBytes * kTextGrowth;
  ++handle.additionsSinceMeasure;
}

void EnsureRoomForCommit(WriterHandle& handle) {
  Measure(handle);
  EnsureRoomForWriterStep(handle, 0);
}

void NoteCommitted(WriterHandle& handle) {
  if (handle.directoryObject) handle.commitsSeen = handle.directoryObject->commits();
  handle.uncommitted.clear();
  handle.uncommittedBytes = 0;
  handle.uncommittedKept = true;
  // What a refused commit left unconfirmed has landed now (or, when a rollback lost it, is
  // reported lost and added again as new).
  ForgetConfirmed(handle.directory, handle.addedPaths);
  handle.addedPaths.clear();
  handle.pendingBytes = 0;
  handle.additionsSinceMeasure = kMeasureEvery;
}

bool EngineCommitted(const WriterHandle& handle) {
  return handle.directoryObject && handle.directoryObject->commits() != handle.commitsSeen;
}

LIndexError RolledBackError(WriterHandle& handle, LIndexError cause) {
  if (handle.uncommittedKept) return cause;
  // What the rollback lost is gone for good: the handle starts afresh from the last commit.
  NoteCommitted(handle);
  return UncommittedLostError(handle.directory, cause.what());
}

bool HoldsUncommitted(const WriterHandle& handle) { return !handle.uncommitted.empty() || !handle.addedPaths.empty(); }

LIndexError UncommittedLostError(const std::string& directory, const std::string& cause) {
  return LIndexError(LIndexError::kUncommittedLost,
                     "Changes since the last commit did not reach the catalogue " + directory + ": " + cause);
}

WriterHandle::~WriterHandle() = default;

bool WriteFailed(const WriterHandle& handle) {
  return handle.directoryObject && handle.directoryObject->failure() != 0;
}

LIndexError WriteFailureError(const GuardedDirectory& directory) {
  switch (directory.failure()) {
    case ENOSPC:
    case EDQUOT: return LIndexError(LIndexError::kDiskFull, directory.failureText());
    case EACCES:
    case EPERM:
    case EROFS: return LIndexError(LIndexError::kCatalogueReadOnly, directory.failureText());
    default: return LIndexError(CL_ERR_IO, directory.failureText());
  }
}

KeptText::KeptText(const std::wstring& text) {
  narrow_ = std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<unsigned long>(c) < 0x100; });
  if (!narrow_) {
    wide_ = text;
    return;
  }
  bytes_.resize(text.size());
  std::transform(text.begin(), text.end(), bytes_.begin(), [](wchar_t c) { return static_cast<char>(c); });
}

std::wstring KeptText::Text() const {
  if (!narrow_) return wide_;
  std::wstring text(bytes_.size(), L'\0');
  std::transform(bytes_.begin(), bytes_.end(), text.begin(), [](char c) { return static_cast<unsigned char>(c); });
  return text;
}

namespace {

void ApplyAddition(IndexWriter& writer, const std::string& path, const DocumentFields& fields, bool replaces) {
  auto document = NewBaseDocument(path.c_str());
  // Text is stored as NFKC, as queries are read: a ligature or a decomposed accent is found
  // as it is typed.
  for (const auto& [name, text] : fields) AddTokenized(*document, name, NormalizedText(text));
  if (replaces)
    ReplaceByPath(writer, path.c_str(), *document);
  else
    writer.addDocument(document.get());
}

void Apply(IndexWriter& writer, const UncommittedStep& step) {
  if (step.deletion) {
    DeleteByPath(&writer, nullptr, step.path.c_str());
    return;
  }
  DocumentFields fields;
  fields.reserve(step.fields.size());
  for (const auto& [name, text] : step.fields) fields.emplace_back(name, text.Text());
  ApplyAddition(writer, step.path, fields, step.replaces);
}

// Only a step that went through whole is kept: a failed one is the caller's to try again.
// The bound counts the text as the engine holds it, four bytes a character.
void Keep(WriterHandle& handle, std::string path, bool deletion, const DocumentFields& fields, bool replaces) {
  if (!handle.uncommittedKept || WriteFailed(handle)) return;
  uint64_t bytes = path.size();
  for (const auto& field : fields) bytes += field.second.size() * sizeof(wchar_t);
  handle.uncommittedBytes += bytes;
  if (handle.uncommittedBytes > kUncommittedBound) {
    handle.uncommitted.clear();
    handle.uncommitted.shrink_to_fit();
    handle.uncommittedKept = false;
    return;
  }
  UncommittedStep step{std::move(path), deletion, {}, replaces};
  step.fields.reserve(fields.size());
  for (const auto& [name, text] : fields) step.fields.emplace_back(name, KeptText(text));
  handle.uncommitted.push_back(std::move(step));
}

// Applies the uncommitted steps to a new engine writer. The engine may commit on its own
// after any of them: the steps up to that one are then committed and no longer kept.
void Replay(WriterHandle& handle) {
  size_t next = 0;
  const auto forgetCommitted = [&] {
    if (!EngineCommitted(handle)) return;
    handle.commitsSeen = handle.directoryObject->commits();
    handle.uncommitted.erase(handle.uncommitted.begin(),
                             handle.uncommitted.begin() + static_cast<std::ptrdiff_t>(next));
    next = 0;
  };
  try {
    while (next < handle.uncommitted.size()) {
      Apply(*handle.writer, handle.uncommitted[next]);
      ++next;
      forgetCommitted();
    }
  } catch (...) {
    // A commit before the failure took the steps so far, this one included.
    ++next;
    forgetCommitted();
    throw;
  }
}

// The engine writer on the catalogue. Called only while this process holds the catalogue,
// so an engine lock there is stale (a writer rolled back, or one killed), and a listing
// sees every commit: a catalogue without a segments file is made afresh (a damaged or
// partly copied one may still hold "segments.gen"). A directory that refuses writes keeps
// a stale lock and refuses a new one, on which the engine waits and fails as if another
// writer held it: that is reported as the refusal it is.
std::unique_ptr<IndexWriter> NewEngineWriter(WriterHandle& handle) {
  const char* directory = handle.directory.c_str();
  for (int attempt = 1;; ++attempt) {
    ClearLocks(directory);
    EnsureWritable(handle.directory);
    try {
      const bool exists = IndexReader::indexExists(directory);
      return std::make_unique<IndexWriter>(handle.directoryObject.get(), handle.analyzer.get(), !exists);
    } catch (CLuceneError&) {
      if (WriteFailed(handle)) throw;
      EnsureWritable(handle.directory);
      // Writable again by now: a lock it kept goes at the next attempt, and the new lock
      // it refused is made then.
      if (attempt == 3) throw;
    }
  }
}

}  // namespace

void AddThroughWriter(WriterHandle& handle, const char* path, DocumentFields fields, uint64_t textBytes) {
  const std::string added = path ? path : "";
  const bool replaces = IsUnconfirmed(handle.directory, added);
  try {
    EnsureRoomForAddition(handle, textBytes);
    WriterStep(handle, [&] {
      ApplyAddition(*handle.writer, added, fields, replaces);
      handle.addedPaths.push_back(added);
      Keep(handle, added, false, fields, replaces);
    });
  } catch (...) {
    if (replaces) NoteRetryRefused(handle.directory, added);
    throw;
  }
  // Only once the step went through: a failed one leaves the path for the caller's retry.
  if (replaces) ForgetUnconfirmed(handle.directory, added);
}

void DeleteThroughWriter(WriterHandle& handle, const char* path) {
  const std::string deleted = path ? path : "";
  DeleteByPath(handle.writer.get(), nullptr, deleted.c_str());
  Keep(handle, deleted, true, {}, false);
}

void OpenEngineWriter(WriterHandle& handle) {
  handle.writer.reset();
  handle.directoryObject = {_CLNEW GuardedDirectory(handle.directory),
                            [](GuardedDirectory* directory) { _CLDECDELETE(directory); }};
  handle.directoryObject->RemovePartialFiles();
  handle.writer = NewEngineWriter(handle);
  handle.writer->setMaxFieldLength(10000);
  handle.commitsSeen = 0;
  Replay(handle);
}

void RollBack(WriterHandle& handle) {
  // The failed directory drops whatever the writer's teardown would write or remove.
  try {
    handle.writer.reset();
  } catch (...) {
  }
  handle.directoryObject.reset();
  // A document cut short by the failure leaves the analyzer's reusable token stream half
  // way through it, and the engine crashes when it takes that stream up again.
  handle.analyzer = NewWriterAnalyzer();
  ClearLocks(handle.directory.c_str());
  if (!handle.uncommittedKept) handle.pendingBytes = 0;
  handle.batchRoom = 0;
  Measure(handle);
}

}  // namespace indexmill
