// Starting, asking and ending the reader process.
#include "platform/pdf/readerprocess.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "platform/pdf/pdflib.h"
#include "platform/pdf/readerspawn.h"

namespace pdfreader {
namespace {

// The reader program beside the object (library or program) that holds this code.
std::string ProgramPath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ProgramPath), &info) || !info.dli_fname) return kProgramName;
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + kProgramName;
}

Clock::duration Seconds(const char* variable, double fallback) {
  const char* text = std::getenv(variable);
  const double seconds = text ? std::atof(text) : 0.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : fallback));
}

// Set while every reading of the process is cancelled.
std::atomic<bool> g_allCancelled{false};

// Every reader process of this process, for the idle sweep and a cancel of them all.
struct Readers {
  platform::Mutex mutex;
  std::set<ReaderProcess*> all GUARDED_BY(mutex);
};
Readers& AllReaders() {
  static auto* readers = new Readers;  // never destroyed: the sweep may run at exit
  return *readers;
}

}  // namespace

void EndReadersIdleSince(Clock::time_point idleSince) {
  Readers& readers = AllReaders();
  platform::MutexLock lock(readers.mutex);
  for (ReaderProcess* reader : readers.all) reader->EndIfIdle(idleSince);
}

namespace {

// Ends the readers idle for longer than the idle limit.
void SweepIdleReaders() { EndReadersIdleSince(Clock::now() - ReaderIdleLimit()); }

// When the next idle reader is due to end (never while none runs).
Clock::time_point NextIdleEnd() {
  const Clock::duration limit = ReaderIdleLimit();
  Readers& readers = AllReaders();
  platform::MutexLock lock(readers.mutex);
  Clock::time_point next = Clock::time_point::max();
  for (ReaderProcess* reader : readers.all) next = std::min(next, reader->IdleEnd(limit));
  return next;
}

// A child's death signal follows the thread that made it, and the callers' threads come
// and go: every reader is started from one thread that lives as long as the process. The
// same thread ends the readers that have been idle too long.
class SpawnThread {
 public:
  // A forked child has no copy of the thread: it makes its own.
  static SpawnThread& Get() {
    static platform::Mutex guard;
    static SpawnThread* instance = nullptr;  // never destroyed: its thread never ends
    static pid_t owner = 0;
    platform::MutexLock lock(guard);
    if (!instance || owner != ::getpid()) {
      instance = new SpawnThread;
      owner = ::getpid();
    }
    return *instance;
  }
  pid_t Run(const std::function<pid_t()>& job) EXCLUDES(callers_, mutex_) {
    platform::MutexLock one(callers_);
    platform::MutexLock lock(mutex_);
    job_ = &job;
    wake_.notify_all();
    while (job_ != nullptr) lock.Wait(wake_);
    return result_;
  }

 private:
  SpawnThread() {
    std::thread([this] { Loop(); }).detach();
  }
  // Blocks until a start is asked for or the next idle reader is due to end (without a time
  // while no reader runs): a reader's start and each use only move that time later.
  void Loop() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    for (;;) {
      mutex_.unlock();
      const Clock::time_point next = NextIdleEnd();
      mutex_.lock();
      const bool never = next == Clock::time_point::max();
      const Clock::time_point until = never ? next : next + std::chrono::milliseconds(1);
      while (job_ == nullptr && (never || Clock::now() < until)) {
        if (never)
          lock.Wait(wake_);
        else
          lock.WaitUntil(wake_, until);
      }
      if (job_ == nullptr) {
        mutex_.unlock();
        SweepIdleReaders();
        mutex_.lock();
        continue;
      }
      result_ = (*job_)();
      job_ = nullptr;
      wake_.notify_all();
    }
  }
  platform::Mutex callers_;  // one spawn at a time
  platform::Mutex mutex_;
  std::condition_variable_any wake_;
  const std::function<pid_t()>* job_ GUARDED_BY(mutex_) = nullptr;
  pid_t result_ GUARDED_BY(mutex_) = -1;
};

}  // namespace

