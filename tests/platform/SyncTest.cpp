// Events, mutexes and their time-outs, with Windows' semantics.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"

TEST(EventTest, AutoResetReleasesOneWaitManualResetStaysSet) {
  CEvent autoEvent(FALSE, FALSE);
  autoEvent.SetEvent();
  EXPECT_EQ(autoEvent.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(autoEvent.Wait(0), WAIT_TIMEOUT) << "auto-reset event must clear after one wait";

  CEvent manualEvent(FALSE, TRUE);
  manualEvent.SetEvent();
  EXPECT_EQ(manualEvent.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manualEvent.Wait(0), WAIT_OBJECT_0) << "manual-reset event stays set";
  manualEvent.ResetEvent();
  EXPECT_EQ(manualEvent.Wait(0), WAIT_TIMEOUT);
}

TEST(EventTest, WaitTimesOutAfterItsTimeOutAndWakesOnSignal) {
  CEvent event;
  const auto start = GetTickCount64();
  EXPECT_EQ(event.Wait(50), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - start, 50u);

  std::thread setter([&] {
    Sleep(20);
    event.SetEvent();
  });
  EXPECT_EQ(event.Wait(INFINITE), WAIT_OBJECT_0);
  setter.join();
}

// Takes the same mutex recursively and under two names, and lets another thread fail on
// it: nothing the lock analysis can follow, so it checks none of this.
static void LockNamedMutexAsOwnerAndAsOther() NO_THREAD_SAFETY_ANALYSIS {
  CMutex a(FALSE, "Veltrane lock catalog _tmp_cat");
  CMutex b(FALSE, "Veltrane lock catalog _tmp_cat");  // same name, same mutex
  ASSERT_TRUE(a.Lock(0));
  ASSERT_TRUE(a.Lock(0)) << "recursive for its owner";
  ASSERT_TRUE(b.Lock(0)) << "the named mutex is already ours";

  std::atomic<int> otherResult{-1};
  std::thread other([&] {
    CMutex c(FALSE, "Veltrane lock catalog _tmp_cat");
    otherResult = c.Lock(1);  // even 1 ms fails while another thread owns it
  });
  other.join();
  EXPECT_EQ(otherResult, FALSE);

  b.Unlock();
  a.Unlock();
  a.Unlock();
  std::thread again([&]() NO_THREAD_SAFETY_ANALYSIS {
    CMutex c(FALSE, "Veltrane lock catalog _tmp_cat");
    otherResult = c.Lock(1);
    c.Unlock();
  });
  again.join();
  EXPECT_EQ(otherResult, TRUE);

  CMutex unrelated(FALSE, "safearrayindex");
  EXPECT_FALSE(unrelated.IsOwnedByOtherThread());
}

TEST(MutexTest, OwnedByThreadRecursiveAndNamed) { LockNamedMutexAsOwnerAndAsOther(); }
