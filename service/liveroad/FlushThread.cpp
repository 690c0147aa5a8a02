// The flush thread: turns a catalogue's queued file events into catalogue changes; and the drain's
// handling of one event on the indexing thread.
#include "service/liveroad/FlushThread.h"

#include <malloc.h>

#include <set>
#include <string>

#include "common/PXException.h"
#include "common/Tool_FileSystem.h"
#include "indexlib/Indexmill.h"
#include "platform/com.h"
#include "platform/ctime.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "service/ActivityLog.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/MissingCatalogue.h"
#include "service/liveroad/MonitorListener.h"
#include "service/liveroad/Tool_Indexer.h"

std::atomic<int> FlushSettleSeconds{10};
std::atomic<int> FlushSettleSecondsXml{2};

namespace {

using Entry = CDirectoriesWatcher::IndexWriterToRelease;

char* Ansi(const CString& text) { return const_cast<char*>(text.GetString()); }

LONGLONG Now() { return MonotonicSeconds(); }

CString Extension(const FileEventRecord& event) {
  if (event.fileSystem) return event.fileSystem->GetExtension(event.path);
  CTool_FileSystem fileSystem;
  return fileSystem.GetExtension(event.path);
}

bool IsPdf(const FileEventRecord& event) { return Extension(event).CompareNoCase(".PDF") == 0; }

bool Exists(const FileEventRecord& event) {
  CTool_FileSystem local;
  CTool_FileSystem* fileSystem = event.fileSystem ? event.fileSystem : &local;
  return fileSystem->PathExists(event.path) != FALSE;
}

bool Locked(const FileEventRecord& event) {
  CTool_FileSystem local;
  CTool_FileSystem* fileSystem = event.fileSystem ? event.fileSystem : &local;
  return fileSystem->IsFileLocked(event.path) != FALSE;
}

bool Stopping(Entry* entry) { return FlushStopRequested || entry->stop; }

// The folder start is working on this catalogue: its events wait for the drain.
bool CatalogueBusy(const CString& catalogPath) { return LockCatalog(catalogPath, FALSE) == 0; }

// The entry's writer, opened again when a folder start or a failure left it closed.
void* EnsureWriter(Entry* entry) REQUIRES(entry->ConsumerLock()) {
  if (!entry->Indexer()) {
    IndexWriterRegistry::Instance().GetOrCreate(entry->catalogPath, FALSE, entry->catalogPath, nullptr, FALSE, TRUE,
                                                nullptr);
  } else if (!entry->Writer()) {
    IndexWriterRegistry::Instance().ReopenWriter(entry->catalogPath);
  }
  return entry->Writer();
}

bool IsCatalogued(const FileEventRecord& event) {
  if (!event.indexTool) return false;
  return event.indexTool->FileExists(event.path, event.catalogPath, nullptr) != 0;
}

// Commit: close the writer and open a new one. The question is asked once more right before
// the close, however recently the step asked it: the engine ends the process when it commits
// into deleted files, and a document's indexing since the last question may take long.
void Commit(Entry* entry) REQUIRES(entry->ConsumerLock()) {
  if (LetGoIfCatalogueGone(*entry)) return;
  if (entry->Indexer() && entry->Writer()) entry->Indexer()->CloseWriter(entry->TakeWriter());
  IndexWriterRegistry::Instance().ReopenWriter(entry->catalogPath);
}

// The path's documents go through a deleter of their own. One whose release the catalogue
// refused stays open in the index library (and holds the catalogue against other processes):
// the entry keeps it, and the next deletion (its event's retry) releases it first, which
// commits what it kept.
void DeleteOld(Entry* entry, const FileEventRecord& event) REQUIRES(entry->ConsumerLock()) {
  if (LetGoIfCatalogueGone(*entry)) return;  // as Commit: the writer's close commits
  entry->ReleaseKeptDeleter();
  EnsureWriter(entry);
  if (entry->Writer()) entry->Indexer()->CloseWriter(entry->TakeWriter());
  if (void* deleter = entry->Indexer()->GetDeleter(Ansi(event.catalogPath))) entry->DeleteThrough(deleter, event.path);
  IndexWriterRegistry::Instance().ReopenWriter(entry->catalogPath);
}

int IndexPlain(Entry* entry, const FileEventRecord& event) REQUIRES(entry->ConsumerLock()) {
  void* writer = EnsureWriter(entry);
  return entry->Indexer()->Index(writer, Ansi(event.path));
}

void Requeue(Entry* entry, const FileEventRecord& event);

// What IndexByType gives for a document put back in the queue, to be read later: nothing
// was written, nothing is to be reported.
constexpr int kPutBack = -1;

int IndexByType(Entry* entry, const FileEventRecord& event) REQUIRES(entry->ConsumerLock()) {
  // A link or special file put in place since its event: nothing is read, nothing added.
  if (!CTool_Indexer::IsRegularFile(event.path)) return Exists(event) ? 1 : 0;
  if (!IsPdf(event)) return IndexPlain(entry, event);
  void* writer = EnsureWriter(entry);
  CString text;
  switch (CTool_Indexer::ReadPdfText(event.path, event.pdfTool, text)) {
    case CTool_QuickPDFLib::Reading::Read: break;
    // Cut short by the stop: nothing to catalogue and nothing to report.
    case CTool_QuickPDFLib::Reading::Stopped: return 1;
    // The reader cannot run: the document is parked until it is tried again.
    case CTool_QuickPDFLib::Reading::ReaderDown:
      if (!Stopping(entry)) entry->Park(event);
      return kPutBack;
    // Its reader was held up on the clock without spending its processor time: read again later.
    case CTool_QuickPDFLib::Reading::Slow:
      if (!Stopping(entry)) Requeue(entry, event);
      return kPutBack;
  }
  // The catalogue deleted during the reading: nothing is written, and the folder's new start
  // reads the document again.
  if (LetGoIfCatalogueGone(*entry)) return kPutBack;
  // Gone while it was read (removed, or its directory moved away): its removal may already
  // have been handled, so a document added now would stay, without a file or a stamp.
  if (!CTool_Indexer::IsRegularFile(event.path)) return 1;
  int result = entry->Indexer()->IndexFromContent(writer, Ansi(event.path), Ansi(text));
  CTool_Indexer::ReleaseMemoryAfter(text);
  return result;
}

// Documents a folder start left to this thread are committed together, not one by one
// (a scan of a new catalogue is thousands of them): at the commit interval, before any
// other event (whose search must see them), before the start's line, and when the queue
// is empty. Each flush thread serves one catalogue.
thread_local bool t_StartDocumentsToCommit = false;

void CommitStartDocuments(Entry* entry) REQUIRES(entry->ConsumerLock()) {
  if (!t_StartDocumentsToCommit) return;
  t_StartDocumentsToCommit = false;
  Commit(entry);
}

// After a document was added: a file that went in the meantime takes its document with
// it. Its removal event may have come before the document was there to remove.
void DropIfGone(Entry* entry, const FileEventRecord& event) REQUIRES(entry->ConsumerLock()) {
  if (Exists(event)) return;
  CommitStartDocuments(entry);
  if (IsCatalogued(event)) DeleteOld(entry, event);
}

// The report of a document that could not be indexed, with its cause after the fixed text.
CString CannotIndex(const CString& path, const CString& cause) {
  return cause.IsEmpty() ? "Impossible to index file " + path : "Impossible to index file " + path + ": " + cause;
}

void ReportNotIndexed(Entry* entry, const FileEventRecord& event) {
  entry->NotifyListeners(STATUS_WAITING, CannotIndex(event.path, CTool_Indexer::WhyNotIndexed(event.path)));
}

void DebugReport(Entry* entry, int state, const char* text, const CString& path) {
  if (IsDebugAction()) entry->NotifyListeners(state, text + path);
}

void Requeue(Entry* entry, const FileEventRecord& event) {
  entry->PushEvent(event.path, event.action, event.catalogPath, event.indexTool, event.fileSystem, event.pdfTool);
}

// The flush thread handles an event patiently: it looks again at a file that is locked or
// failed to index, and reports what it could not do. The drain (on the indexing thread) is
// quick and quiet: what it cannot do now waits in the queue for the flush thread.
enum class Pace { Patient, Quick };

// A file still held by a writer goes back to the end of the queue, to be tried again after a
// settle time; never dropped (only the flush thread's stop leaves it to the next start's walk).
bool PutBackIfLocked(Entry* entry, const FileEventRecord& event, Pace pace) REQUIRES(entry->ConsumerLock()) {
  if (pace == Pace::Quick) {
    if (!Locked(event)) return false;
    Requeue(entry, event);
    return true;
  }
  bool locked = Locked(event);
  if (locked) {
    Sleep(100);
    locked = Locked(event);
  }
  // Reported once per file while it stays held.
  thread_local std::set<std::string> reportedLocked;
  if (!locked) {
    reportedLocked.erase(event.path.str());
    return false;
  }
  if (!IsPdf(event) && reportedLocked.insert(event.path.str()).second)
    entry->NotifyListeners(STATUS_WAITING, "Impossible file " + event.path + " is locked");
  if (!Stopping(entry)) Requeue(entry, event);
  return true;
}

void IndexAddedOrModified(Entry* entry, const FileEventRecord& event, bool retry, Pace pace, BOOL& changed)
    REQUIRES(entry->ConsumerLock()) {
  if (pace == Pace::Patient) DebugReport(entry, STATUS_DEBUG_INDEX, "index file ", event.path);
  // While the reader program cannot run, a PDF waits out of the queue at the cost of this look.
  if (event.pdfTool && IsPdf(event) && event.pdfTool->ReaderWaits()) {
    if (!Stopping(entry)) entry->Park(event);
    return;
  }
  if (retry || (!event.notCatalogued && IsCatalogued(event))) {
    DeleteOld(entry, event);
    changed = TRUE;
  }
  if (!Exists(event) || PutBackIfLocked(entry, event, pace)) return;
  int result = IndexByType(entry, event);
  if (result == kPutBack) return;
  if (result == 0 && pace == Pace::Patient && !IsPdf(event)) {
    Sleep(50);
    result = IndexPlain(entry, event);
  }
  if (result != 0) {
    changed = TRUE;
    if (event.fromStart)
      t_StartDocumentsToCommit = true;
    else
      Commit(entry);
    DropIfGone(entry, event);
  } else if (pace == Pace::Patient && !Stopping(entry)) {
    // An invoice whose attached PDF the stop cut short is left to the next start, unreported.
    ReportNotIndexed(entry, event);
  }
}

void RemoveDocument(Entry* entry, const FileEventRecord& event, Pace pace, BOOL& changed)
    REQUIRES(entry->ConsumerLock()) {
  if (pace == Pace::Patient) {
    const char* text = event.action == FILE_ACTION_REMOVED ? "remove file " : "remove file (rename old) ";
    DebugReport(entry, STATUS_DEBUG_REMOVE, text, event.path);
  }
  if (IsCatalogued(event)) {
    DeleteOld(entry, event);
    changed = TRUE;
  }
}

void IndexRenamedNew(Entry* entry, const FileEventRecord& event, bool retry, Pace pace, BOOL& changed)
    REQUIRES(entry->ConsumerLock()) {
  if (pace == Pace::Patient) DebugReport(entry, STATUS_DEBUG_INDEX, "index file (rename new) ", event.path);
  if (retry || IsCatalogued(event)) DeleteOld(entry, event);
  int result = IndexByType(entry, event);
  if (result == kPutBack) {
    changed = TRUE;  // the old document went
    Commit(entry);
    return;
  }
  if (pace == Pace::Quick) {
    Commit(entry);
  } else {
    if (result == 0) {
      Sleep(10);
      if (Exists(event)) result = IndexByType(entry, event);
    }
    if (result != 0)
      Commit(entry);
    else if (Exists(event))
      ReportNotIndexed(entry, event);
  }
  DropIfGone(entry, event);
  changed = TRUE;
}

// One event's action, for the flush thread and the drain alike; sets `changed` when the
// catalogue changed. A retry of an event the catalogue refused deletes the path's documents
// first: the refused commit may have left the document with the library, to be written by
// the next one.
void HandleAction(Entry* entry, const FileEventRecord& event, bool retry, Pace pace, BOOL& changed)
    REQUIRES(entry->ConsumerLock()) {
  switch (event.action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_MODIFIED: IndexAddedOrModified(entry, event, retry, pace, changed); return;
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_RENAMED_OLD_NAME: RemoveDocument(entry, event, pace, changed); return;
    case FILE_ACTION_RENAMED_NEW_NAME: IndexRenamedNew(entry, event, retry, pace, changed); return;
    default: return;
  }
}

// The catalogue refused a write (its disk is full, it is read-only, another process holds
// it): the changes stay for the next try; one record per episode, in the error log and in
// the activity log, which the applet shows. Changes since the last commit that the failed
// write lost are caught up by the folder's walk by stamp, as at a start.
void NoteRefused(Entry* entry, const CString& path, const char* function, const LIndexError& cause) {
  if (cause.Code() == LIndexError::kUncommittedLost) RequestCatalogueRestart(entry->catalogPath);
  if (entry->writeRefused.exchange(true)) return;
  const CString text = "Catalogue write refused, changes kept for a retry: " + CString(cause.what());
  PXEXCEPTION::CPXException error(0, 0, __LINE__, "CDirectoriesWatcher", function, text, path, TRUE, FALSE, FALSE);
  if (entry->HasListeners())
    entry->NotifyListeners(STATUS_MESSAGE, ":error: " + text);
  else
    LogMessage(":error: " + text);
}

// The index library's own failures end the event, not the thread; FALSE when the catalogue
// refused the write, the event then staying at the head of the queue.
bool HandleGuarded(Entry* entry, const FileEventRecord& event, BOOL& changed) REQUIRES(entry->ConsumerLock()) {
  CString cause;
  try {
    if (!event.fromStart) CommitStartDocuments(entry);
    HandleAction(entry, event, entry->writeRefused, Pace::Patient, changed);
    entry->writeRefused = false;
    return true;
  } catch (const LIndexError& error) {
    NoteRefused(entry, event.path, "FlushThread", error);
    return false;
  } catch (const std::exception& failure) {
    cause = failure.what();
  } catch (...) {
    // Recorded below, without a cause.
  }
  PXEXCEPTION::CPXException error(0, 0, __LINE__, "CDirectoriesWatcher", "FlushThread", CannotIndex(event.path, cause),
                                  event.path, TRUE, FALSE, FALSE);
  entry->NotifyListeners(STATUS_WAITING, CannotIndex(event.path, cause));
  return true;
}

int SettleSecondsFor(const FileEventRecord& event) {
  // Found by a folder start's walk, which sees a file only once it is there.
  if (event.fromStart) return 0;
  if (event.action != FILE_ACTION_ADDED && event.action != FILE_ACTION_MODIFIED &&
      event.action != FILE_ACTION_RENAMED_NEW_NAME)
    return 0;
  return Extension(event).CompareNoCase(".XML") == 0 ? FlushSettleSecondsXml.load() : FlushSettleSeconds.load();
}

bool SameEvent(const FileEventRecord& a, const FileEventRecord& b) {
  return a.action == b.action && a.queuedAt == b.queuedAt && a.path == b.path;
}

// The entry of the thread's catalogue; none (and an error record) when it has none.
Entry* EntryOfFlushThread(const CString& catalogPath) {
  if (catalogPath.IsEmpty()) {
    // Line 318 belongs to the system's error text for this record: keep the literal.
    PXEXCEPTION::CPXException error(0, 0, 318, "CDirectoriesWatcher", "FlushThread", "No catalogue path found", "",
                                    TRUE, FALSE, FALSE);
    return nullptr;
  }
  // Woken only to be torn down before it ever ran: nothing to do.
  if (FlushStopRequested) return nullptr;
  Entry* entry = IndexWriterRegistry::Instance().Find(catalogPath);
  if (!entry) {
    // Line 327 belongs to the system's error text for this record: keep the literal.
    PXEXCEPTION::CPXException error(0, 0, 327, "CDirectoriesWatcher", "FlushThread", "No IndexWriterToRelease", "",
                                    TRUE, FALSE, FALSE);
  }
  return entry;
}

void OpenWriterAtStart(Entry* entry, const CString& catalogPath) {
  platform::MutexLock working(entry->ConsumerLock());
  if (CatalogueBusy(catalogPath)) return;
  try {
    IndexWriterRegistry::Instance().GetOrCreate(catalogPath, FALSE, catalogPath, nullptr, FALSE, TRUE, nullptr);
  } catch (...) {
    // Nothing is written yet: the first event opens the writer again, and a refusal then
    // keeps that event queued and is recorded.
  }
}

// How a burst of queued events ended.
enum class Burst {
  Done,     // the queue is empty
  Yielded,  // a folder start (or a deleted catalogue's new start) took the queue over
  Refused,  // the catalogue refused a write; the event heads the queue
};

// Handles the event at the head of the queue once its settle time is over.
Burst HandleHeadEvent(Entry* entry, const CString& catalogPath, const FileEventRecord& event, BOOL& changed) {
  const ULONGLONG due = event.queuedAt + static_cast<ULONGLONG>(SettleSecondsFor(event)) * 1000;
  while (GetTickCount64() < due && !CatalogueBusy(catalogPath) && !Stopping(entry)) Sleep(200);
  // A stop does not wait for a document to settle: the next start's walk finds it.
  if (Stopping(entry)) return Burst::Done;
  platform::MutexLock working(entry->ConsumerLock());
  if (CatalogueBusy(catalogPath)) return Burst::Yielded;
  // Deleted while the service runs: the events wait for the folder's new start, whose drain
  // handles them and wakes this thread.
  if (LetGoIfCatalogueGone(*entry)) return Burst::Yielded;
  // A folder start may have drained the queue while this thread settled: handle the event
  // only while it still heads the queue.
  if (SameEvent(entry->PeekEvent(), event)) {
    if (!HandleGuarded(entry, event, changed)) return Burst::Refused;
    entry->PopEvent();
    // The folder start is announced once the documents it left here are in; a reading the
    // service's stop cut short leaves its document out, and the start unannounced.
    const bool stopped = Stopping(entry) || (event.pdfTool && event.pdfTool->IsCancelled());
    if (event.fromStart && !stopped) {
      const std::vector<CString> lines = entry->NoteStartDocumentHandled();
      try {
        if (!lines.empty()) CommitStartDocuments(entry);
      } catch (const LIndexError& error) {
        // The documents stay with the index library, whose next writer takes them up.
        NoteRefused(entry, catalogPath, "FlushThread", error);
      } catch (...) {
        // Any other failure of the commit leaves the documents with the library as well.
      }
      for (const CString& line : lines) entry->NotifyListeners(STATUS_MESSAGE, line);
    }
  }
  return Burst::Done;
}

// A long burst is committed every CommitIntervalSeconds, so that searches see its start.
void CommitIfDue(Entry* entry, const CString& catalogPath, LONGLONG& commitMark) {
  if (Now() - commitMark <= CommitIntervalSeconds) return;
  {
    platform::MutexLock working(entry->ConsumerLock());
    if (!CatalogueBusy(catalogPath)) {
      try {
        t_StartDocumentsToCommit = false;
        Commit(entry);
      } catch (const LIndexError& error) {
        // The documents stay with the index library, whose next writer of the catalogue
        // takes them up (the next commit or the release step).
        NoteRefused(entry, catalogPath, "FlushThread", error);
      } catch (...) {
        // Any other failure of the commit leaves the documents with the library as well.
      }
    }
  }
  commitMark = Now();
}

Burst HandleQueuedEvents(Entry* entry, const CString& catalogPath, BOOL& changed) {
  LONGLONG commitMark = Now();
  FileEventRecord event = entry->PeekEvent();
  // A stop leaves the rest of the queue to the next start's walk.
  while (!event.IsEmpty() && !Stopping(entry)) {
    Burst outcome = HandleHeadEvent(entry, catalogPath, event, changed);
    if (outcome != Burst::Done) return outcome;
    event = entry->PeekEvent();
    if (!event.IsEmpty() && changed) CommitIfDue(entry, catalogPath, commitMark);
  }
  return Burst::Done;
}

// After a burst, the writer is released (a commit with optimisation) and a new one opened
// through the registry, as every writer is. It waits for a folder's stop that holds the writer.
void ReleaseWriterAfterBurst(Entry* entry, const CString& catalogPath) {
  platform::MutexLock working(entry->ConsumerLock());
  entry->HoldWriter(INFINITE);
  if (!CatalogueBusy(catalogPath) && !LetGoIfCatalogueGone(*entry) && entry->indexTool && entry->Writer() &&
      !catalogPath.IsEmpty()) {
    try {
      t_StartDocumentsToCommit = false;
      entry->Indexer()->ReleaseWriter(entry->TakeWriter());
      IndexWriterRegistry::Instance().ReopenWriter(catalogPath);
    } catch (const LIndexError& error) {
      // The documents stay with the index library, whose next writer takes them up; with
      // no writer open, the next event opens one.
      NoteRefused(entry, catalogPath, "FlushThread", error);
    } catch (...) {
      // Any other failure of the release leaves the documents with the library as well.
    }
  }
  entry->LetGoWriter();
}

}  // namespace

