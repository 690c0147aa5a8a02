// The error log shared with other processes and other users: writers in two processes,
// a full disk, planted links and paths that hold line feeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "CommonTestSupport.h"
#include "common/ErrorLog.h"
#include "common/PXException.h"
#include "platform/uniquefd.h"
#include "support/OtherUser.h"
#include "support/Processes.h"
#include "support/SmallTmpfs.h"

namespace {

using namespace PXEXCEPTION;
using commontest::ReadLines;

const std::regex kRecord(
    "(\\d+)\\)\\t\\d\\d/\\d\\d/\\d{4}-\\d\\d:\\d\\d:\\d\\d\\tError n\xC2\xB0: 0, [^\\t]*\\t,Internal n\xC2\xB0: 0, text"
    "\\t,line : \\d+\\tmodule : (\\w+)\\tfunction : Work\\t,File or directory : ");

bool IsHeaderLine(const std::string& line) {
  return line == std::string(80, '/') || line.rfind("PXService Version : ", 0) == 0 || line.rfind("date : ", 0) == 0 ||
         line.rfind("Login Os : ", 0) == 0;
}

BOOL Write(int line, const char* module = "Mod", const char* file = "") {
  CPXException e(0, 0, line, module, "Work", "text", file, FALSE, FALSE, FALSE);
  return e.WriteErrorLog();
}

// A process's run: a fresh error-log state, then `count` distinct records.
bool WriteRun(const std::string& log, const std::string& module, int count) {
  detail::ResetErrorLogState();
  SetErrorLogPath(log.c_str());
  bool all = true;
  for (int i = 1; i <= count; ++i) all = Write(i, module.c_str()) == TRUE && all;
  return all;
}

// The sequence numbers of each module's records, in file order; fails on a torn line.
std::map<std::string, std::vector<int>> RecordsByModule(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<int>> records;
  std::string osLine;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, kRecord)) {
      records[m[2]].push_back(std::stoi(m[1]));
    } else if (!IsHeaderLine(line)) {
      // The fifth header line names the operating system; it is the only other text.
      if (osLine.empty()) osLine = line;
      EXPECT_EQ(line, osLine) << "torn or foreign line";
    }
  }
  return records;
}

class ErrorLogSharingTest : public ::testing::Test {
 protected:
  commontest::ErrorLogScope scope;
  commontest::TempDir dir;
  std::string log = dir / "VeltranelogError.txt";
};

TEST_F(ErrorLogSharingTest, TwoProcessesKeepEveryRecordWhole) {
  constexpr int kEach = 20;
  ASSERT_TRUE(
      testsupport::RunInProcesses(2, [&](int i) { return WriteRun(log, "Process" + std::to_string(i), kEach); }));
  const std::vector<std::string> lines = ReadLines(log);
  EXPECT_EQ(lines.size(), 2u * (6 + kEach));
  const auto records = RecordsByModule(lines);
  ASSERT_EQ(records.size(), 2u);
  std::vector<int> expected;
  for (int i = 1; i <= kEach; ++i) expected.push_back(i);
  for (const auto& [module, numbers] : records) EXPECT_EQ(numbers, expected) << module;
}

TEST_F(ErrorLogSharingTest, TwoProcessesTrimToExactlyAHundredLines) {
  constexpr int kEach = 150;
  ASSERT_TRUE(
      testsupport::RunInProcesses(2, [&](int i) { return WriteRun(log, "Process" + std::to_string(i), kEach); }));
  const std::vector<std::string> lines = ReadLines(log);
  EXPECT_EQ(lines.size(), 100u);
  for (const auto& [module, numbers] : RecordsByModule(lines))
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << module;
  EXPECT_FALSE(std::filesystem::exists(log + ".new"));
}

TEST_F(ErrorLogSharingTest, AFullDiskLosesOnlyTheRecord) {
  testsupport::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string full = disk / "VeltranelogError.txt";
  // Ten old lines leave 96 bytes free in the log's last page; the filler takes the rest
  // of the disk, so a run's header and first record stop after those 96 bytes.
  std::string old;
  for (int i = 0; i < 10; ++i) old += std::string(398, 'o') + "\r\n";
  commontest::WriteFile(full, old);
  {
    UniqueFd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler);
    const std::string block(4096, 'f');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.get(), "f", 1) > 0) {
    }
  }
  SetErrorLogPath(full.c_str());
  EXPECT_EQ(Write(1), FALSE);
  EXPECT_EQ(commontest::ReadFile(full), old) << "no fragment of the record stays";

  std::filesystem::remove(disk / "filler");
  EXPECT_EQ(Write(2), TRUE);
  const std::vector<std::string> lines = ReadLines(full);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], std::string(398, 'o'));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[10], m, kRecord)) << lines[10];
  EXPECT_EQ(m[1], "2");
}

