// Thread life cycle: created suspended, resumed, self-suspension, exit codes, abandon.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/sync.h"
#include "platform/threads.h"

TEST(ThreadTest, CreatedSuspendedRunsOnlyWhenResumed) {
  std::atomic<bool> ran{false};
  auto t = AfxBeginThread(
      [&] {
        ran = true;
        return 7u;
      },
      THREAD_PRIORITY_HIGHEST, true);
  EXPECT_EQ(t->Wait(30), WAIT_TIMEOUT);
  EXPECT_FALSE(ran);
  DWORD code = 0;
  t->GetExitCodeThread(code);
  EXPECT_EQ(code, STILL_ACTIVE);

  EXPECT_EQ(t->ResumeThread(), 1u);
  EXPECT_EQ(t->Wait(5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  t->GetExitCodeThread(code);
  EXPECT_EQ(code, 7u);
}

TEST(ThreadTest, SelfSuspensionParksUntilResumed) {
  std::atomic<int> rounds{0};
  std::shared_ptr<CWinThread> t;
  CEvent started;
  t = AfxBeginThread(
      [&] {
        started.Wait(INFINITE);
        for (int i = 0; i < 3; ++i) {
          ++rounds;
          t->SuspendThread();  // sleeps until someone wakes it
        }
        return 0u;
      },
      THREAD_PRIORITY_IDLE);
  started.SetEvent();
  for (int expected = 1; expected <= 3; ++expected) {
    while (rounds < expected) Sleep(1);
    Sleep(10);
    EXPECT_EQ(rounds, expected);
    t->ResumeThread();
  }
  EXPECT_EQ(t->Wait(5000), WAIT_OBJECT_0);
}

TEST(ThreadTest, OutsideSuspensionTakesEffectAtNextWait) {
  std::atomic<int> turns{0};
  std::atomic<bool> stop{false};
  auto t = AfxBeginThread([&] {
    while (!stop) {
      ++turns;
      Sleep(1);
    }
    return 0u;
  });
  while (turns < 3) Sleep(1);
  t->SuspendThread();
  Sleep(20);
  const int parked = turns;
  Sleep(30);
  EXPECT_LE(turns - parked, 1) << "a suspended thread makes no progress";
  t->ResumeThread();
  while (turns < parked + 3) Sleep(1);
  stop = true;
  EXPECT_EQ(t->Wait(5000), WAIT_OBJECT_0);
}

TEST(ThreadTest, AbandonedThreadCountsAsEndedWithItsCode) {
  CEvent release;
  auto t = AfxBeginThread([&] {
    release.Wait(INFINITE);
    return 1u;
  });
  t->Abandon(0);
  EXPECT_EQ(t->Wait(0), WAIT_OBJECT_0);
  DWORD code = 99;
  t->GetExitCodeThread(code);
  EXPECT_EQ(code, 0u);
  release.SetEvent();
  Sleep(20);
  t->GetExitCodeThread(code);
  EXPECT_EQ(code, 0u) << "the forced exit code stays";
}
