// Synchronisation objects and the clock.
#include "platform/sync.h"

#include <chrono>
#include <map>

#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deadlines are taken on the steady clock, so changing the wall clock neither shortens nor
// stretches a time-out; 250 ms means now plus 250 ms.
Clock::time_point Deadline(DWORD timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

// Named mutexes: the state lives as long as some CMutex holds the name.
std::mutex g_namesLock;
// Entries hold weak pointers, so the map never keeps a state alive; ~CMutex erases an entry once
// it has expired.
std::map<std::string, std::weak_ptr<CMutex::State>>& NamedStates() {
  static std::map<std::string, std::weak_ptr<CMutex::State>> states;
  return states;
}

}  // namespace

// One State is shared by every CMutex of the same name; depth 0 means free, and owner with depth
// makes the mutex recursive for that thread.
struct CMutex::State {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  int depth = 0;
};

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset)
    : signalled_(initiallyOwn != FALSE), manual_(manualReset != FALSE) {}

BOOL CEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = true;
  }
  // Auto-reset wakes a single waiter because Wait clears the flag again for whoever takes it.
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
  return TRUE;
}

BOOL CEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(m_);
  signalled_ = false;
  return TRUE;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return signalled_;
}

DWORD CEvent::Wait(DWORD timeoutMs) {
  // Parks before taking m_, so a suspended thread never holds the event's lock.
  platform::SafePoint();
  std::unique_lock<std::mutex> lk(m_);
  const auto ready = [this] { return signalled_; };
  if (timeoutMs == INFINITE) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_until(lk, Deadline(timeoutMs), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!manual_) signalled_ = false;
  return WAIT_OBJECT_0;
}

CMutex::CMutex(BOOL initiallyOwn, const char* name) {
  if (name && *name) {
    name_ = name;
    std::lock_guard<std::mutex> g(g_namesLock);
    // operator[] adds an empty weak pointer for a new name, and lock() returns null for an expired
    // one, so both cases get a fresh State.
    auto& slot = NamedStates()[name];
    state_ = slot.lock();
    if (!state_) {
      state_ = std::make_shared<State>();
      slot = state_;
    }
  } else {
    state_ = std::make_shared<State>();
  }
  // With a shared name another thread may own the state, so this can block.
  if (initiallyOwn) Lock(INFINITE);
}

CMutex::~CMutex() {
  // A mutex object that goes away while locked releases what it took, as closing
  // the last handle of an owned mutex abandons it on Windows.
  while (heldByThisObject_ > 0 && Unlock()) {
  }
  // Dropped before the lookup so that expired() is true exactly when this object was the last
  // holder of the name.
  state_.reset();
  if (name_.empty()) return;
  std::lock_guard<std::mutex> g(g_namesLock);
  const auto it = NamedStates().find(name_);
  if (it != NamedStates().end() && it->second.expired()) NamedStates().erase(it);
}

BOOL CMutex::Lock(DWORD timeoutMs) {
  platform::SafePoint();
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(state_->m);
  // Free to the owner as well: the same thread locking twice reaches depth 2 and needs two
  // Unlocks.
  const auto free = [&] { return state_->depth == 0 || state_->owner == me; };
  if (timeoutMs == INFINITE) {
    state_->cv.wait(lk, free);
  } else if (!state_->cv.wait_until(lk, Deadline(timeoutMs), free)) {
    return FALSE;
  }
  state_->owner = me;
  ++state_->depth;
  ++heldByThisObject_;
  return TRUE;
}

BOOL CMutex::Unlock() {
  std::unique_lock<std::mutex> lk(state_->m);
  if (state_->depth == 0 || state_->owner != std::this_thread::get_id()) return FALSE;
  // Counted down under the state lock: the next owner counts up under it.
  if (heldByThisObject_ > 0) --heldByThisObject_;
  if (--state_->depth == 0) {
    state_->owner = std::thread::id();
    // Released before the notification so that woken waiters do not block again at once on m.
    lk.unlock();
    state_->cv.notify_all();
  }
  return TRUE;
}

bool CMutex::IsOwnedByOtherThread() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->depth > 0 && state_->owner != std::this_thread::get_id();
}

BOOL CCriticalSection::Lock(DWORD timeoutMs) {
  platform::SafePoint();
  if (timeoutMs == INFINITE) {
    m_.lock();
    return TRUE;
  }
  return m_.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? TRUE : FALSE;
}

BOOL CCriticalSection::Unlock() {
  m_.unlock();
  return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : object_(object) {
  if (initialLock) Lock();
}

CSingleLock::~CSingleLock() {
  if (locked_) Unlock();
}

// Whether the lock is held is known only at run time (see sync.h).
BOOL CSingleLock::Lock(DWORD timeoutMs) NO_THREAD_SAFETY_ANALYSIS {
  // A second Lock takes nothing more, so one Unlock always balances it.
  if (locked_) return TRUE;
  locked_ = object_->Lock(timeoutMs);
  return locked_;
}

BOOL CSingleLock::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (!locked_) return TRUE;
  // Cleared first, so the destructor never unlocks again even when the object's Unlock fails.
  locked_ = FALSE;
  return object_->Unlock();
}

void Sleep(DWORD ms) {
  platform::SafePoint();
  if (ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else
    std::this_thread::yield();
  platform::SafePoint();
}

ULONGLONG GetTickCount64() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so the value wraps every 2^32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