Clock::duration DocumentTimeLimit() { return Seconds("VELTRANE_PDF_TIME_LIMIT", 30.0); }
Clock::duration DocumentWallLimit(Clock::duration cpu) {
  const Clock::duration fallback = std::max<Clock::duration>(cpu * 10, std::chrono::minutes(5));
  return Seconds("VELTRANE_PDF_WALL_LIMIT", std::chrono::duration<double>(fallback).count());
}
Clock::duration ReaderIdleLimit() { return Seconds("VELTRANE_PDF_READER_IDLE", 300.0); }

ReaderProcess::ReaderProcess() {
  Readers& readers = AllReaders();
  platform::MutexLock lock(readers.mutex);
  readers.all.insert(this);
}

ReaderProcess::~ReaderProcess() {
  {
    Readers& readers = AllReaders();
    platform::MutexLock lock(readers.mutex);
    readers.all.erase(this);
  }
  platform::MutexLock lock(use_);
  End();
}

bool ReaderProcess::EndIfIdle(Clock::time_point idleSince) {
  if (!use_.try_lock()) return false;
  platform::MutexLock lock(use_, std::adopt_lock);
  if (socket_ && open_.empty() && lastUsed_ < idleSince && owner_ == ::getpid()) End();
  return true;
}

Clock::time_point ReaderProcess::IdleEnd(Clock::duration limit) {
  if (!use_.try_lock()) return Clock::now() + limit;
  platform::MutexLock lock(use_, std::adopt_lock);
  if (!socket_ || owner_ != ::getpid()) return Clock::time_point::max();
  return open_.empty() ? lastUsed_ + limit : Clock::now() + limit;
}

bool ReaderProcess::Start() {
  // The reader ends with the thread that made it: the spawn thread, which lives as long as
  // this process.
  const std::string program = ProgramPath();
  const std::string parent = std::to_string(::getpid());
  UniqueFd mine;
  const pid_t pid = SpawnThread::Get().Run([&]() -> pid_t { return SpawnReader(program, parent, &mine); });
  if (pid < 0) return false;
  {
    platform::MutexLock lock(pidMutex_);
    pid_ = pid;
    owner_ = ::getpid();
  }
  if (Cancelled()) ::kill(pid, SIGKILL);  // a cancel that came while it was being started
  socket_ = std::move(mine);
  if (::clock_getcpuclockid(pid, &cpuClock_) != 0) cpuClock_ = -1;
  ++generation_;
  // A child that could not run its program ends at once with 127: the caller learns it from
  // its code.
  return true;
}