UINT FlushThread(CString catalogPath) {
  // The engine's global memory stays until this thread is done with its last writer.
  const CTool_Indexer::EngineUse engine;
  Entry* entry = EntryOfFlushThread(catalogPath);
  if (!entry) return 0;
  OpenWriterAtStart(entry, catalogPath);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (!Stopping(entry)) {
    entry->UnparkWhenDue();
    BOOL changed = FALSE;
    switch (HandleQueuedEvents(entry, catalogPath, changed)) {
      case Burst::Yielded:
        // The folder start drains this queue itself and wakes the thread when it is done.
        entry->SleepUntilWoken();
        continue;
      case Burst::Refused:
        // Tried again after a pause (or at the next event): the queue is kept meanwhile.
        entry->SleepUntilWoken(static_cast<DWORD>(DrainPauseMilliseconds.load()));
        continue;
      case Burst::Done: break;
    }
    if (Stopping(entry)) continue;
    ReleaseWriterAfterBurst(entry, catalogPath);
    if (entry->GetQueueSize() == 0) {
      // The writer's buffers and the documents' texts are freed but stay with the allocator,
      // and a service idles for long stretches between bursts: give them back.
      malloc_trim(0);
      entry->SleepUntilWoken(entry->UnparkWhenDue());  // parked PDFs: until their reader's next try
    } else
      entry->SleepUntilWoken(static_cast<DWORD>(DrainPauseMilliseconds.load()));
  }
  CoUninitialize();
  return 0;
}

