// A catalogue's entry in the writer registry: its writer, its queue of file events, its flush thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/containers.h"
#include "platform/cstring.h"
#include "platform/mutex.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "service/liveroad/DirectoriesWatcher.h"
#include "service/liveroad/FileEventRecord.h"
#include "service/liveroad/Guarded.h"
#include "service/liveroad/KeptDeleter.h"

class LIndexer;

// Each lock sits beside what it guards; docs/service.md gives the order in which they are taken.
class CDirectoriesWatcher::IndexWriterToRelease {
 public:
  IndexWriterToRelease(CString catalogPath, CTool_Indexer* indexTool);
  ~IndexWriterToRelease();
  // Teardown: a flush thread not yet waited for is stopped (FlushStopRequested, a wake-up and
  // up to 180 s), then the index-library object goes. The entry itself stays valid.
  void Teardown();
  IndexWriterToRelease(const IndexWriterToRelease&) = delete;
  IndexWriterToRelease& operator=(const IndexWriterToRelease&) = delete;

  // The queue of file events (its own lock, held only for one step at a time).
  void PushEvent(CString path, int action, CString catalogPath, CTool_Indexer* indexTool, CTool_FileSystem* fileSystem,
                 CTool_QuickPDFLib* pdfTool);
  FileEventRecord PeekEvent();
  void PopEvent();
  // Puts an event back at the head of the queue: the catalogue refused its write.
  void PushFront(const FileEventRecord& event);
  // Takes the first event out of the queue, and says how many are left; FALSE when it is empty.
  BOOL TakeEvent(FileEventRecord& event, size_t& left);
  int GetQueueSize();
  // A copy of the queue, head first.
  std::vector<FileEventRecord> QueuedEvents();

  // The PDFs a folder start leaves to the flush thread, so that no later folder waits for
  // their reading: queued to be read at once, and counted until each had its handling.
  // FALSE (nothing queued) when the queue already holds an event that will index the path.
  // `catalogued`: the start's snapshot holds the path (with another stamp).
  bool QueueStartDocument(CString path, bool catalogued, CString catalogPath, CTool_Indexer* indexTool,
                          CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool) EXCLUDES(startMutex_);
  // The folder start's closing line: TRUE when none of the start's documents waits, and the
  // caller logs it now; otherwise kept, and handed out by NoteStartDocumentHandled.
  bool AnnounceOnceStartDocumentsIn(const CString& line) EXCLUDES(startMutex_);
  // One of the start's documents was handled; the kept lines once it was the last.
  std::vector<CString> NoteStartDocumentHandled() EXCLUDES(startMutex_);

  // PDFs met while their reader program cannot run wait here, out of the queue: they cost
  // nothing and hold no document behind them until the reader is tried again. A stop leaves
  // them, as it leaves the queue, to the next start's walk.
  void Park(const FileEventRecord& event);
  // Once the parked PDFs' reader may be tried again, puts them back at the queue's end in
  // their order (settled already) and gives 0: the first alone while the reader is still
  // down, so that a try costs one look; until then, how long that is (INFINITE when none is
  // parked).
  DWORD UnparkWhenDue();
  size_t ParkedCount();

  // The service's listeners: kept from the first finder or maker of the entry that has some
  // (the registry, under its lock), read by the flush thread and the drain.
  void OfferListeners(CArray<MonitorListener*>* offered) EXCLUDES(listenersMutex_);
  bool HasListeners() EXCLUDES(listenersMutex_);
  void NotifyListeners(int state, CString text) EXCLUDES(listenersMutex_);
  // Handles the queued events on the calling thread, with the writer opened first (a new one
  // with reopen); TRUE when the catalogue changed.
  BOOL DrainEvents(BOOL pause, BOOL reopen);

  // The consumer lock: held by whoever consumes the queue and writes with the entry's writer
  // (the flush thread for one event, the drain for its whole run), so that the two never work
  // on a catalogue together. It guards the writer and the index-library object below.
  platform::Mutex& ConsumerLock() RETURN_CAPABILITY(consumer_) { return consumer_; }

