// Events, mutexes and critical sections with Windows' semantics over std primitives.
//
// A mutex is owned by a thread and recursive for its owner; a timed wait fails while
// another thread owns it. Named mutexes share one state per name across the process.
// Every wait honours its time-out and is a safe point where a suspended thread parks.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ThreadAnnotations.h"
#include "platform/types.h"

// A lock to the thread-safety analysis: Lock() takes it when it returns TRUE.
class CAPABILITY("mutex") CSyncObject {
 public:
  virtual ~CSyncObject() = default;
  virtual BOOL Lock(DWORD timeoutMs = INFINITE) TRY_ACQUIRE(TRUE) = 0;
  virtual BOOL Unlock() RELEASE() = 0;
};

// Manual-reset events stay set until reset; auto-reset events release one waiter.
class CEvent : public CSyncObject {
 public:
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE);
  BOOL SetEvent();
  BOOL ResetEvent();
  // WAIT_OBJECT_0 when signalled within the time-out, WAIT_TIMEOUT otherwise.
  DWORD Wait(DWORD timeoutMs = INFINITE);
  bool IsSet() const;
  // An event is no lock; these only satisfy the interface.
  BOOL Lock(DWORD timeoutMs = INFINITE) override NO_THREAD_SAFETY_ANALYSIS { return Wait(timeoutMs) == WAIT_OBJECT_0; }
  BOOL Unlock() override NO_THREAD_SAFETY_ANALYSIS { return TRUE; }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool signalled_;
  const bool manual_;
};

class CAPABILITY("mutex") CMutex : public CSyncObject {
 public:
  // A name makes the mutex one of the process-wide named mutexes.
  explicit CMutex(BOOL initiallyOwn = FALSE, const char* name = nullptr);
  ~CMutex() override;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Lock() fails (FALSE) only when the time-out passes first.
  BOOL Lock(DWORD timeoutMs = INFINITE) override TRY_ACQUIRE(TRUE);
  BOOL Unlock() override RELEASE();
  // True when another thread than the caller owns the mutex right now.
  bool IsOwnedByOtherThread() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string name_;
  int heldByThisObject_ = 0;
};

class CAPABILITY("mutex") CCriticalSection : public CSyncObject {
 public:
  BOOL Lock(DWORD timeoutMs = INFINITE) override TRY_ACQUIRE(TRUE);
  BOOL Unlock() override RELEASE();

 private:
  std::recursive_timed_mutex m_;
};

// Scoped lock of any of the above. Whether it holds the lock is known only at run time
// (initialLock, a time-out), which the analysis cannot follow: code whose data is
// GUARDED_BY a CMutex locks it with the mutex's own Lock() and Unlock().
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
  ~CSingleLock();
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  BOOL Lock(DWORD timeoutMs = INFINITE);
  BOOL Unlock();
  BOOL IsLocked() const { return locked_; }

 private:
  CSyncObject* object_;
  BOOL locked_ = FALSE;
};

void Sleep(DWORD ms);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
