// A catalogue's registry entry: its queue, its wake-ups and the drain of its queue.
#include "service/liveroad/IndexWriterToRelease.h"

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "common/PXException.h"
#include "indexlib/Indexmill.h"
#include "platform/ctime.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "service/ActivityLog.h"
#include "service/liveroad/FlushThread.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/MonitorListener.h"
#include "service/liveroad/Tool_QuickPDFLib.h"

namespace {

// A drain gives up on files that stay locked after this long and leaves them to the flush thread.
constexpr LONGLONG kDrainLockedRetrySeconds = 60;

LONGLONG Now() { return MonotonicSeconds(); }

// An event whose handling reads and indexes its file.
bool Indexes(const FileEventRecord& event) {
  return event.action == FILE_ACTION_ADDED || event.action == FILE_ACTION_MODIFIED ||
         event.action == FILE_ACTION_RENAMED_NEW_NAME;
}

// A PDF whose event reads it, or a document a folder start left to the flush thread.
bool LeftToFlushThread(const FileEventRecord& event) {
  if (event.fromStart) return true;
  if (!Indexes(event)) return false;
  const int length = event.path.GetLength();
  return length >= 4 && event.path.Mid(length - 4).CompareNoCase(".PDF") == 0;
}

}  // namespace

CDirectoriesWatcher::IndexWriterToRelease::IndexWriterToRelease(CString path, CTool_Indexer* tool)
    : indexTool(tool), catalogPath(path) {
  // The thread gets its own copy of the path; it runs once something wakes it.
  CString copy = path;
  flushThread = AfxBeginThread([copy]() { return FlushThread(copy); }, THREAD_PRIORITY_HIGHEST, true);
}

CDirectoriesWatcher::IndexWriterToRelease::~IndexWriterToRelease() { Teardown(); }

void CDirectoriesWatcher::IndexWriterToRelease::Teardown() {
  if (flushThread && !waitedFor_) {
    FlushStopRequested = TRUE;
    Wake();
    if (!flushThread->IsCurrentThread() && flushThread->Wait(180000) != WAIT_OBJECT_0) {
      const CString text = "The flush thread of catalogue " + catalogPath + " did not stop within 180 s: left behind";
      LogMessage(":error: " + text);
      PXEXCEPTION::CPXException record(0, 0, __LINE__, "CDirectoriesWatcher", "Teardown", text, catalogPath, TRUE,
                                       FALSE, FALSE);
      flushThread->Abandon(1);
    }
    waitedFor_ = true;
  }
  // An open writer is not closed here: the stops close writers before entries go.
  platform::MutexLock working(consumer_);
  writer_ = nullptr;
  indexer_.reset();
}

void CDirectoriesWatcher::IndexWriterToRelease::PushEvent(CString path, int action, CString catalog,
                                                          CTool_Indexer* tool, CTool_FileSystem* fileSystem,
                                                          CTool_QuickPDFLib* pdfTool) {
  queue_.Lock()->push_back(FileEventRecord::QueuedNow(path, action, catalog, tool, fileSystem, pdfTool));
}

FileEventRecord CDirectoriesWatcher::IndexWriterToRelease::PeekEvent() {
  auto queue = queue_.Lock();
  return queue->empty() ? FileEventRecord() : queue->front();
}

void CDirectoriesWatcher::IndexWriterToRelease::PopEvent() {
  auto queue = queue_.Lock();
  if (!queue->empty()) queue->pop_front();
}

void CDirectoriesWatcher::IndexWriterToRelease::PushFront(const FileEventRecord& event) {
  queue_.Lock()->push_front(event);
}

BOOL CDirectoriesWatcher::IndexWriterToRelease::TakeEvent(FileEventRecord& event, size_t& left) {
  auto queue = queue_.Lock();
  if (queue->empty()) return FALSE;
  event = queue->front();
  queue->pop_front();
  left = queue->size();
  return TRUE;
}

int CDirectoriesWatcher::IndexWriterToRelease::GetQueueSize() { return static_cast<int>(queue_.Lock()->size()); }

std::vector<FileEventRecord> CDirectoriesWatcher::IndexWriterToRelease::QueuedEvents() {
  auto queue = queue_.Lock();
  return std::vector<FileEventRecord>(queue->begin(), queue->end());
}

