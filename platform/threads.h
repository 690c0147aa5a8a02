// Threads with MFC's life cycle: created with a priority, optionally suspended,
// resumed, queried for their exit code, waited for with a time-out.
//
// Linux cannot suspend another thread safely, so a suspension requested from outside
// takes effect at the thread's next safe point (every wait and Sleep of this layer,
// and SafePoint()). A thread that suspends itself parks at once. A forced end
// abandons the thread (it is detached and counted as ended with the given exit
// code); it keeps running until it returns on its own.
#pragma once

#include <functional>
#include <memory>

#include "platform/types.h"

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

class CWinThread {
 public:
  using Function = std::function<UINT()>;
  struct State;

  ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // Returns the previous suspend count; the thread runs when it reaches 0.
  DWORD ResumeThread();
  // Returns the previous suspend count. From the thread itself: parks now.
  DWORD SuspendThread();
  BOOL SetThreadPriority(int priority);
  int GetThreadPriority() const;
  // STILL_ACTIVE while the thread runs (or was never resumed).
  BOOL GetExitCodeThread(DWORD& exitCode) const;
  // WAIT_OBJECT_0 when the thread has ended within the time-out.
  DWORD Wait(DWORD timeoutMs = INFINITE);
  // Forced end: the thread is abandoned and counts as ended with this code.
  void Abandon(DWORD exitCode);
  bool IsCurrentThread() const;
  DWORD ThreadId() const;

 private:
  friend std::shared_ptr<CWinThread> AfxBeginThread(Function, int, bool);
  explicit CWinThread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Starts fn on a new thread. The handle keeps the thread's state (exit code,
// suspend count) valid after the thread ends; dropping it detaches a running thread.
std::shared_ptr<CWinThread> AfxBeginThread(CWinThread::Function fn, int priority = THREAD_PRIORITY_NORMAL,
                                           bool createSuspended = false);

DWORD GetCurrentThreadId();

namespace platform {

// Parks the calling thread while a suspension of it is pending.
void SafePoint();

// Process priority classes, applied with setpriority to the whole process.
enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High, Realtime };
bool SetProcessPriorityClass(PriorityClass priorityClass);
// Pins every thread of the process (and threads created later) to the first processor the
// process may run on.
bool PinProcessToFirstProcessor();

}  // namespace platform