BOOL ProcessEventNow(CString path, int action, CString catalogPath, CTool_Indexer* indexTool,
                     CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool, BOOL* refused) {
  if (refused) *refused = FALSE;
  if (action < static_cast<int>(FILE_ACTION_ADDED) || action > static_cast<int>(FILE_ACTION_RENAMED_NEW_NAME))
    return FALSE;
  if (action != FILE_ACTION_ADDED && action != FILE_ACTION_MODIFIED && !indexTool) return FALSE;
  Entry* entry =
      IndexWriterRegistry::Instance().GetOrCreate(catalogPath, TRUE, catalogPath, indexTool, FALSE, TRUE, nullptr);
  if (!entry) return FALSE;
  // Called by the drain, which holds the consumer lock of the very entry found again here.
  entry->ConsumerLock().AssertHeld();
  // A folder's stop holds the writer: the event waits in the queue.
  if (!entry->HoldWriter(1)) {
    entry->PushEvent(path, action, catalogPath, indexTool, fileSystem, pdfTool);
    return FALSE;
  }
  // Deleted since the folder start found it: the event goes, the folder's new start walks it.
  if (LetGoIfCatalogueGone(*entry)) {
    entry->LetGoWriter();
    return FALSE;
  }
  const FileEventRecord event = FileEventRecord::QueuedNow(path, action, catalogPath, indexTool, fileSystem, pdfTool);
  BOOL changed = FALSE;
  try {
    HandleAction(entry, event, entry->writeRefused, Pace::Quick, changed);
    entry->writeRefused = false;
  } catch (const LIndexError& error) {
    entry->PushFront(event);
    NoteRefused(entry, event.path, "ProcessEventNow", error);
    if (refused) *refused = TRUE;
  } catch (...) {
    PXEXCEPTION::CPXException error(0, 0, __LINE__, "CDirectoriesWatcher", "ProcessEventNow",
                                    "Impossible to index file " + path, path, TRUE, FALSE, FALSE);
  }
  entry->LetGoWriter();
  return changed;
}