void ReaderProcess::End() {
  socket_.Reset();
  cpuClock_ = -1;
  inbox_.Clear();
  pendingCloses_.clear();
  prefetched_.clear();
  open_.clear();
  const pid_t pid = TakePid();
  if (pid <= 0 || owner_ != ::getpid()) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

pid_t ReaderProcess::TakePid() {
  platform::MutexLock lock(pidMutex_);
  return std::exchange(pid_, -1);
}

void ReaderProcess::Cancel() {
  cancelled_ = true;
  Kill();
}

void ReaderProcess::Kill() {
  platform::MutexLock lock(pidMutex_);
  if (pid_ > 0 && owner_ == ::getpid()) ::kill(pid_, SIGKILL);
}

bool ReaderProcess::Cancelled() const { return cancelled_ || g_allCancelled; }

void ReaderProcess::CancelAll(bool cancel) {
  g_allCancelled = cancel;
  if (!cancel) return;
  Readers& readers = AllReaders();
  platform::MutexLock lock(readers.mutex);
  for (ReaderProcess* reader : readers.all) reader->Kill();
}

Clock::duration ReaderProcess::ReaderCpu() const {
  timespec used{};
  if (cpuClock_ == -1 || ::clock_gettime(cpuClock_, &used) != 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(used.tv_sec) +
                                                     std::chrono::nanoseconds(used.tv_nsec));
}

// The reader runs one thread: it cannot spend its processor time faster than the clock
// runs, so a wait as long as the processor time left is never too long.
TimeLeft ReaderProcess::Left(const DocumentTime& time) {
  heldUp_ = false;
  return [this, &time]() NO_THREAD_SAFETY_ANALYSIS {
    const Clock::duration cpu = time.cpu - (ReaderCpu() - time.cpuAtOpening);
    const Clock::duration wall = time.wallDeadline - Clock::now();
    heldUp_ = wall <= Clock::duration::zero() && cpu > Clock::duration::zero();
    return std::min(cpu, wall);
  };
}

int ReaderProcess::Failed(bool timedOut) {
  int status = 0;
  int exitCode = -1;
  if (!timedOut && owner_ == ::getpid()) {
    const pid_t pid = TakePid();
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
      if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
    }
  }
  End();
  if (Cancelled()) return PDFLIB_READER_CANCELLED;
  if (timedOut) return heldUp_ ? PDFLIB_READER_HELD_UP : PDFLIB_READER_TIMED_OUT;
  if (exitCode == 2) return PDFLIB_READER_OVER_LIMIT;
  if (exitCode == 127) return PDFLIB_READER_UNAVAILABLE;
  return PDFLIB_READER_ENDED;
}

int ReaderProcess::Overspoken() {
  End();
  return Cancelled() ? PDFLIB_READER_CANCELLED : PDFLIB_READER_OVERSPOKE;
}

