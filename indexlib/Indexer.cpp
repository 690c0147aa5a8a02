// LIndexer: catalogue writers and deleters, documents from a caller's text, deletion by
// path and by folder, the one-shot cleaner, and the PDF library instance.
#include <cstdio>
#include <cstring>
#include <vector>

#include "indexlib/CatalogueDocument.h"
#include "indexlib/CatalogueSlots.h"
#include "indexlib/DiskSpace.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"
#include "indexlib/WriterHandle.h"
#include "platform/pdf/pdflib.h"

using namespace indexmill;

namespace {

// On the way out of a failed call: the engine's first error is the one that counts.
void ReleaseDeleterQuietly(LIndexer& indexer, void* deleter) {
  try {
    indexer.ReleaseDeleter(deleter);
  } catch (...) {
  }
}

// A deleter is a use of its catalogue's slot: its deletions go to the writer of the process
// when one is open (so that the writer's next commit cannot bring them back), else to the
// slot's reader, shared by every deleter of the catalogue.
struct DeleterHandle {
  CatalogueSlot* slot;
};
CatalogueSlot& SlotOf(void* deleter) { return *static_cast<DeleterHandle*>(deleter)->slot; }

void EnsureDeletionTarget(CatalogueSlot& slot) {
  if (slot.writer || slot.reader) return;
  slot.reader = OpenDeleter(slot.directory.c_str());
  for (const std::string& path : slot.uncommittedDeletions) DeleteByPath(nullptr, slot.reader, path.c_str());
}

// Commits the slot reader's deletions (and closes it when asked).
void CommitSlotReader(CatalogueSlot& slot, bool close) {
  CommitDeleter(slot.reader, close);
  slot.uncommittedDeletions.clear();
}

// Commits the deletions, and with a writer what it added so far.
void CommitDeletions(CatalogueSlot& slot) {
  if (slot.writer) {
    CommitStep(*slot.writer, [&] {
      EnsureRoomForCommit(*slot.writer);
      WriterStep(*slot.writer, [&] { slot.writer->writer->flush(); });
    });
    NoteCommitted(*slot.writer);
  } else if (slot.reader) {
    // A deleter's commit writes deletion files and a segments file: the floor covers them.
    EnsureFreeSpace(slot.directory, 0);
    CommitSlotReader(slot, false);
  }
}

// A release refused for want of room still ends the caller's use; the engine writer stays
// open in its slot with what it added, and the catalogue's next GetWriter takes it up.
void EnsureRoomForWriterRelease(WriterHandle& handle) {
  try {
    EnsureRoomForCommit(handle);
  } catch (...) {
    if (handle.users > 0) --handle.users;
    throw;
  }
}

// The writer's last user has gone: its slot may go too.
void EndWriter(std::unique_ptr<WriterHandle> handle) {
  CatalogueSlot* slot = handle->slot;
  handle.reset();
  if (slot) {
    slot->writer = nullptr;
    DropSlotIfUnused(*slot);
  }
}

// The catalogue's optimisation: commit what was added, then run the merges the engine's
// logarithmic merge policy finds due (merge factor 10: ten segments of one size level
// become one of the next), never a merge of everything into one segment. A commit thus
// rewrites only small segments, whatever the catalogue's size, and the catalogue keeps a
// few segments per size level.
void Optimise(IndexWriter& writer) {
  writer.flush();
  writer.maybeMerge();
}

}  // namespace

LIndexer::LIndexer() : pdfInstance_(-1), cleaner_(nullptr), cleanerDeleter_(nullptr) {}

LIndexer::~LIndexer() {
  if (pdfInstance_ != -1) {
    DPLReleaseLibrary(pdfInstance_);
    DPLLibraryShutDown();
  }
  try {
    ReleaseCleaner();
  } catch (...) {
    // A destructor cannot report; the deleter's pending deletions are lost with it.
  }
}

void LIndexer::EnsurePdfLibrary() {
  if (pdfInstance_ == -1) pdfInstance_ = DPLCreateLibrary();
}

void* LIndexer::GetAnalyzer() { return NewWriterAnalyzer().release(); }

