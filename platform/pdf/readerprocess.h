// The PDF library's side of its reader process: starts the reader program installed
// beside the library when a document is asked for, asks it for documents and page texts
// within a time limit, ends it after a crash, a hang or an over-limit (to start it again
// for the next document), and ends it when it has been idle for a while.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/pdf/readerprotocol.h"
#include "platform/uniquefd.h"

namespace pdfreader {

// What one document may cost in time: the reader's own processor time, counted from the
// document's opening to its last page, and a far longer bound on the clock for a reader that
// gets no processor (blocked, or on a busy machine), whose document is not at fault.
struct DocumentTime {
  Clock::duration cpu{};             // of the reader's processor time
  Clock::time_point wallDeadline{};  // the bound on the clock
  Clock::duration cpuAtOpening{-1};  // the reader's processor time when the document was opened
};

class ReaderProcess {
 public:
  ReaderProcess();
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // Each returns PDFLIB_OK or one of the library's error numbers. After a reader failure
  // (PDFLIB_READER_*) the process is gone with every document it held. The document's time
  // starts counting at its opening: PDFLIB_READER_TIMED_OUT once the reader has spent the
  // processor time, PDFLIB_READER_HELD_UP once the clock's bound has passed first.
  int Open(int document, const std::string& path, const std::string& password, DocumentTime& time, int* pages)
      EXCLUDES(use_);
  // A document held in memory, its bytes handed to the reader.
  int Load(int document, const std::vector<char>& bytes, const std::string& password, DocumentTime& time, int* pages)
      EXCLUDES(use_);
  // The page's text replaces `text`'s content (at most PDFLIB_MAX_PAGE_CHARS characters).
  int PageText(int document, int page, DocumentTime& time, std::wstring& text) EXCLUDES(use_);
  void Close(int document) EXCLUDES(use_);

  // From any thread: kills the reader, so that a call waiting on it returns at once, and
  // refuses every later call. Each call then fails with PDFLIB_READER_CANCELLED.
  void Cancel() EXCLUDES(pidMutex_);

  // From any thread: Cancel for every reader of the process, those made later included, or
  // (false) no longer for those not cancelled one by one.
  static void CancelAll(bool cancel);

  // Counts the processes started: a document opened under another count is gone.
  int Generation() const { return generation_; }

  // Ends the reader when it holds no open document and has not been asked anything since
  // `idleSince`; false when it is in use now.
  bool EndIfIdle(Clock::time_point idleSince) EXCLUDES(use_);
  // When the reader's idle limit `limit` runs out at the earliest: its last use plus the
  // limit when it is idle, now plus the limit when it is in use, never when it does not run.
  Clock::time_point IdleEnd(Clock::duration limit) EXCLUDES(use_);

 private:
  bool Start() REQUIRES(use_);
  void End() REQUIRES(use_);
  bool Cancelled() const;
  void Kill() EXCLUDES(pidMutex_);
  int Exchange(const Request& request, const void* payload, DocumentTime& time, Reply* reply) REQUIRES(use_);
  int Opened(const Request& request, const std::string& payload, DocumentTime& time, int* pages) REQUIRES(use_);
  int ReceivePage(const TimeLeft& left, Reply* reply, std::wstring& text) REQUIRES(use_);
  int ReceiveText(const Reply& reply, const TimeLeft& left, std::wstring& text) REQUIRES(use_);
  int Failed(bool timedOut) REQUIRES(use_);
  // The reader's processor time so far; zero when it cannot be known.
  Clock::duration ReaderCpu() const REQUIRES(use_);
  // The time the document has left; notes in heldUp_ which bound ran out.
  TimeLeft Left(const DocumentTime& time) REQUIRES(use_);
  // Ends a reader that says more than it was asked for.
  int Overspoken() REQUIRES(use_);

  // Forgets the reader's process id (so that Cancel never signals a reaped one) and returns it.
  pid_t TakePid() EXCLUDES(pidMutex_);

  platform::Mutex pidMutex_;
  pid_t pid_ GUARDED_BY(pidMutex_) = -1;
  std::atomic<pid_t> owner_{0};  // the process that started the reader
  std::atomic<bool> cancelled_{false};
  std::atomic<int> generation_{0};

  // The conversation with the reader: one caller at a time, and the idle sweep.
  platform::Mutex use_;
  UniqueFd socket_ GUARDED_BY(use_);
  clockid_t cpuClock_ GUARDED_BY(use_) = -1;  // the reader's processor-time clock
  bool heldUp_ GUARDED_BY(use_) = false;      // the last wait ran out of the clock's bound
  Inbox inbox_ GUARDED_BY(use_);              // what the reader sent, as it arrived
  std::vector<int> pendingCloses_ GUARDED_BY(use_);
  std::set<int> open_ GUARDED_BY(use_);  // documents the reader holds for the caller
  Clock::time_point lastUsed_ GUARDED_BY(use_);
  // The first pages of the document opened last, sent along with its opening.
  int prefetchedDocument_ GUARDED_BY(use_) = 0;
  int cutDocument_ GUARDED_BY(use_) = 0;  // its reader's time ran out during its opening
  int cutCause_ GUARDED_BY(use_) = 0;     // and how (PDFLIB_READER_TIMED_OUT or _HELD_UP)
  std::map<int, std::wstring> prefetched_ GUARDED_BY(use_);
};

// The per-document limit of the reader's processor time: VELTRANE_PDF_TIME_LIMIT seconds
// when set, else 30 s.
Clock::duration DocumentTimeLimit();
// The bound on the clock for a document whose processor limit is `cpu`: ten times as long,
// and never under 5 minutes; VELTRANE_PDF_WALL_LIMIT seconds when set.
Clock::duration DocumentWallLimit(Clock::duration cpu);
// How long an unused reader lives: VELTRANE_PDF_READER_IDLE seconds when set, else 5 minutes.
Clock::duration ReaderIdleLimit();
// Ends every reader of this process unused since `idleSince` (the idle sweep's work, which
// runs with idleSince = now - ReaderIdleLimit()).
void EndReadersIdleSince(Clock::time_point idleSince);

}  // namespace pdfreader