  // The open writer (null when none) and its index-library object. Read and changed only under
  // the consumer lock; writers are opened through the registry (under its lock too) by a
  // holder of the consumer lock, or on an entry no other thread can see yet.
  void* Writer() const REQUIRES(consumer_) { return writer_; }
  LIndexer* Indexer() const REQUIRES(consumer_) { return indexer_.get(); }
  // The open writer, which the entry holds no more; the caller closes or releases it.
  void* TakeWriter() REQUIRES(consumer_);
  void SetWriter(void* writer) REQUIRES(consumer_) { writer_ = writer; }
  // The index-library object, made when there is none.
  LIndexer& EnsureIndexer() REQUIRES(consumer_);
  // A new index-library object in place of the old one, whose writer the caller closed.
  LIndexer& ReplaceIndexer() REQUIRES(consumer_);
  void DropIndexer() REQUIRES(consumer_);
  // Deletes the path through the deleter and releases it; a deleter the catalogue refused to
  // release is kept, and released before the next deletion (see KeptDeleter).
  void DeleteThrough(void* deleter, const CString& path) REQUIRES(consumer_);
  void ReleaseKeptDeleter() REQUIRES(consumer_);
  // At the stop: a refusal is let be.
  void ReleaseKeptDeleterAtStop() REQUIRES(consumer_);

  // The stop's hold on the writer: a folder's stop holds it while its watch threads end, so
  // that the drain queues its events instead of writing and the flush thread's commit with
  // optimisation waits. Owned by a thread and recursive for it; the stop lets go of it whole.
  // The hold is taken in one function and let go in another, which the lock analysis cannot
  // follow across the entry's interface.
  BOOL HoldWriter(DWORD timeoutMs) NO_THREAD_SAFETY_ANALYSIS { return writerHold_.Lock(timeoutMs); }
  void LetGoWriter() NO_THREAD_SAFETY_ANALYSIS { writerHold_.Unlock(); }
  void LetGoWriterFully() NO_THREAD_SAFETY_ANALYSIS {
    while (writerHold_.Unlock()) {
    }
  }

  // Wakes the flush thread (its first wake-up starts it). Wake-ups are counted, so one that
  // comes while the thread is still busy is not lost.
  void Wake();
  // The flush thread's sleep: until woken, or at most timeoutMs.
  void SleepUntilWoken(DWORD timeoutMs = INFINITE);
  // Stops the flush thread: stop flag, wake-up, and a wait without time-out.
  void StopFlushThread();
  // Closes the open writer (without optimising) once the flush thread is between two events.
  void PauseForFolderStart();

  CTool_Indexer* const indexTool;
  const CString catalogPath;
  std::shared_ptr<CWinThread> flushThread;
  std::atomic<BOOL> stop{FALSE};
  // Set while the catalogue refuses writes (its disk is full, another process holds it):
  // the events wait, and the episode gets one error-log record.
  std::atomic<bool> writeRefused{false};

 private:
  Guarded<std::deque<FileEventRecord>> queue_;
  Guarded<std::vector<FileEventRecord>> parked_;

  platform::Mutex consumer_;
  void* writer_ GUARDED_BY(consumer_) = nullptr;
  std::unique_ptr<LIndexer> indexer_ GUARDED_BY(consumer_);
  KeptDeleter keptDeleter_ GUARDED_BY(consumer_);

  CMutex writerHold_;

  platform::Mutex startMutex_;
  int startDocuments_ GUARDED_BY(startMutex_) = 0;
  std::vector<CString> startLines_ GUARDED_BY(startMutex_);

  platform::Mutex listenersMutex_;
  CArray<MonitorListener*>* listeners_ GUARDED_BY(listenersMutex_) = nullptr;

  platform::Mutex wakeMutex_;
  std::condition_variable_any wakeCv_;
  unsigned wakeCount_ GUARDED_BY(wakeMutex_) = 0;
  bool started_ GUARDED_BY(wakeMutex_) = false;
  bool waitedFor_ = false;  // the flush thread's owner only
};
