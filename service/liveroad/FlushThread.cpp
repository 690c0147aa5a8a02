// The flush thread: turns a catalogue's queued file events into catalogue changes; and the drain's
// handling of one event on the indexing thread.
#include "service/liveroad/FlushThread.h"

#include <set>
#include <string>

#include "common/PXException.h"
#include "common/Tool_FileSystem.h"
#include "indexlib/Indexmill.h"
#include "platform/com.h"
#include "service/ActivityLog.h"
#include "service/liveroad/EngineLock.h"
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

LONGLONG Now() { return CTime::GetCurrentTime().GetTime(); }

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

// A catalogue deleted under the entry: its writer is closed without a commit of its own (it
// holds nothing: every document is committed at once) and the folder is to be started again.
bool LetGoIfCatalogueGone(Entry* entry) {
  if (!CatalogueWasDeleted(entry->catalogPath)) return false;
  CloseWriterOfMissingCatalogue(*entry);
  RequestCatalogueRestart(entry->catalogPath);
  return true;
}

// The entry's writer, opened again when a folder start or a failure left it closed.
void* EnsureWriter(Entry* entry) {
  if (!entry->indexer) {
    IndexWriterRegistry::Instance().GetOrCreate(entry->catalogPath, FALSE, entry->catalogPath, nullptr,
                                                FALSE, TRUE, nullptr);
  } else if (!entry->writer) {
    IndexWriterRegistry::Instance().ReopenWriter(entry->catalogPath);
  }
  return entry->writer;
}

bool IsCatalogued(const FileEventRecord& event) {
  if (!event.indexTool) return false;
  return event.indexTool->FileExists(event.path, event.catalogPath, nullptr) != 0;
}

// Commit: close the writer and open a new one.
void Commit(Entry* entry) {
  if (LetGoIfCatalogueGone(entry)) return;
  if (entry->indexer && entry->writer) {
    void* writer = entry->writer;
    entry->writer = nullptr;
    EngineCall([&] { entry->indexer->CloseWriter(writer); });
  }
  IndexWriterRegistry::Instance().ReopenWriter(entry->catalogPath);
}

void DeleteOld(Entry* entry, const FileEventRecord& event) {
  if (LetGoIfCatalogueGone(entry)) return;
  EnsureWriter(entry);
  if (entry->writer) {
    void* writer = entry->writer;
    entry->writer = nullptr;
    EngineCall([&] { entry->indexer->CloseWriter(writer); });
  }
  EngineCall([&] {
    void* deleter = entry->indexer->GetDeleter(Ansi(event.catalogPath));
    if (!deleter) return;
    entry->indexer->Delete(deleter, Ansi(event.path));
    entry->indexer->ReleaseDeleter(deleter);
  });
  IndexWriterRegistry::Instance().ReopenWriter(entry->catalogPath);
}

int IndexByType(Entry* entry, const FileEventRecord& event) {
  // A link or special file put in place since its event: nothing is read, nothing added.
  if (!CTool_Indexer::IsRegularFile(event.path)) return Exists(event) ? 1 : 0;
  void* writer = EnsureWriter(entry);
  if (IsPdf(event)) {
    CString text = CTool_Indexer::ReadPdfText(event.path, event.pdfTool);
    int result = EngineCall([&] { return entry->indexer->IndexFromContent(writer, Ansi(event.path), Ansi(text)); });
    CTool_Indexer::ReleaseMemoryAfter(text);
    return result;
  }
  return EngineCall([&] { return entry->indexer->Index(writer, Ansi(event.path)); });
}

// The report of a document that could not be indexed, with its cause after the fixed text.
CString CannotIndex(const CString& path, const CString& cause) {
  return cause.IsEmpty() ? "Impossible to index file " + path : "Impossible to index file " + path + ": " + cause;
}

void DebugReport(Entry* entry, int state, const char* text, const CString& path) {
  if (IsDebugAction()) entry->NotifyListeners(state, text + path);
}

