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

// The step writes the documents added since the last commit (the new one included) as a
// segment, and the merges that segment makes due.
void EnsureRoomForWriterStep(WriterHandle& handle, uint64_t newBytes) {
  const uint64_t segment = handle.pendingBytes + newBytes;
  EnsureFreeSpace(handle.directory, segment + MergeDueBytes(handle.segmentBytes, segment));
}

void Measure(WriterHandle& handle) {
  handle.segmentBytes = SegmentBytes(handle.directory);
  handle.additionsSinceMeasure = 0;
}

}  // namespace

void EnsureRoomForAddition(WriterHandle& handle, uint64_t textBytes) {
  if (handle.additionsSinceMeasure >= kMeasureEvery) Measure(handle);
  EnsureRoomForWriterStep(handle, textBytes * kTextGrowth);
  handle.pendingBytes += textBytes * kTextGrowth;
  ++handle.additionsSinceMeasure;
}

void EnsureRoomForCommit(WriterHandle& handle) {
  Measure(handle);
  EnsureRoomForWriterStep(handle, 0);
}

int64_t CommitGeneration(const std::string& directory) {
  // Commits are "segments_" and the generation in base 36.
  int64_t newest = -1;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("segments_", 0) != 0 || name.size() == 9) continue;
    errno = 0;
    char* rest = nullptr;
    const long long generation = std::strtoll(name.c_str() + 9, &rest, 36);
    if (errno == 0 && rest && *rest == '\0') newest = std::max<int64_t>(newest, generation);
  }
  return newest;
}

void NoteCommitted(WriterHandle& handle) {
  handle.committedGeneration = CommitGeneration(handle.directory);
  handle.uncommitted.clear();
  handle.uncommittedBytes = 0;
  handle.uncommittedKept = true;
  handle.pendingBytes = 0;
  handle.additionsSinceMeasure = kMeasureEvery;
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

namespace {

void Apply(IndexWriter& writer, const UncommittedStep& step) {
  if (step.deletion) {
    DeleteByPath(&writer, nullptr, step.path.c_str());
    return;
  }
  auto document = NewBaseDocument(step.path.c_str());
  // Text is stored as NFKC, as queries are read: a ligature or a decomposed accent is found
  // as it is typed.
  for (const auto& [name, text] : step.fields) AddTokenized(*document, name, NormalizedText(text));
  writer.addDocument(document.get());
}

// Only a step that went through whole is kept: a failed one is the caller's to try again.
void Keep(WriterHandle& handle, UncommittedStep step) {
  if (!handle.uncommittedKept || WriteFailed(handle)) return;
  uint64_t bytes = step.path.size();
  for (const auto& field : step.fields) bytes += field.second.size() * sizeof(wchar_t);
  handle.uncommittedBytes += bytes;
  if (handle.uncommittedBytes > kUncommittedBound) {
    handle.uncommitted.clear();
    handle.uncommitted.shrink_to_fit();
    handle.uncommittedKept = false;
    return;
  }
  handle.uncommitted.push_back(std::move(step));
}

}  // namespace

void AddDocument(WriterHandle& handle, const char* path, DocumentFields fields) {
  UncommittedStep step{path ? path : "", false, std::move(fields)};
  Apply(*handle.writer, step);
  Keep(handle, std::move(step));
}

void DeleteThroughWriter(WriterHandle& handle, const char* path) {
  UncommittedStep step{path ? path : "", true, {}};
  Apply(*handle.writer, step);
  Keep(handle, std::move(step));
}

void OpenEngineWriter(WriterHandle& handle) {
  handle.writer.reset();
  handle.directoryObject = {_CLNEW GuardedDirectory(handle.directory),
                            [](GuardedDirectory* directory) { _CLDECDELETE(directory); }};
  // Called only while this process holds the catalogue: an engine lock there is stale
  // (a writer rolled back, or one killed).
  ClearLocks(handle.directory.c_str());
  handle.directoryObject->RemovePartialFiles();
  const bool exists = IndexExists(handle.directory.c_str());
  handle.writer = std::make_unique<IndexWriter>(handle.directoryObject.get(), handle.analyzer.get(), !exists);
  handle.writer->setMaxFieldLength(10000);
  handle.committedGeneration = CommitGeneration(handle.directory);
  for (const UncommittedStep& step : handle.uncommitted) Apply(*handle.writer, step);
}

void RollBack(WriterHandle& handle) {
  // The failed directory drops whatever the writer's teardown would write or remove.
  try {
    handle.writer.reset();
  } catch (...) {
  }
  handle.directoryObject.reset();
  ClearLocks(handle.directory.c_str());
  if (!handle.uncommittedKept) handle.pendingBytes = 0;
  Measure(handle);
}

}  // namespace indexmill
