// Threads over std::thread with a start gate and cooperative suspension.
#include "platform/threads.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct CWinThread::State {
  std::mutex m;
  std::condition_variable cv;
  DWORD suspendCount = 0;
  bool ended = false;     // counts as ended (returned, or abandoned)
  bool returned = false;  // the function really returned
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  std::atomic<pid_t> tid{0};
  // Joined or detached once, under joinMutex: by the first wait that sees the function
  // returned, or by the handle's destructor.
  std::mutex joinMutex;
  std::thread thread;
  Function fn;
};

namespace {

thread_local std::shared_ptr<CWinThread::State> t_current;

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Idle priority is the idle scheduling class; every other level is a nice value
// for that one thread. A refusal (no right to raise) is ignored, as Windows would
// simply clamp it.
void ApplyPriority(pid_t tid, int priority) {
  if (tid == 0) return;
  sched_param param{};
  if (priority <= THREAD_PRIORITY_IDLE) {
    sched_setscheduler(tid, SCHED_IDLE, &param);
    return;
  }
  sched_setscheduler(tid, SCHED_OTHER, &param);
  int nice = 0;
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL)
    nice = -15;
  else if (priority >= THREAD_PRIORITY_HIGHEST)
    nice = -10;
  else if (priority == THREAD_PRIORITY_ABOVE_NORMAL)
    nice = -5;
  else if (priority == THREAD_PRIORITY_BELOW_NORMAL)
    nice = 5;
  else if (priority <= THREAD_PRIORITY_LOWEST)
    nice = 10;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void ParkWhileSuspended(CWinThread::State& s) {
  std::unique_lock<std::mutex> lk(s.m);
  s.cv.wait(lk, [&] { return s.suspendCount == 0; });
}

}  // namespace

CWinThread::CWinThread(std::shared_ptr<State> state) : state_(std::move(state)) {}

CWinThread::~CWinThread() {
  std::lock_guard<std::mutex> joining(state_->joinMutex);
  if (state_->thread.joinable()) {
    if (IsCurrentThread())
      state_->thread.detach();
    else {
      bool returned;
      {
        std::lock_guard<std::mutex> g(state_->m);
        returned = state_->returned;
      }
      if (returned)
        state_->thread.join();
      else
        state_->thread.detach();
    }
  }
}

std::shared_ptr<CWinThread> AfxBeginThread(CWinThread::Function fn, int priority, bool createSuspended) {
  auto state = std::make_shared<CWinThread::State>();
  state->fn = std::move(fn);
  state->priority = priority;
  state->suspendCount = createSuspended ? 1 : 0;
  std::shared_ptr<CWinThread> handle(new CWinThread(state));
  state->thread = std::thread([state] {
    t_current = state;
    state->tid = CurrentTid();
    ApplyPriority(state->tid, state->priority);
    ParkWhileSuspended(*state);
    UINT code = 0;
    code = state->fn();
    std::lock_guard<std::mutex> g(state->m);
    state->returned = true;
    if (!state->ended) {
      state->ended = true;
      state->exitCode = code;
    }
    state->fn = nullptr;
    state->cv.notify_all();
  });
  return handle;
}

DWORD CWinThread::ResumeThread() {
  std::lock_guard<std::mutex> g(state_->m);
  const DWORD previous = state_->suspendCount;
  if (state_->suspendCount > 0 && --state_->suspendCount == 0) state_->cv.notify_all();
  return previous;
}

DWORD CWinThread::SuspendThread() {
  DWORD previous;
  {
    std::lock_guard<std::mutex> g(state_->m);
    previous = state_->suspendCount++;
  }
  if (IsCurrentThread()) ParkWhileSuspended(*state_);
  return previous;
}

BOOL CWinThread::SetThreadPriority(int priority) {
  state_->priority = priority;
  ApplyPriority(state_->tid, priority);
  return TRUE;
}

int CWinThread::GetThreadPriority() const { return state_->priority; }

BOOL CWinThread::GetExitCodeThread(DWORD& exitCode) const {
  std::lock_guard<std::mutex> g(state_->m);
  exitCode = state_->ended ? state_->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD CWinThread::Wait(DWORD timeoutMs) {
  if (IsCurrentThread()) return WAIT_TIMEOUT;
  bool returned = false;
  {
    std::unique_lock<std::mutex> lk(state_->m);
    const auto ended = [&] { return state_->ended; };
    if (timeoutMs == INFINITE)
      state_->cv.wait(lk, ended);
    else if (!state_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ended))
      return WAIT_TIMEOUT;
    returned = state_->returned;
  }
  // A function that returned leaves its thread still running the destructors of its
  // thread-local values (the full-text engine's among them, which lock the engine's
  // process-wide table): the thread has ended once they are done too.
  if (returned) {
    std::lock_guard<std::mutex> joining(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.join();
  }
  return WAIT_OBJECT_0;
}

void CWinThread::Abandon(DWORD exitCode) {
  std::lock_guard<std::mutex> g(state_->m);
  if (state_->ended) return;
  state_->ended = true;
  state_->exitCode = exitCode;
  state_->suspendCount = 0;
  state_->cv.notify_all();
}

bool CWinThread::IsCurrentThread() const { return t_current.get() == state_.get(); }

DWORD CWinThread::ThreadId() const { return static_cast<DWORD>(state_->tid.load()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(CurrentTid()); }

namespace platform {

void SafePoint() {
  if (t_current) ParkWhileSuspended(*t_current);
}

bool SetProcessPriorityClass(PriorityClass priorityClass) {
  int nice = 0;
  switch (priorityClass) {
    case PriorityClass::Idle: nice = 19; break;
    case PriorityClass::BelowNormal: nice = 5; break;
    case PriorityClass::Normal: nice = 0; break;
    case PriorityClass::AboveNormal: nice = -5; break;
    case PriorityClass::High: nice = -10; break;
    case PriorityClass::Realtime: nice = -20; break;
  }
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

bool PinProcessToFirstProcessor() {
  // The first processor this process may run on: a process confined to some processors (a
  // cpuset, taskset) would be refused processor 0.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int firstAllowed = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    while (firstAllowed < CPU_SETSIZE - 1 && !CPU_ISSET(firstAllowed, &allowed)) ++firstAllowed;
  }
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(firstAllowed, &first);
  bool ok = true;
  // The affinity mask belongs to each thread on Linux: set it on all of them.
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const pid_t tid = static_cast<pid_t>(std::stol(e->d_name));
      ok = sched_setaffinity(tid, sizeof first, &first) == 0 && ok;
    }
    closedir(dir);
  } else {
    ok = sched_setaffinity(0, sizeof first, &first) == 0;
  }
  return ok;
}

}  // namespace platform