void* LIndexer::GetWriter(const char* catalogueDirectory) {
  const std::string directory = catalogueDirectory ? catalogueDirectory : "";
  std::recursive_mutex& catalogueLock = CatalogueLockOf(CatalogueKey(directory));
  const std::unique_lock<std::recursive_mutex> catalogue(catalogueLock);
  CheckCataloguePath(directory);
  EnsureFreeSpace(directory, 0);
  return Translated([&] {
    CatalogueSlot& slot = AcquireSlot(directory, true);
    if (slot.writer) {
      ++slot.writer->users;
      return static_cast<void*>(slot.writer);
    }
    try {
      // Deletions pending in this process go in first; the writer takes the later ones.
      if (slot.reader) CommitSlotReader(slot, true);
      auto handle = std::make_unique<WriterHandle>();
      handle->directory = directory;
      handle->catalogueLock = &catalogueLock;
      handle->segmentBytes = SegmentBytes(directory);
      handle->analyzer = NewWriterAnalyzer();
      WriterStep(*handle, [] {});
      // Deletions of a reader discarded on a failed write go to the writer.
      for (const std::string& path : slot.uncommittedDeletions)
        WriterStep(*handle, [&] { DeleteThroughWriter(*handle, path.c_str()); });
      slot.uncommittedDeletions.clear();
      handle->slot = &slot;
      slot.writer = handle.get();
      return static_cast<void*>(handle.release());
    } catch (...) {
      DropSlotIfUnused(slot);
      throw;
    }
  });
}

namespace {

// Ends one use of a writer. A writer that other users of the process still share is only
// committed; the last use (or the release of a writer that a refused release left without
// users) closes it, optimising first when asked.
void EndWriterUseOf(void* writer, bool optimise) {
  EnsureRoomForWriterRelease(HandleOf(writer));
  if (HandleOf(writer).users > 1) {
    --HandleOf(writer).users;
    WriterStep(HandleOf(writer), [&] { WriterOf(writer).flush(); });
    NoteCommitted(HandleOf(writer));
    return;
  }
  std::unique_ptr<WriterHandle> handle(static_cast<WriterHandle*>(writer));
  try {
    WriterStep(*handle, [&] {
      if (optimise) Optimise(*handle->writer);
      handle->writer->close();
    });
  } catch (const LIndexError& e) {
    // Refused for want of room or of write access: as a refused release, the writer stays
    // in its slot without users, with its uncommitted steps, for the next GetWriter.
    if (e.Code() == LIndexError::kDiskFull || e.Code() == LIndexError::kCatalogueReadOnly) {
      handle->users = 0;
      static_cast<void>(handle.release());
      throw;
    }
    // Any other failure (an IO error) ends the writer, and with it the steps it kept since
    // its last commit: the caller learns that they did not reach the catalogue.
    const bool lost = e.Code() != LIndexError::kUncommittedLost && HoldsUncommitted(*handle);
    const std::string directory = handle->directory;
    EndWriter(std::move(handle));
    if (lost) throw UncommittedLostError(directory, e.what());
    throw;
  } catch (...) {
    EndWriter(std::move(handle));
    throw;
  }
  EndWriter(std::move(handle));
}

// A use that ends without its commit leaves its additions unconfirmed.
void EndWriterUse(void* writer, bool optimise) {
  if (!writer) return;
  const auto catalogue = LockWriterCatalogue(writer);
  CommitStep(HandleOf(writer), [&] { EndWriterUseOf(writer, optimise); });
}

}  // namespace

void LIndexer::ReleaseWriter(void* writer) { EndWriterUse(writer, true); }

void LIndexer::CloseWriter(void* writer) { EndWriterUse(writer, false); }

void LIndexer::FlushWriter(void* writer) {
  if (!writer) return;
  const auto catalogue = LockWriterCatalogue(writer);
  CommitStep(HandleOf(writer), [&] {
    EnsureRoomForCommit(HandleOf(writer));
    WriterStep(HandleOf(writer), [&] { Optimise(WriterOf(writer)); });
  });
  NoteCommitted(HandleOf(writer));
}

int LIndexer::IndexFromContent(void* writer, const char* filePath, const char* text) {
  EnsurePdfLibrary();
  if (!writer) return 0;
  const auto catalogue = LockWriterCatalogue(writer);
  AddThroughWriter(HandleOf(writer), filePath, {{kFieldContent, ToWide(text)}},
                   std::strlen(text ? text : "") + std::strlen(filePath ? filePath : ""));
  return 1;
}

void* LIndexer::GetDeleter(const char* catalogueDirectory) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return nullptr;
  // As for a writer: a catalogue this process may not write is read-only to it, whoever
  // holds it.
  EnsureWritable(catalogueDirectory);
  return Translated([&] {
    CatalogueSlot& slot = AcquireSlot(catalogueDirectory, false);
    try {
      EnsureDeletionTarget(slot);
    } catch (...) {
      DropSlotIfUnused(slot);
      throw;
    }
    ++slot.deleters;
    return static_cast<void*>(new DeleterHandle{&slot});
  });
}

