// A catalogue's entry in the writer registry: its writer, its queue of file events, its flush thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/containers.h"
#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "service/liveroad/DirectoriesWatcher.h"
#include "service/liveroad/FileEventRecord.h"

class LIndexer;

class CDirectoriesWatcher::IndexWriterToRelease {
 public:
  IndexWriterToRelease(CString catalogPath, CTool_Indexer* indexTool);
  ~IndexWriterToRelease();
  // Teardown: a flush thread not yet waited for is stopped (FlushStopRequested, a wake-up and
  // up to 180 s), then the index-library object goes. The entry itself stays valid.
  void Teardown();
  IndexWriterToRelease(const IndexWriterToRelease&) = delete;
  IndexWriterToRelease& operator=(const IndexWriterToRelease&) = delete;

  void PushEvent(CString path, int action, CString catalogPath, CTool_Indexer* indexTool,
                 CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool);
  FileEventRecord PeekEvent();
  void PopEvent();
  // Puts an event back at the head of the queue: the catalogue refused its write.
  void PushFront(const FileEventRecord& event);
  // Takes the first event out of the queue; FALSE when it is empty.
  BOOL TakeEvent(FileEventRecord& event);
  int GetQueueSize();
  void NotifyListeners(int state, CString text);
  // Handles the queued events on the calling thread; TRUE when the catalogue changed.
  BOOL DrainEvents(BOOL pause);

  // Wakes the flush thread (its first wake-up starts it). Wake-ups are counted, so one that
  // comes while the thread is still busy is not lost.
  void Wake();
  // The flush thread's sleep: until woken, or at most timeoutMs.
  void SleepUntilWoken(DWORD timeoutMs = INFINITE);
  // Stops the flush thread: stop flag, wake-up, and a wait without time-out.
  void StopFlushThread();
  // Closes the open writer (without optimising) once the flush thread is between two events.
  void PauseForFolderStart();

  CArray<MonitorListener*>* listeners = nullptr;
  CTool_Indexer* indexTool = nullptr;
  CString catalogPath;
  void* writer = nullptr;
  std::unique_ptr<LIndexer> indexer;
  CMutex writerMutex;
  CMutex queueMutex;
  std::shared_ptr<CWinThread> flushThread;
  std::atomic<BOOL> stop{FALSE};
  // Set while the catalogue refuses writes (its disk is full, another process holds it):
  // the events wait, and the episode gets one error-log record.
  std::atomic<bool> writeRefused{false};
  std::deque<FileEventRecord> queue;

  // Held by whoever consumes the queue and writes with the entry's writer (the flush thread
  // for one event, the drain for its whole run): the two never work on a catalogue together.
  std::mutex consumer;

 private:
  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  unsigned wakeCount_ = 0;
  bool started_ = false;
  bool waitedFor_ = false;
};
