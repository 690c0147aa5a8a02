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

#include "platform/types.h"

class CSyncObject {
 public:
  virtual ~CSyncObject() = default;
  virtual BOOL Lock(DWORD timeoutMs = INFINITE) = 0;
  virtual BOOL Unlock() = 0;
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
  BOOL Lock(DWORD timeoutMs = INFINITE) override { return Wait(timeoutMs) == WAIT_OBJECT_0; }
  BOOL Unlock() override { return TRUE; }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool signalled_;
  const bool manual_;
};

class CMutex : public CSyncObject {
 public:
  // A name makes the mutex one of the process-wide named mutexes.
  explicit CMutex(BOOL initiallyOwn = FALSE, const char* name = nullptr);
  ~CMutex() override;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  BOOL Lock(DWORD timeoutMs = INFINITE) override;
  BOOL Unlock() override;
  // True when another thread than the caller owns the mutex right now.
  bool IsOwnedByOtherThread() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string name_;
  int heldByThisObject_ = 0;
};

class CCriticalSection : public CSyncObject {
 public:
  BOOL Lock(DWORD timeoutMs = INFINITE) override;
  BOOL Unlock() override;

 private:
  std::recursive_timed_mutex m_;
};

// Scoped lock of any of the above.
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