int ReaderProcess::Exchange(const Request& request, const void* payload, DocumentTime& time, Reply* reply) {
  lastUsed_ = Clock::now();
  if (owner_ != ::getpid()) {
    // A forked copy of the library: the reader belongs to the process that started it.
    socket_.Reset();
    inbox_.Clear();
    pendingCloses_.clear();
    open_.clear();
    TakePid();
  }
  if (Cancelled()) {
    End();
    return PDFLIB_READER_CANCELLED;
  }
  if (!socket_ && !Start()) return PDFLIB_READER_UNAVAILABLE;
  if (!socket_) return Failed(false);
  if (time.cpuAtOpening < Clock::duration::zero()) time.cpuAtOpening = ReaderCpu();
  // Nothing may wait unasked in the socket: a reader that sent more than it was asked for
  // is not believed any further.
  char unasked;
  if (inbox_.Holds() || ::recv(socket_.get(), &unasked, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return Overspoken();
  // Closings waiting to be sent go first, in the same send: the reader wakes once for all.
  std::string head;
  for (const int document : pendingCloses_) {
    const Request close{kClose, document, 0, 0};
    head.append(reinterpret_cast<const char*>(&close), sizeof close);
  }
  pendingCloses_.clear();
  head.append(reinterpret_cast<const char*>(&request), sizeof request);
  if (!SendAll(socket_.get(), head.data(), head.size(), payload, request.length)) return Failed(false);
  inbox_.ExpectWait();
  bool timedOut = false;
  if (!inbox_.Receive(socket_.get(), reply, sizeof *reply, Left(time), &timedOut)) return Failed(timedOut);
  if (reply->status == PDFLIB_READER_OVER_LIMIT) return Failed(false);
  return PDFLIB_OK;
}

int ReaderProcess::Opened(const Request& request, const std::string& payload, DocumentTime& time, int* pages) {
  prefetched_.clear();
  prefetchedDocument_ = request.document;
  cutDocument_ = 0;
  Reply reply{};
  const int failure = Exchange(request, payload.data(), time, &reply);
  if (failure != PDFLIB_OK) return failure;
  if (reply.status != PDFLIB_OK) return reply.status;
  if (reply.length != 0 || reply.value < 0) return Overspoken();
  *pages = reply.value;
  // The first pages follow in order, until the one that reaches the prefetch budget.
  std::map<int, std::wstring> first;
  size_t received = 0;
  for (int expected = 1;; ++expected) {
    std::wstring text;
    Reply page{};
    const int result = ReceivePage(Left(time), &page, text);
    if (result == PDFLIB_READER_TIMED_OUT || result == PDFLIB_READER_HELD_UP) {
      // The reader is gone, but what arrived within the limit is kept: the next page
      // asked for fails.
      prefetched_ = std::move(first);
      cutDocument_ = request.document;
      cutCause_ = result;
      return PDFLIB_OK;
    }
    if (result != PDFLIB_OK) return result;
    if (page.value == 0) break;
    if (page.value != expected || expected > *pages || received >= kPrefetchChars) return Overspoken();
    received += text.size() + 1;
    first.emplace(page.value, std::move(text));
  }
  prefetched_ = std::move(first);
  open_.insert(request.document);
  return PDFLIB_OK;
}

int ReaderProcess::ReceiveText(const Reply& reply, const TimeLeft& left, std::wstring& text) {
  if (reply.length > PDFLIB_MAX_PAGE_CHARS) return Overspoken();
  text.resize(reply.length);
  bool timedOut = false;
  if (reply.length && !inbox_.Receive(socket_.get(), text.data(), reply.length * sizeof(wchar_t), left, &timedOut)) {
    text.clear();
    return Failed(timedOut);
  }
  return PDFLIB_OK;
}

int ReaderProcess::ReceivePage(const TimeLeft& left, Reply* reply, std::wstring& text) {
  bool timedOut = false;
  if (!inbox_.Receive(socket_.get(), reply, sizeof *reply, left, &timedOut)) return Failed(timedOut);
  if (reply->status == PDFLIB_READER_OVER_LIMIT) return Failed(false);
  return ReceiveText(*reply, left, text);
}

int ReaderProcess::Open(int document, const std::string& path, const std::string& password, DocumentTime& time,
                        int* pages) {
  platform::MutexLock lock(use_);
  std::string payload = path;
  payload += '\0';
  payload += password;
  return Opened(Request{kOpenFile, document, 0, static_cast<uint32_t>(payload.size())}, payload, time, pages);
}

int ReaderProcess::Load(int document, const std::vector<char>& bytes, const std::string& password, DocumentTime& time,
                        int* pages) {
  platform::MutexLock lock(use_);
  std::string payload = password;
  payload += '\0';
  payload.append(bytes.begin(), bytes.end());
  return Opened(Request{kLoadData, document, 0, static_cast<uint32_t>(payload.size())}, payload, time, pages);
}

int ReaderProcess::PageText(int document, int page, DocumentTime& time, std::wstring& text) {
  platform::MutexLock lock(use_);
  if (document == prefetchedDocument_) {
    const auto it = prefetched_.find(page);
    if (it != prefetched_.end()) {
      text.swap(it->second);
      prefetched_.erase(it);
      return PDFLIB_OK;
    }
  }
  // The reader that held the document is gone (its time ran out while it sent the first
  // pages): the rest of the document is not read.
  if (document == cutDocument_) return cutCause_;
  if (!open_.count(document)) return PDFLIB_DAMAGED;
  const Request request{kPageText, document, page, 0};
  Reply reply{};
  const int failure = Exchange(request, nullptr, time, &reply);
  if (failure != PDFLIB_OK) return failure;
  if (reply.status != PDFLIB_OK) return reply.status;
  if (reply.value != page) return Overspoken();
  return ReceiveText(reply, Left(time), text);
}

// Sent with the next request; the reader holds the document (not this process) until then.
void ReaderProcess::Close(int document) {
  platform::MutexLock lock(use_);
  if (document == prefetchedDocument_) prefetched_.clear();
  if (document == cutDocument_) cutDocument_ = 0;
  open_.erase(document);
  lastUsed_ = Clock::now();
  if (socket_) pendingCloses_.push_back(document);
}

}  // namespace pdfreader