// One event on the flush thread; sets `changed` when the catalogue changed. A retry of an
// event the catalogue refused deletes the path's documents first: the refused commit may
// have left the document with the library, to be written by the next one.
void HandleOnFlushThread(Entry* entry, const FileEventRecord& event, BOOL& changed, bool retry) {
  switch (event.action) {
    case 1:
    case 3: {
      DebugReport(entry, STATUS_DEBUG_INDEX, "index file ", event.path);
      if (retry || IsCatalogued(event)) {
        DeleteOld(entry, event);
        changed = TRUE;
      }
      if (!Exists(event)) return;
      bool locked = Locked(event);
      if (locked) {
        Sleep(100);
        locked = Locked(event);
      }
      // Reported once per file while it stays held.
      thread_local std::set<std::string> reportedLocked;
      if (locked) {
        // Still held by a writer: tried again after a settle time, never dropped (only a stop
        // leaves it to the next start's walk).
        if (!IsPdf(event) && reportedLocked.insert(event.path.str()).second)
          entry->NotifyListeners(STATUS_WAITING, "Impossible file " + event.path + " is locked");
        if (!Stopping(entry))
          entry->PushEvent(event.path, event.action, event.catalogPath, event.indexTool, event.fileSystem,
                           event.pdfTool);
        return;
      }
      reportedLocked.erase(event.path.str());
      int result = IndexByType(entry, event);
      if (result == 0 && !IsPdf(event)) {
        Sleep(50);
        void* writer = EnsureWriter(entry);
        result = EngineCall([&] { return entry->indexer->Index(writer, Ansi(event.path)); });
      }
      if (result != 0) {
        changed = TRUE;
        Commit(entry);
      } else {
        entry->NotifyListeners(STATUS_WAITING, CannotIndex(event.path, CTool_Indexer::WhyNotIndexed(event.path)));
      }
      return;
    }
    case 2:
    case 4:
      DebugReport(entry, STATUS_DEBUG_REMOVE, event.action == 2 ? "remove file " : "remove file (rename old) ", event.path);
      if (IsCatalogued(event)) {
        DeleteOld(entry, event);
        changed = TRUE;
      }
      return;
    case 5: {
      DebugReport(entry, STATUS_DEBUG_INDEX, "index file (rename new) ", event.path);
      if (retry || IsCatalogued(event)) DeleteOld(entry, event);
      int result = IndexByType(entry, event);
      if (result == 0) {
        Sleep(10);
        if (Exists(event)) result = IndexByType(entry, event);
      }
      if (result != 0) Commit(entry);
      else if (Exists(event))
        entry->NotifyListeners(STATUS_WAITING, CannotIndex(event.path, CTool_Indexer::WhyNotIndexed(event.path)));
      changed = TRUE;
      return;
    }
    default:
      return;
  }
}

// The catalogue refused a write (its disk is full, or another process holds it): the
// event stays queued for the next try; one error-log record per episode.
void NoteRefused(Entry* entry, const FileEventRecord& event, const char* function, const char* cause) {
  if (entry->writeRefused.exchange(true)) return;
  PXEXCEPTION::CPXException error(0, 0, __LINE__, "CDirectoriesWatcher", function,
                                  "Catalogue write refused, changes kept for a retry: " + CString(cause),
                                  event.path, TRUE, FALSE, FALSE);
}

// The index library's own failures end the event, not the thread; FALSE when the catalogue
// refused the write, the event then staying at the head of the queue.
bool HandleGuarded(Entry* entry, const FileEventRecord& event, BOOL& changed) {
  CString cause;
  try {
    HandleOnFlushThread(entry, event, changed, entry->writeRefused);
    entry->writeRefused = false;
    return true;
  } catch (const LIndexError& error) {
    NoteRefused(entry, event, "FlushThread", error.what());
    return false;
  } catch (const std::exception& failure) {
    cause = failure.what();
  } catch (...) {
  }
  PXEXCEPTION::CPXException error(0, 0, __LINE__, "CDirectoriesWatcher", "FlushThread",
                                  CannotIndex(event.path, cause), event.path, TRUE, FALSE, FALSE);
  entry->NotifyListeners(STATUS_WAITING, CannotIndex(event.path, cause));
  return true;
}

int SettleSecondsFor(const FileEventRecord& event) {
  if (event.action != 1 && event.action != 3 && event.action != 5) return 0;
  return Extension(event).CompareNoCase(".XML") == 0 ? FlushSettleSecondsXml.load() : FlushSettleSeconds.load();
}

bool SameEvent(const FileEventRecord& a, const FileEventRecord& b) {
  return a.action == b.action && a.time.GetTime() == b.time.GetTime() && a.path == b.path;
}

}  // namespace

