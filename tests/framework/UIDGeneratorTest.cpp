// The UID generator: counter arithmetic, pending state, and two processes on one file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "framework/UIDGenerator.h"
#include "support/Processes.h"

using namespace kestrix_test;

namespace {

// Replaces the file with the four bytes of value in the machine's byte order, the form the
// generator reads as its counter.
void Store(const std::string& path, int32_t value) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&value), 4);
}

// A missing or short file leaves the unread bytes zero, so a missing file reads as 0.
int32_t Load(const std::string& path) {
  int32_t value = 0;
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&value), 4);
  return value;
}

// Another process that takes the next UID of the file and holds it until released; it then
// commits or ends without committing.
class HoldingProcess {
 public:
  // held_ carries the UID from the child to the parent, and release_ carries one byte back to let
  // the child go on. The generator is made after the fork, so the child process owns its hold.
  // _exit skips the static destructors and test-framework exit handling that the forked copy would
  // otherwise run.
  HoldingProcess(const std::string& file, bool commitOnRelease) {
    if (::pipe(held_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ == 0) {
      CUIDGenerator g(file.c_str(), 1000);
      long id = g.GenerateNewUID();
      (void)!::write(held_[1], &id, sizeof id);
      char c;
      (void)!::read(release_[0], &c, 1);
      if (commitOnRelease) g.CommitNewUID();
      ::_exit(0);
    }
  }
  // The UID the other process holds, once it holds it.
  long HeldId() {
    long id = 0;
    // Blocks until the child writes; a short read, e.g. when the child ended before writing, gives
    // -2.
    if (::read(held_[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) return -2;
    return id;
  }
  // The byte's value does not matter; its arrival is what unblocks the child's read.
  void Release() { (void)!::write(release_[1], "x", 1); }
  void Wait() {
    int status = 0;
    ::waitpid(child_, &status, 0);
  }

 private:
  int held_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST(UIDGeneratorTest, MissingFileStartsAtOneAndCommitsStore) {
  TempTree tree;
  std::string file = tree / "uid";
  // 2147483647 is the largest int32 value, so no wrap can happen in this test.
  CUIDGenerator g(file.c_str(), 2147483647);
  EXPECT_EQ(g.GenerateNewUID(), 1);
  // A second Generate while one UID is still pending gives -2, not a new UID.
  EXPECT_EQ(g.GenerateNewUID(), -2);
  g.CommitNewUID();
  EXPECT_EQ(Load(file), 1);
  EXPECT_EQ(g.GenerateNewUID(), 2);
  g.DiscardNewUID();
  EXPECT_EQ(Load(file), 1);
  g.CommitNewUID();  // nothing pending: no change
  EXPECT_EQ(Load(file), 1);
  // A counter in a directory that does not exist gives -1.
  CUIDGenerator bad((tree / "no/such/dir/uid").c_str(), 10);
  EXPECT_EQ(bad.GenerateNewUID(), -1);
}

// The counter value written to the file and the UID expected next with an upper limit of 10.
struct LimitCase {
  int32_t stored;
  long next;
};

class UIDLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UIDLimitTest, WrapsAtTheUpperLimit) {
  TempTree tree;
  std::string file = tree / "uid";
  Store(file, GetParam().stored);
  CUIDGenerator g(file.c_str(), 10);
  EXPECT_EQ(g.GenerateNewUID(), GetParam().next);
  g.DiscardNewUID();
}

// With limit 10: stored 9 gives 10, 10 and 11 wrap to 1, 0 gives 1, and a negative value such as
// -5 is simply incremented to -4.
INSTANTIATE_TEST_SUITE_P(Limit10, UIDLimitTest,
                         ::testing::Values(LimitCase{9, 10}, LimitCase{10, 1}, LimitCase{11, 1}, LimitCase{0, 1},
                                           LimitCase{-5, -4}));

TEST(UIDGeneratorTest, ShortFileFillsTheLowBytes) {
  TempTree tree;
  std::string file = tree / "uid";
  // One byte, 7, is written; the missing high bytes read as zero, so the next UID is 8, and Commit
  // then stores the full four bytes.
  std::ofstream(file, std::ios::binary).put('\x07');
  CUIDGenerator g(file.c_str(), 100);
  EXPECT_EQ(g.GenerateNewUID(), 8);
  g.CommitNewUID();
  EXPECT_EQ(Load(file), 8);
}

TEST(UIDGeneratorTest, SecondProcessWaitsForTheFirstToCommit) {
  TempTree tree;
  std::string file = tree / "uid";
  Store(file, 41);
  // The holder takes 42 from the stored 41 and keeps it pending until Release.
  HoldingProcess holder(file, true);
  EXPECT_EQ(holder.HeldId(), 42);
  long second = 0;
  // Runs on a thread so the main thread can release the holder while this generator is still
  // retrying; once the holder commits 42, the waiter gets 43.
  std::thread waiter([&] {
    CUIDGenerator g(file.c_str(), 1000);
    second = g.GenerateNewUID();
    g.CommitNewUID();
  });
  holder.Release();
  waiter.join();
  holder.Wait();
  EXPECT_EQ(second, 43);
  EXPECT_EQ(Load(file), 43);
}

TEST(UIDGeneratorTest, GivesUpWhenTheHolderNeverReleases) {
  TempTree tree;
  std::string file = tree / "uid";
  Store(file, 5);
  HoldingProcess holder(file, false);  // ends without commit: the file keeps its value
  ASSERT_EQ(holder.HeldId(), 6);
  CUIDGenerator g(file.c_str(), 1000);
  EXPECT_EQ(g.GenerateNewUID(), -1);  // after its 50 attempts, 100 ms apart
  holder.Release();
  holder.Wait();
  // The holder's hold ended with its process, and its 6 was never stored, so the file's 5 yields 6
  // again.
  EXPECT_EQ(g.GenerateNewUID(), 6);
  g.DiscardNewUID();
  EXPECT_EQ(Load(file), 5);
}

TEST(UIDGeneratorTest, ProcessesCreatingTheFileAtOnceNeverShareAnId) {
  // Each process walks the same run of missing counter files, so that they race to
  // create each one; within a file, every id handed out must differ.
  constexpr int kProcesses = 4;
  // Four processes over 4000 files give many chances for two of them to create the same file at
  // the same moment.
  constexpr int kFiles = 4000;
  TempTree tree;
  auto counter = [&](int file) { return tree / ("uid" + std::to_string(file)); };
  auto ids = [&](int process) { return tree / ("ids" + std::to_string(process)); };
  // Forked processes share no memory, so each one writes its ids to its own file for the parent to
  // read back.
  ASSERT_TRUE(testsupport::RunInProcesses(kProcesses, [&](int process) {
    std::vector<long> taken;
    for (int file = 0; file < kFiles; ++file) {
      CUIDGenerator g(counter(file).c_str(), 1000);
      taken.push_back(g.GenerateNewUID());
      g.CommitNewUID();
    }
    std::ofstream(ids(process), std::ios::binary)
        .write(reinterpret_cast<const char*>(taken.data()), static_cast<std::streamsize>(taken.size() * sizeof(long)));
    return true;
  }));
  std::vector<std::vector<long>> taken(kProcesses, std::vector<long>(kFiles));
  for (int process = 0; process < kProcesses; ++process)
    std::ifstream(ids(process), std::ios::binary)
        .read(reinterpret_cast<char*>(taken[process].data()), static_cast<std::streamsize>(kFiles * sizeof(long)));
  int shared = 0;
  for (int file = 0; file < kFiles; ++file) {
    std::vector<long> handedOut;
    for (int process = 0; process < kProcesses; ++process)
      if (taken[process][file] > 0) handedOut.push_back(taken[process][file]);
    std::sort(handedOut.begin(), handedOut.end());
    // After sorting, two equal neighbours mean that two processes got the same id from one file.
    if (std::adjacent_find(handedOut.begin(), handedOut.end()) != handedOut.end()) ++shared;
    if (!handedOut.empty()) {
      // Every process commits, so the stored counter must equal the highest id handed out; e.g.
      // ids 1, 2, 3, 4 leave 4 in the file.
      EXPECT_EQ(Load(counter(file)), handedOut.back());
    }
  }
  EXPECT_EQ(shared, 0) << "counter files of " << kFiles << " whose id went to two processes";
}

}  // namespace