bool CDirectoriesWatcher::IndexWriterToRelease::QueueStartDocument(CString path, bool catalogued, CString catalog,
                                                                   CTool_Indexer* tool, CTool_FileSystem* fileSystem,
                                                                   CTool_QuickPDFLib* pdfTool) {
  platform::MutexLock counting(startMutex_);
  auto queue = queue_.Lock();
  // A path's last event says what becomes of it: one that indexes it reads it anyway (a
  // start of the same folder before this one, or the watch).
  for (auto it = queue->rbegin(); it != queue->rend(); ++it) {
    if (it->path != path) continue;
    if (Indexes(*it)) return false;
    break;
  }
  FileEventRecord record = FileEventRecord::QueuedNow(path, FILE_ACTION_ADDED, catalog, tool, fileSystem, pdfTool);
  record.fromStart = true;
  record.notCatalogued = !catalogued;
  queue->push_back(std::move(record));
  ++startDocuments_;
  return true;
}

bool CDirectoriesWatcher::IndexWriterToRelease::AnnounceOnceStartDocumentsIn(const CString& line) {
  platform::MutexLock counting(startMutex_);
  if (startDocuments_ == 0) return true;
  startLines_.push_back(line);
  return false;
}

std::vector<CString> CDirectoriesWatcher::IndexWriterToRelease::NoteStartDocumentHandled() {
  platform::MutexLock counting(startMutex_);
  if (startDocuments_ > 0) --startDocuments_;
  std::vector<CString> lines;
  if (startDocuments_ == 0) lines.swap(startLines_);
  return lines;
}

void CDirectoriesWatcher::IndexWriterToRelease::Park(const FileEventRecord& event) {
  // Parked, a document of a folder start had its handling for the start's line (as one put
  // back in the queue): back from the park it is an ordinary event.
  FileEventRecord parked = event;
  parked.fromStart = false;
  parked_.Lock()->push_back(std::move(parked));
}

DWORD CDirectoriesWatcher::IndexWriterToRelease::UnparkWhenDue() {
  CTool_QuickPDFLib* reader = nullptr;
  {
    auto parked = parked_.Lock();
    if (parked->empty()) return INFINITE;
    reader = parked->front().pdfTool;
  }
  // Looked at outside the lock: it may look at the reader program's file.
  const DWORD untilTry = reader ? reader->MillisecondsToNextTry() : 0;
  if (untilTry > 0) return untilTry;
  // While the reader is still known not to run, one PDF tries it; the rest follow once it runs.
  const bool tryWithOne = reader && reader->ReaderDown();
  std::vector<FileEventRecord> due;
  {
    auto parked = parked_.Lock();
    if (tryWithOne && parked->size() > 1) {
      due.push_back(parked->front());
      parked->erase(parked->begin());
    } else {
      due.swap(*parked);
    }
  }
  auto queue = queue_.Lock();
  queue->insert(queue->end(), due.begin(), due.end());
  return 0;
}

size_t CDirectoriesWatcher::IndexWriterToRelease::ParkedCount() { return parked_.Lock()->size(); }

void* CDirectoriesWatcher::IndexWriterToRelease::TakeWriter() {
  void* open = writer_;
  writer_ = nullptr;
  return open;
}

LIndexer& CDirectoriesWatcher::IndexWriterToRelease::EnsureIndexer() {
  if (!indexer_) indexer_ = std::make_unique<LIndexer>();
  return *indexer_;
}

LIndexer& CDirectoriesWatcher::IndexWriterToRelease::ReplaceIndexer() {
  indexer_ = std::make_unique<LIndexer>();
  return *indexer_;
}

void CDirectoriesWatcher::IndexWriterToRelease::DropIndexer() { indexer_.reset(); }

void CDirectoriesWatcher::IndexWriterToRelease::DeleteThrough(void* deleter, const CString& path) {
  keptDeleter_.DeleteThrough(EnsureIndexer(), deleter, path);
}

void CDirectoriesWatcher::IndexWriterToRelease::ReleaseKeptDeleter() {
  if (keptDeleter_.Holds()) keptDeleter_.Release(EnsureIndexer());
}

void CDirectoriesWatcher::IndexWriterToRelease::ReleaseKeptDeleterAtStop() {
  if (keptDeleter_.Holds()) keptDeleter_.ReleaseAtEnd(EnsureIndexer());
}

