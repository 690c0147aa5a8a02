// Starting, asking and ending the reader process.
#include "platform/pdf/readerprocess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pdf/pdflib.h"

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

// A child's death signal follows the thread that made it, and the callers' threads come
// and go: every reader is started from one thread that lives as long as the process.
class SpawnThread {
 public:
  // A forked child has no copy of the thread: it makes its own.
  static SpawnThread& Get() {
    static std::mutex guard;
    static SpawnThread* instance = nullptr;  // never destroyed: its thread never ends
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(guard);
    if (!instance || owner != ::getpid()) {
      instance = new SpawnThread;
      owner = ::getpid();
    }
    return *instance;
  }
  pid_t Run(const std::function<pid_t()>& job) {
    std::lock_guard<std::mutex> one(callers_);
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    wake_.notify_all();
    wake_.wait(lock, [this] { return job_ == nullptr; });
    return result_;
  }

 private:
  SpawnThread() {
    std::thread([this] { Loop(); }).detach();
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ != nullptr; });
      result_ = (*job_)();
      job_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex callers_, mutex_;
  std::condition_variable wake_;
  const std::function<pid_t()>* job_ = nullptr;
  pid_t result_ = -1;
};

}  // namespace

Clock::duration DocumentTimeLimit() {
  const char* text = std::getenv("VELTRANE_PDF_TIME_LIMIT");
  const double seconds = text ? std::atof(text) : 0.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 30.0));
}

ReaderProcess::~ReaderProcess() { End(); }

bool ReaderProcess::Start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd mine(ends[0]), theirs(ends[1]);
  // Everything the child needs is made before it exists: after fork only plain system calls.
  const std::string program = ProgramPath();
  const std::string parent = std::to_string(::getpid());
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
  const int childEnd = theirs.get();
  const int openMax = static_cast<int>(std::min(::sysconf(_SC_OPEN_MAX), 1L << 20));
  const pid_t pid = SpawnThread::Get().Run([&]() -> pid_t {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (childEnd == kSocketFd)
      ::fcntl(kSocketFd, F_SETFD, 0);
    else if (::dup2(childEnd, kSocketFd) < 0)
      ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    // No descriptor of the library's process (a catalogue's lock among them) goes along.
    if (::syscall(SYS_close_range, kSocketFd + 1, ~0u, 0) != 0)
      for (int fd = kSocketFd + 1; fd < openMax; ++fd) ::close(fd);  // kernels before 5.9
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  });
  if (pid < 0) return false;
  {
    std::lock_guard<std::mutex> lock(pidMutex_);
    pid_ = pid;
    owner_ = ::getpid();
  }
  if (cancelled_) ::kill(pid, SIGKILL);  // a cancel that came while it was being started
  socket_ = std::move(mine);
  ++generation_;
  return true;
}

void ReaderProcess::End() {
  socket_.Reset();
  pendingCloses_.clear();
  prefetched_.clear();
  const pid_t pid = TakePid();
  if (pid <= 0 || owner_ != ::getpid()) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

pid_t ReaderProcess::TakePid() {
  std::lock_guard<std::mutex> lock(pidMutex_);
  return std::exchange(pid_, -1);
}

void ReaderProcess::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(pidMutex_);
  if (pid_ > 0 && owner_ == ::getpid()) ::kill(pid_, SIGKILL);
}

int ReaderProcess::Failed(bool timedOut) {
  int status = 0;
  int exitCode = -1;
  if (!timedOut && pid_ > 0 && owner_ == ::getpid()) {
    const pid_t pid = TakePid();
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) exitCode = WEXITSTATUS(status);
  }
  End();
  if (cancelled_) return PDFLIB_READER_CANCELLED;
  if (timedOut) return PDFLIB_READER_TIMED_OUT;
  if (exitCode == 2) return PDFLIB_READER_OVER_LIMIT;
  return exitCode == 127 ? PDFLIB_READER_UNAVAILABLE : PDFLIB_READER_ENDED;
}