UINT FlushThread(CString catalogPath) {
  if (catalogPath.IsEmpty()) {
    // Line 318 belongs to the system's error text for this record: keep the literal.
    PXEXCEPTION::CPXException error(0, 0, 318, "CDirectoriesWatcher", "FlushThread", "No catalogue path found", "",
                                    TRUE, FALSE, FALSE);
    return 0;
  }
  // Woken only to be torn down before it ever ran: nothing to do.
  if (FlushStopRequested) return 0;
  Entry* entry = IndexWriterRegistry::Instance().Find(catalogPath);
  if (!entry) {
    // Line 327 belongs to the system's error text for this record: keep the literal.
    PXEXCEPTION::CPXException error(0, 0, 327, "CDirectoriesWatcher", "FlushThread", "No IndexWriterToRelease", "",
                                    TRUE, FALSE, FALSE);
    return 0;
  }
  {
    std::lock_guard<std::mutex> working(entry->consumer);
    if (!CatalogueBusy(catalogPath)) {
      try {
        IndexWriterRegistry::Instance().GetOrCreate(catalogPath, FALSE, catalogPath, nullptr, FALSE, TRUE, nullptr);
      } catch (...) {
      }
    }
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (!Stopping(entry)) {
    BOOL changed = FALSE;
    bool yielded = false;
    bool refused = false;
    LONGLONG commitMark = Now();
    FileEventRecord event = entry->PeekEvent();
    while (!event.IsEmpty()) {
      LONGLONG due = event.time.GetTime() + SettleSecondsFor(event);
      while (Now() < due && !CatalogueBusy(catalogPath)) Sleep(200);
      {
        std::lock_guard<std::mutex> working(entry->consumer);
        if (CatalogueBusy(catalogPath)) {
          yielded = true;
          break;
        }
        // Deleted while the service runs: the events wait for the folder's new start,
        // whose drain handles them and wakes this thread.
        if (LetGoIfCatalogueGone(entry)) {
          yielded = true;
          break;
        }
        // A folder start may have drained the queue while this thread settled: handle the
        // event only while it still heads the queue.
        if (SameEvent(entry->PeekEvent(), event)) {
          if (!HandleGuarded(entry, event, changed)) {
            refused = true;
            break;
          }
          entry->PopEvent();
        }
      }
      event = entry->PeekEvent();
      if (!event.IsEmpty() && changed && Now() - commitMark > CommitIntervalSeconds) {
        std::lock_guard<std::mutex> working(entry->consumer);
        if (!CatalogueBusy(catalogPath)) {
          try {
            Commit(entry);
          } catch (...) {
          }
        }
        commitMark = Now();
      }
    }
    if (yielded) {
      // The folder start drains this queue itself and wakes the thread when it is done.
      entry->SleepUntilWoken();
      continue;
    }
    if (refused) {
      // Tried again after a pause (or at the next event): the queue is kept meanwhile.
      entry->SleepUntilWoken(static_cast<DWORD>(DrainPauseMilliseconds.load()));
      continue;
    }
    if (Stopping(entry)) continue;
    {
      std::lock_guard<std::mutex> working(entry->consumer);
      while (!entry->writerMutex.Lock(1)) {
      }
      if (!CatalogueBusy(catalogPath) && !LetGoIfCatalogueGone(entry) && entry->indexTool && entry->writer &&
          !catalogPath.IsEmpty()) {
        try {
          void* writer = entry->writer;
          entry->writer = nullptr;
          EngineCall([&] {
            entry->indexer->ReleaseWriter(writer);
            entry->writer = entry->indexer->GetWriter(Ansi(catalogPath));
          });
        } catch (...) {
        }
      }
      entry->writerMutex.Unlock();
    }
    if (entry->GetQueueSize() == 0) entry->SleepUntilWoken();
    else entry->SleepUntilWoken(static_cast<DWORD>(DrainPauseMilliseconds.load()));
  }
  CoUninitialize();
  return 0;
}

BOOL ProcessEventNow(CString path, int action, CString catalogPath, CTool_Indexer* indexTool,
                     CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool, BOOL* refused) {
  if (refused) *refused = FALSE;
  if (action < 1 || action > 5) return FALSE;
  if ((action == 2 || action == 4 || action == 5) && !indexTool) return FALSE;
  Entry* entry = IndexWriterRegistry::Instance().GetOrCreate(catalogPath, TRUE, catalogPath, indexTool, FALSE, TRUE,
                                                             nullptr);
  if (!entry) return FALSE;
  if (!entry->writerMutex.Lock(1)) {
    entry->PushEvent(path, action, catalogPath, indexTool, fileSystem, pdfTool);
    return FALSE;
  }
  FileEventRecord event;
  event.path = path;
  event.action = action;
  event.time = CTime::GetCurrentTime();
  event.indexTool = indexTool;
  event.fileSystem = fileSystem;
  event.pdfTool = pdfTool;
  event.catalogPath = catalogPath;
  BOOL changed = FALSE;
  // After a refused write the path's documents go first (see HandleOnFlushThread).
  const bool retry = entry->writeRefused;
  try {
    switch (action) {
      case 1:
      case 3:
        if (retry || IsCatalogued(event)) {
          DeleteOld(entry, event);
          changed = TRUE;
        }
        if (Exists(event)) {
          if (Locked(event)) {
            entry->PushEvent(path, action, catalogPath, indexTool, fileSystem, pdfTool);
          } else if (IndexByType(entry, event) != 0) {
            Commit(entry);
            changed = TRUE;
          }
        }
        break;
      case 2:
      case 4:
        if (IsCatalogued(event)) {
          DeleteOld(entry, event);
          changed = TRUE;
        }
        break;
      case 5:
        if (retry || IsCatalogued(event)) DeleteOld(entry, event);
        IndexByType(entry, event);
        Commit(entry);
        changed = TRUE;
        break;
    }
    entry->writeRefused = false;
  } catch (const LIndexError& error) {
    entry->PushFront(event);
    NoteRefused(entry, event, "ProcessEventNow", error.what());
    if (refused) *refused = TRUE;
  } catch (...) {
    PXEXCEPTION::CPXException error(0, 0, __LINE__, "CDirectoriesWatcher", "ProcessEventNow",
                                    "Impossible to index file " + path, path, TRUE, FALSE, FALSE);
  }
  entry->writerMutex.Unlock();
  return changed;
}