// A refused commit leaves the deleter open with its deletions, so that the caller can try again.
void LIndexer::ReleaseDeleter(void* deleter) {
  if (!deleter) return;
  const auto catalogue = LockCatalogue(SlotOf(deleter).directory);
  CatalogueSlot& slot = SlotOf(deleter);
  // A commit whose writes failed discarded its reader and kept its deletions: a new reader
  // takes them, so that this release commits them instead of dropping them with the slot.
  if (!slot.writer && !slot.reader && !slot.uncommittedDeletions.empty())
    Translated([&] { EnsureDeletionTarget(slot); });
  if (slot.reader && slot.deleters == 1)
    EnsureFreeSpace(slot.directory, 0);
  else if (slot.writer)
    CommitStep(*slot.writer, [&] { EnsureRoomForCommit(*slot.writer); });
  std::unique_ptr<DeleterHandle> handle(static_cast<DeleterHandle*>(deleter));
  --slot.deleters;
  // The slot goes whatever happens; a commit error still reaches the caller.
  struct End {
    CatalogueSlot& slot;
    ~End() { DropSlotIfUnused(slot); }
  } end{slot};
  try {
    Translated([&] {
      if (slot.writer) {
        CommitStep(*slot.writer, [&] { WriterStep(*slot.writer, [&] { slot.writer->writer->flush(); }); });
        NoteCommitted(*slot.writer);
      } else if (slot.reader) {
        CommitSlotReader(slot, slot.deleters == 0);
      }
    });
  } catch (const LIndexError& e) {
    // Refused for want of room or of write access: the deleter stays open, as for a
    // refused commit, with its deletions kept for the next reader.
    if (e.Code() == LIndexError::kDiskFull || e.Code() == LIndexError::kCatalogueReadOnly) {
      ++slot.deleters;
      static_cast<void>(handle.release());
    }
    throw;
  }
}

void LIndexer::FlushDeleter(void* deleter) {
  if (!deleter) return;
  const auto catalogue = LockCatalogue(SlotOf(deleter).directory);
  Translated([&] { CommitDeletions(SlotOf(deleter)); });
}

void LIndexer::Delete(void* deleter, const char* filePath) {
  if (!deleter) return;
  const auto catalogue = LockCatalogue(SlotOf(deleter).directory);
  Translated([&] {
    CatalogueSlot& slot = SlotOf(deleter);
    EnsureDeletionTarget(slot);
    // A writer may flush its buffer when enough deletions are buffered.
    if (slot.writer) {
      EnsureRoomForAddition(*slot.writer, std::strlen(filePath ? filePath : ""));
      WriterStep(*slot.writer, [&] { DeleteThroughWriter(*slot.writer, filePath); });
    } else {
      DeleteByPath(nullptr, slot.reader, filePath);
      slot.uncommittedDeletions.emplace_back(filePath ? filePath : "");
    }
  });
}

void LIndexer::DeleteDirectory(const char* catalogueDirectory, const char* folder) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return;
  EnsureFreeSpace(catalogueDirectory, 0);
  void* deleter = GetDeleter(catalogueDirectory);
  if (!deleter) return;
  try {
    Translated([&] {
      // Deleted by their exact paths, so that an open writer of the process takes them.
      std::vector<std::string> paths;
      {
        SearchRun run;
        RunSearch(run, catalogueDirectory, FolderQuery(folder));
        for (size_t i = 0; i < run.Length(); ++i) paths.push_back(ToAnsi(run.Stored(i, kFieldPathUnTokenized).c_str()));
      }
      for (const std::string& path : paths) Delete(deleter, path.c_str());
    });
  } catch (...) {
    ReleaseDeleterQuietly(*this, deleter);
    throw;
  }
  ReleaseDeleter(deleter);
}

void LIndexer::Clean(const char* catalogueDirectory, const char* folder) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return;
  EnsureFreeSpace(catalogueDirectory, 0);
  void* deleter = nullptr;
  try {
    Translated([&] {
      ClearDeadLocks(catalogueDirectory);
      SearchRun run;
      RunSearch(run, catalogueDirectory, FolderQuery(folder));
      deleter = GetDeleter(catalogueDirectory);
      for (size_t i = 0; i < run.Length(); ++i) {
        const std::string path = ToAnsi(run.Stored(i, kFieldPathUnTokenized).c_str());
        if (!FileReadable(path)) Delete(deleter, path.c_str());
        // Commit early and then every hundred entries, so that an interrupted cleaning
        // keeps what it did.
        if (i % 100 == 0 && deleter) FlushDeleter(deleter);
      }
    });
  } catch (...) {
    ReleaseDeleterQuietly(*this, deleter);
    throw;
  }
  ReleaseDeleter(deleter);
}

void LIndexer::FlushIndexer() {
  if (pdfInstance_ == -1) return;
  DPLReleaseLibrary(pdfInstance_);
  DPLLibraryShutDown();
  pdfInstance_ = DPLCreateLibrary();
}

void LIndexer::ClearMemory() { _lucene_shutdown(); }

void LIndexer::CancelPdfReading() { DPLCancelAllReading(); }

void LIndexer::ResumePdfReading() { DPLResumeReading(); }