int ReaderProcess::Exchange(const Request& request, const void* payload, Clock::time_point deadline, Reply* reply) {
  if (owner_ != ::getpid()) {
    // A forked copy of the library: the reader belongs to the process that started it.
    socket_.Reset();
    pendingCloses_.clear();
    TakePid();
  }
  if (cancelled_) {
    End();
    return PDFLIB_READER_CANCELLED;
  }
  if (!socket_ && !Start()) return PDFLIB_READER_UNAVAILABLE;
  // Closings waiting to be sent go first, in the same send: the reader wakes once for all.
  std::string head;
  for (const int document : pendingCloses_) {
    const Request close{kClose, document, 0, 0};
    head.append(reinterpret_cast<const char*>(&close), sizeof close);
  }
  pendingCloses_.clear();
  head.append(reinterpret_cast<const char*>(&request), sizeof request);
  if (!SendAll(socket_.get(), head.data(), head.size(), payload, request.length)) return Failed(false);
  bool timedOut = false;
  if (!ReceiveAll(socket_.get(), reply, sizeof *reply, deadline, &timedOut)) return Failed(timedOut);
  if (reply->status == PDFLIB_READER_OVER_LIMIT) return Failed(false);
  return PDFLIB_OK;
}

int ReaderProcess::Opened(const Request& request, const std::string& payload, Clock::time_point deadline, int* pages) {
  prefetched_.clear();
  Reply reply{};
  const int failure = Exchange(request, payload.data(), deadline, &reply);
  if (failure != PDFLIB_OK) return failure;
  if (reply.status != PDFLIB_OK) return reply.status;
  *pages = reply.value;
  for (;;) {
    std::wstring text;
    Reply page{};
    const int result = ReceivePage(deadline, &page, text);
    if (result != PDFLIB_OK) {
      prefetched_.clear();
      return result;
    }
    if (page.value == 0) break;
    prefetched_.emplace(page.value, std::move(text));
  }
  prefetchedDocument_ = request.document;
  return PDFLIB_OK;
}

int ReaderProcess::ReceivePage(Clock::time_point deadline, Reply* reply, std::wstring& text) {
  bool timedOut = false;
  if (!ReceiveAll(socket_.get(), reply, sizeof *reply, deadline, &timedOut)) return Failed(timedOut);
  if (reply->status == PDFLIB_READER_OVER_LIMIT) return Failed(false);
  if (reply->length > PDFLIB_MAX_PAGE_CHARS) return Failed(false);
  text.resize(reply->length);
  if (reply->length && !ReceiveAll(socket_.get(), text.data(), reply->length * sizeof(wchar_t), deadline, &timedOut)) {
    text.clear();
    return Failed(timedOut);
  }
  return PDFLIB_OK;
}

int ReaderProcess::Open(int document, const std::string& path, const std::string& password, Clock::time_point deadline,
                        int* pages) {
  std::string payload = path;
  payload += '\0';
  payload += password;
  return Opened(Request{kOpenFile, document, 0, static_cast<uint32_t>(payload.size())}, payload, deadline, pages);
}

int ReaderProcess::Load(int document, const std::vector<char>& bytes, const std::string& password,
                        Clock::time_point deadline, int* pages) {
  std::string payload = password;
  payload += '\0';
  payload.append(bytes.begin(), bytes.end());
  return Opened(Request{kLoadData, document, 0, static_cast<uint32_t>(payload.size())}, payload, deadline, pages);
}

int ReaderProcess::PageText(int document, int page, Clock::time_point deadline, std::wstring& text) {
  if (document == prefetchedDocument_) {
    const auto it = prefetched_.find(page);
    if (it != prefetched_.end()) {
      text.swap(it->second);
      prefetched_.erase(it);
      return PDFLIB_OK;
    }
  }
  const Request request{kPageText, document, page, 0};
  Reply reply{};
  const int failure = Exchange(request, nullptr, deadline, &reply);
  if (failure != PDFLIB_OK) return failure;
  if (reply.status != PDFLIB_OK) return reply.status;
  if (reply.length > PDFLIB_MAX_PAGE_CHARS) return Failed(false);
  text.resize(reply.length);
  bool timedOut = false;
  if (reply.length && !ReceiveAll(socket_.get(), text.data(), reply.length * sizeof(wchar_t), deadline, &timedOut)) {
    text.clear();
    return Failed(timedOut);
  }
  return PDFLIB_OK;
}

// Sent with the next request; the reader holds the document (not this process) until then.
void ReaderProcess::Close(int document) {
  if (document == prefetchedDocument_) prefetched_.clear();
  if (socket_) pendingCloses_.push_back(document);
}

}  // namespace pdfreader
