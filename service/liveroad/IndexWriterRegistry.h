// The process-wide writer registry, the catalogue lock and the values the flush threads share.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/ThreadAnnotations.h"
#include "platform/containers.h"
#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/types.h"
#include "service/liveroad/DirectoriesWatcher.h"
#include "service/liveroad/IndexWriterToRelease.h"

class CTool_Indexer;
class CTool_FileSystem;
class CTool_QuickPDFLib;
class MonitorListener;

// Seconds between the commits of a burst of events (from the configured priority).
extern std::atomic<int> CommitIntervalSeconds;
// Length of the drain's pauses and of a flush thread's rest while its queue is not empty.
extern std::atomic<int> DrainPauseMilliseconds;
// Set to end every flush thread.
extern std::atomic<BOOL> FlushStopRequested;

class IndexWriterRegistry {
 public:
  using Entry = CDirectoriesWatcher::IndexWriterToRelease;

  // The one registry of the process.
  static IndexWriterRegistry& Instance();

  IndexWriterRegistry();
  ~IndexWriterRegistry();
  IndexWriterRegistry(const IndexWriterRegistry&) = delete;
  IndexWriterRegistry& operator=(const IndexWriterRegistry&) = delete;

  int GetCount();
  Entry* GetAt(int index);
  // The entry of a catalogue (its path compared exactly), created when asked for; see the callers'
  // flags in the watcher, the flush thread and the drain.
  Entry* GetOrCreate(CString key, BOOL create, CString path, CTool_Indexer* indexTool, BOOL reopen, BOOL openWriter,
                     CArray<MonitorListener*>* listeners);
  // Opens a new writer for the entry (the caller closed the previous one) and returns it.
  void* ReopenWriter(CString key);
  // Removes a catalogue's entry; with stop, ends its flush thread and releases its writer.
  void Release(CString path, BOOL stop);
  // Tears every entry down.
  void DeleteAll();
  // Stops every flush thread and releases every writer (entries stay).
  void StopAllFlushThreads();
  void ProcessQueuedEvents(CString path, BOOL reopen, BOOL pause);
  // The entry, without creating or opening anything; none when the catalogue has no entry.
  Entry* Find(CString key);

 private:
  // Waits for the registry lock without time-out.
  void Lock() ACQUIRE(m_Lock) NO_THREAD_SAFETY_ANALYSIS;
  std::shared_ptr<Entry> FindLocked(const CString& key) REQUIRES(m_Lock);
  void OpenWriter(Entry& entry, const CString& path) REQUIRES(m_Lock, entry.ConsumerLock());

  CMutex m_Lock;
  std::vector<std::shared_ptr<Entry>> m_Entries GUARDED_BY(m_Lock);
  // Entries removed from the table; kept alive, since a thread may still hold one.
  std::vector<std::shared_ptr<Entry>> m_Retired GUARDED_BY(m_Lock);
};

// The one place that asks whether the entry's catalogue was deleted while the service runs
// (MissingCatalogue.h). When it was, the entry's writer is closed without a commit of its own
// (it holds no document: each is committed at once, and a release would optimise into files
// that are gone) and the folder is asked to start again, which alone makes a catalogue: TRUE.
// Asked at the start of each step of the event road that takes the consumer lock, after each
// of its blocking steps, and by every opening of a writer (the library would make the
// catalogue again); docs/service.md lists the places.
bool LetGoIfCatalogueGone(IndexWriterRegistry::Entry& entry) REQUIRES(entry.ConsumerLock());

// A folder's stop: opens the entry's writer, if it has none, under the entry's consumer lock,
// so that the stop's release commits it. A catalogue that refuses the writer has nothing
// to commit.
void OpenWriterForStop(IndexWriterRegistry::Entry& entry);

// The name of a catalogue's lock: "Veltrane lock catalog " and the path with '_' for '/'.
CString CatalogLockName(const CString& path);
// take on: takes the catalogue's lock (1 held, 0 not); take off: a probe, 0 only while another
// thread holds the lock of this very catalogue.
int LockCatalog(CString path, BOOL take);
void ReleaseCatalogLock();