TEST_F(ErrorLogSharingTest, PlantedLinksAreNeverFollowed) {
  const std::string victim = dir / "victim";
  commontest::WriteFile(victim, "precious\n");
  struct Case {
    const char* name;
    std::string linkAt;
    std::string linkTo;
    int oldLines;  // lines in the log beforehand; 100 makes the write trim through ".new"
  };
  const Case cases[] = {
      {"link at the log", log, victim, -1},
      {"dangling link at the log", log, dir / "made-through-link", -1},
      {"link at the trim's copy", log + ".new", victim, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    std::filesystem::remove(log + ".new");
    detail::ResetErrorLogState();
    SetErrorLogPath(log.c_str());
    if (c.oldLines > 0) {
      std::string content;
      for (int i = 1; i <= c.oldLines; ++i) content += "old " + std::to_string(i) + "\r\n";
      commontest::WriteFile(log, content);
    }
    ASSERT_EQ(::symlink(c.linkTo.c_str(), c.linkAt.c_str()), 0);
    const BOOL written = Write(1);
    EXPECT_EQ(commontest::ReadFile(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "made-through-link"));
    if (c.linkAt == log) {
      EXPECT_EQ(written, FALSE);
    } else {
      // The planted entry is removed and the trim goes ahead with a copy of its own.
      EXPECT_EQ(written, TRUE);
      EXPECT_EQ(ReadLines(log).size(), 100u);
      EXPECT_FALSE(std::filesystem::is_symlink(log + ".new"));
    }
  }
}

TEST_F(ErrorLogSharingTest, EveryUserWhoMayWriteTheLogMayLockIt) {
  std::string why = testsupport::WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  ::chmod(dir.str().c_str(), 0755);
  commontest::WriteFile(log, "");
  ::chmod(log.c_str(), 0666);  // the administrator lets every user's process log errors
  SetErrorLogPath(log.c_str());
  ASSERT_EQ(Write(1, "Root"), TRUE);  // root's record makes the lock file
  EXPECT_EQ(testsupport::RunAsNobody([&] { return WriteRun(log, "Other", 1) ? 0 : 1; }), 0);
  EXPECT_EQ(RecordsByModule(ReadLines(log)).count("Other"), 1u) << "the other user's record was lost";
}

// Where others can write the log's directory, whatever they put in the lock's place (a
// lock file they hold, a link, a FIFO, a hard link, a directory) costs no record: each
// waits the lock's time at most and is then appended without it.
TEST_F(ErrorLogSharingTest, APlantedLockFileLosesNoRecord) {
  const std::string lock = log + ".lock";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  UniqueFd holder;
  const Case cases[] = {
      {"held lock file",
       [&] {
         holder.Reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
         ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
       }},
      {"link", [&] { ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), lock.c_str()), 0); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }},
      {"hard link",
       [&] {
         commontest::WriteFile(dir / "theirs", "");
         ASSERT_EQ(::link((dir / "theirs").c_str(), lock.c_str()), 0);
       }},
      {"directory", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    std::filesystem::remove(lock);
    holder.Reset();
    c.plant();
    ASSERT_TRUE(WriteRun(log, "Planted", 2));
    const auto records = RecordsByModule(ReadLines(log));
    ASSERT_EQ(records.count("Planted"), 1u) << "every record was lost";
    EXPECT_EQ(records.at("Planted"), (std::vector<int>{1, 2}));
  }
  holder.Reset();
}

// A process that holds the log's lock, letting go of it for gapMs after every holdMs
// (never, with gapMs 0), as a writer that keeps others out would; ended by the test.
class LockHolder {
 public:
  LockHolder(const std::string& lockPath, int holdMs, int gapMs) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (;;) {
        ::usleep(static_cast<useconds_t>(holdMs) * 1000);
        if (gapMs == 0) continue;
        ::flock(fd, LOCK_UN);
        ::usleep(static_cast<useconds_t>(gapMs) * 1000);
        ::flock(fd, LOCK_EX);
      }
    }
    ::close(ready[1]);
    char r = 0;
    held_ = pid_ > 0 && ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);  // this test's own child, not yet reaped
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Writers that get the lock now and then cut the full log while others, who did not get
// it within their wait, write without it: no record is lost to a cut, and the log keeps
// its limit.
TEST_F(ErrorLogSharingTest, ACutByAnotherWriterLosesNoRecordWrittenWithoutTheLock) {
  constexpr int kEach = 6;
  ASSERT_TRUE(WriteRun(log, "Old", 94));  // with its header, 100 lines: every write cuts
  LockHolder holder(log + ".lock", 1000, 10);
  ASSERT_TRUE(holder.held());
  ASSERT_TRUE(
      testsupport::RunInProcesses(3, [&](int i) { return WriteRun(log, "Writer" + std::to_string(i), kEach); }));
  const std::vector<std::string> lines = ReadLines(log);
  EXPECT_LE(lines.size(), 100u);
  const auto records = RecordsByModule(lines);
  std::vector<int> expected;
  for (int i = 1; i <= kEach; ++i) expected.push_back(i);
  for (int i = 0; i < 3; ++i) {
    const std::string module = "Writer" + std::to_string(i);
    EXPECT_EQ(records.count(module) ? records.at(module) : std::vector<int>{}, expected) << module;
  }
}

// Threads raising a record each while the lock stays taken: each waits its own wait, at
// the same time as the others, not one after another's; none is lost and the full log
// keeps its limit.
TEST_F(ErrorLogSharingTest, ThreadsWaitForAHeldLockSideBySide) {
  constexpr int kThreads = 6;
  ASSERT_TRUE(WriteRun(log, "Old", 94));
  LockHolder holder(log + ".lock", 1000, 0);
  ASSERT_TRUE(holder.held());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { written += Write(1000 + t, ("Thread" + std::to_string(t)).c_str()) == TRUE; });
  for (auto& t : threads) t.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(written.load(), kThreads);
  // The waits overlap: far less than six waits of 5 s in a row, however loaded the machine.
  EXPECT_LT(waited, std::chrono::seconds(20));
  const std::vector<std::string> lines = ReadLines(log);
  EXPECT_LE(lines.size(), 100u);
  const auto records = RecordsByModule(lines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(records.count("Thread" + std::to_string(t)), 1u) << t;
}

TEST_F(ErrorLogSharingTest, ALineFeedInAPathKeepsTheRecordOnOneLine) {
  SetErrorLogPath(log.c_str());
  ASSERT_EQ(Write(1, "Mod", "/data/in\nvoice.pdf"), TRUE);
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[6].find("\t,File or directory : /data/invoice.pdf"), std::string::npos) << lines[6];
}

}  // namespace
