// The UID generator: counter arithmetic, pending state, and two processes on one file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "framework/UIDGenerator.h"

using namespace kestrix_test;

namespace {

void Store(const std::string& path, int32_t value) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&value), 4);
}

int32_t Load(const std::string& path) {
  int32_t value = 0;
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&value), 4);
  return value;
}

TEST(UIDGenerator, MissingFileStartsAtOneAndCommitsStore) {
  TempTree tree;
  std::string file = tree / "uid";
  CUIDGenerator g(file.c_str(), 2147483647);
  EXPECT_EQ(g.GenerateNewUID(), 1);
  EXPECT_EQ(g.GenerateNewUID(), -2);
  g.CommitNewUID();
  EXPECT_EQ(Load(file), 1);
  EXPECT_EQ(g.GenerateNewUID(), 2);
  g.DiscardNewUID();
  EXPECT_EQ(Load(file), 1);
  g.CommitNewUID();  // nothing pending: no change
  EXPECT_EQ(Load(file), 1);
  CUIDGenerator bad((tree / "no/such/dir/uid").c_str(), 10);
  EXPECT_EQ(bad.GenerateNewUID(), -1);
}

struct LimitCase {
  int32_t stored;
  long next;
};

class UIDLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UIDLimit, WrapsAtTheUpperLimit) {
  TempTree tree;
  std::string file = tree / "uid";
  Store(file, GetParam().stored);
  CUIDGenerator g(file.c_str(), 10);
  EXPECT_EQ(g.GenerateNewUID(), GetParam().next);
  g.DiscardNewUID();
}

INSTANTIATE_TEST_SUITE_P(Limit10, UIDLimit,
                         ::testing::Values(LimitCase{9, 10}, LimitCase{10, 1}, LimitCase{11, 1}, LimitCase{0, 1},
                                           LimitCase{-5, -4}));

TEST(UIDGenerator, ShortFileFillsTheLowBytes) {
  TempTree tree;
  std::string file = tree / "uid";
  std::ofstream(file, std::ios::binary).put('\x07');
  CUIDGenerator g(file.c_str(), 100);
  EXPECT_EQ(g.GenerateNewUID(), 8);
  g.CommitNewUID();
  EXPECT_EQ(Load(file), 8);
}

TEST(UIDGenerator, SecondProcessWaitsForTheFirstToCommit) {
  TempTree tree;
  std::string file = tree / "uid";
  Store(file, 41);
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    CUIDGenerator g(file.c_str(), 1000);
    long id = g.GenerateNewUID();
    (void)!::write(held[1], &id, sizeof id);
    char c;
    (void)!::read(release[0], &c, 1);
    g.CommitNewUID();
    ::_exit(0);
  }
  long first = 0;
  ASSERT_EQ(::read(held[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
  EXPECT_EQ(first, 42);
  long second = 0;
  std::thread waiter([&] {
    CUIDGenerator g(file.c_str(), 1000);
    second = g.GenerateNewUID();
    g.CommitNewUID();
  });
  (void)!::write(release[1], "x", 1);
  waiter.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(second, 43);
  EXPECT_EQ(Load(file), 43);
}

TEST(UIDGenerator, GivesUpWhenTheHolderNeverReleases) {
  TempTree tree;
  std::string file = tree / "uid";
  Store(file, 5);
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    CUIDGenerator g(file.c_str(), 1000);
    long id = g.GenerateNewUID();
    (void)!::write(held[1], &id, sizeof id);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);  // ends without commit: the file keeps its value
  }
  long first = 0;
  ASSERT_EQ(::read(held[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
  CUIDGenerator g(file.c_str(), 1000);
  EXPECT_EQ(g.GenerateNewUID(), -1);  // after its 50 attempts, 100 ms apart
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(g.GenerateNewUID(), 6);
  g.DiscardNewUID();
  EXPECT_EQ(Load(file), 5);
}

}  // namespace