void CDirectoriesWatcher::IndexWriterToRelease::OfferListeners(CArray<MonitorListener*>* offered) {
  platform::MutexLock lock(listenersMutex_);
  if (!listeners_) listeners_ = offered;
}

bool CDirectoriesWatcher::IndexWriterToRelease::HasListeners() {
  platform::MutexLock lock(listenersMutex_);
  return listeners_ != nullptr;
}

void CDirectoriesWatcher::IndexWriterToRelease::NotifyListeners(int state, CString text) {
  CArray<MonitorListener*>* listeners = nullptr;
  {
    platform::MutexLock lock(listenersMutex_);
    listeners = listeners_;
  }
  if (!listeners) return;
  for (int i = 0; i < listeners->GetSize(); ++i) {
    if (MonitorListener* listener = listeners->GetAt(i)) listener->ReportStatus(state, text);
  }
}

BOOL CDirectoriesWatcher::IndexWriterToRelease::DrainEvents(BOOL pause, BOOL reopen) {
  platform::MutexLock working(consumer_);
  IndexWriterRegistry::Instance().GetOrCreate(catalogPath, FALSE, catalogPath, nullptr, reopen, TRUE, nullptr);
  BOOL changed = FALSE;
  LONGLONG pauseMark = Now();
  LONGLONG firstRequeue = 0;
  // A PDF is never read here: the drain runs in a folder start, which later folders wait
  // for. It stays in the queue for the flush thread, and so does every later event of its
  // path, so that each path's events keep their order; the others are handled now.
  std::vector<FileEventRecord> left;
  std::set<std::string> leftPaths;
  for (;;) {
    size_t before = 0;
    FileEventRecord event;
    if (!TakeEvent(event, before)) break;
    if (leftPaths.count(event.path.str()) || LeftToFlushThread(event)) {
      leftPaths.insert(event.path.str());
      left.push_back(std::move(event));
      continue;
    }
    BOOL refused = FALSE;
    changed |= ProcessEventNow(event.path, event.action, event.catalogPath, event.indexTool, event.fileSystem,
                               event.pdfTool, &refused);
    // The catalogue refused the write: the event went back to the head of the queue, where
    // the flush thread tries it again.
    if (refused) break;
    if (GetQueueSize() > static_cast<int>(before)) {
      // Put back (the file is locked): retried in turn, for a while.
      if (!firstRequeue) firstRequeue = Now();
      if (Now() - firstRequeue > kDrainLockedRetrySeconds) break;
      if (before == 0) Sleep(100);
    }
    if (pause && Now() - pauseMark > CommitIntervalSeconds) {
      Sleep(static_cast<DWORD>(DrainPauseMilliseconds.load()));
      pauseMark = Now();
    }
  }
  // Ahead of what is still queued: they came first.
  for (auto it = left.rbegin(); it != left.rend(); ++it) PushFront(*it);
  return changed;
}

void CDirectoriesWatcher::IndexWriterToRelease::Wake() {
  bool start = false;
  {
    platform::MutexLock lock(wakeMutex_);
    ++wakeCount_;
    if (!started_) start = started_ = true;
  }
  wakeCv_.notify_one();
  if (start && flushThread) flushThread->ResumeThread();
}

void CDirectoriesWatcher::IndexWriterToRelease::SleepUntilWoken(DWORD timeoutMs) {
  platform::MutexLock lock(wakeMutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (wakeCount_ == 0) {
    if (timeoutMs == INFINITE) {
      lock.Wait(wakeCv_);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !lock.WaitFor(wakeCv_, left)) break;
  }
  wakeCount_ = 0;
}

void CDirectoriesWatcher::IndexWriterToRelease::StopFlushThread() {
  stop = TRUE;
  Wake();
  if (flushThread && !flushThread->IsCurrentThread()) flushThread->Wait(INFINITE);
  waitedFor_ = true;
}

void CDirectoriesWatcher::IndexWriterToRelease::PauseForFolderStart() {
  platform::MutexLock working(consumer_);
  CSingleLock hold(&writerHold_, TRUE);
  if (indexer_ && writer_) {
    void* open = TakeWriter();
    try {
      indexer_->CloseWriter(open);
    } catch (const std::exception&) {
      // A commit refused (full disk) leaves the documents with the index library, whose next
      // writer of the catalogue takes them up; the folder start goes on.
    }
  }
}
