// Thread life cycle: created suspended, resumed, self-suspension, exit codes, abandon.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/threads.h"

// The true third argument is expected to hold the body back: a 30 ms wait times out, the flag
// stays false and the exit code reads STILL_ACTIVE until ResumeThread is called.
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

  // The expected 1 is the single suspension from creation; once it is lifted the body runs.
  EXPECT_EQ(t->ResumeThread(), 1u);
  EXPECT_EQ(t->Wait(5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  t->GetExitCodeThread(code);
  // The exit code is the body's return value, 7 here.
  EXPECT_EQ(code, 7u);
}

TEST(ThreadTest, SelfSuspensionParksUntilResumed) {
  std::atomic<int> rounds{0};
  std::shared_ptr<CWinThread> t;
  CEvent started;
  t = AfxBeginThread(
      [&] {
        // The body reads t, which is assigned only after AfxBeginThread returns; waiting on
        // started keeps the first SuspendThread call from seeing an empty pointer.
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
    // Gives the worker time to run ahead if SuspendThread failed to park it; the check below would
    // then see rounds above expected.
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
  // Called from outside, so the worker keeps going until it next blocks, here in its Sleep(1).
  t->SuspendThread();
  Sleep(20);
  const int parked = turns;
  Sleep(30);
  // A tolerance of one covers a turn already under way when parked was read.
  EXPECT_LE(turns - parked, 1) << "a suspended thread makes no progress";
  t->ResumeThread();
  while (turns < parked + 3) Sleep(1);
  stop = true;
  EXPECT_EQ(t->Wait(5000), WAIT_OBJECT_0);
}

TEST(ThreadTest, AbandonedThreadCountsAsEndedWithItsCode) {
  // The thread outlives its abandonment, and may not even have started when the test moves
  // on: what it waits on is its own.
  const auto release = std::make_shared<CEvent>();
  auto t = AfxBeginThread([release] {
    release->Wait(INFINITE);
    return 1u;
  });
  while (t->ThreadId() == 0) Sleep(1);
  // This task entry exists while the kernel thread does; its removal shows the body has returned.
  const std::string task = "/proc/self/task/" + std::to_string(t->ThreadId());
  // Marks the thread ended with code 0 while its body is still blocked on release.
  t->Abandon(0);
  EXPECT_EQ(t->Wait(0), WAIT_OBJECT_0);
  DWORD code = 99;
  t->GetExitCodeThread(code);
  EXPECT_EQ(code, 0u);
  // Only now can the body return its own 1, which must not replace the forced 0.
  release->SetEvent();
  while (::access(task.c_str(), F_OK) == 0) Sleep(1);  // until the thread has really returned
  t->GetExitCodeThread(code);
  EXPECT_EQ(code, 0u) << "the forced exit code stays";
}

// The first processor is the first one the process may run on: a process confined to the
// last two processors runs on the first of those, with every thread.
TEST(ProcessAffinityTest, PinsToTheFirstProcessorTheProcessMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  if (processors.size() < 3) GTEST_SKIP() << "needs three processors to leave the first one out";
  // For allowed processors {0,1,2,3} this gives first 2 and last 3, so processor 0 is left out and
  // picking it would fail the test.
  const int first = processors[processors.size() - 2], last = processors.back();
  // The affinity change happens in a child process so the test process keeps all its processors.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t confined;
    CPU_ZERO(&confined);
    CPU_SET(first, &confined);
    CPU_SET(last, &confined);
    // Status 2 tells a failed confinement apart from a failed check, which gives 1.
    if (sched_setaffinity(0, sizeof confined, &confined) != 0) _exit(2);
    std::atomic<bool> pinned{false};
    bool threadOnFirst = false;
    // Started before pinning, this thread checks its own affinity afterwards, showing the pin also
    // reaches threads already running.
    std::thread other([&] {
      while (!pinned) std::this_thread::yield();
      cpu_set_t mine;
      threadOnFirst = sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_COUNT(&mine) == 1 && CPU_ISSET(first, &mine);
    });
    const bool ok = platform::PinProcessToFirstProcessor();
    pinned = true;
    other.join();
    cpu_set_t now;
    const bool onFirst = sched_getaffinity(0, sizeof now, &now) == 0 && CPU_COUNT(&now) == 1 && CPU_ISSET(first, &now);
    // The parent sees status 0 only when the call succeeded and both the main and the other thread
    // are confined to first alone.
    _exit(ok && onFirst && threadOnFirst ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
