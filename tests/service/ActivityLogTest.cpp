// Tests of the activity log writer: line form, rewrites, daily archives, size cap.
#include "service/ActivityLog.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode leaves the CR LF endings in the text, where Lines checks them.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A last piece with no CR LF is not added, and the check below reports it.
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// Drops the date and time, which come before the first tab.
std::string TextOf(const std::string& line) { return line.substr(line.find('\t') + 1); }

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime work out daylight saving, so the result is that wall-clock time in the local
  // zone.
  t.tm_isdst = -1;
  return mktime(&t);
}

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs and tests from sharing a directory.
    dir_ = fs::temp_directory_path() / ("activitylog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "PXIndexing.log";
    // After the reset the writer treats its next line as a process's first, which empties an
    // existing file.
    activitylog::ResetForTesting();
    // Two seconds before midnight, so a test crosses into the next day by moving now_.
    now_ = LocalTime(2026, 12, 10, 23, 59, 58);
    // The lambda reads now_ at each call, so assigning now_ moves the writer's clock.
    activitylog::SetClockForTesting([this] { return now_; });
    SetLogFilePath(CString(log_.string()));
  }
  void TearDown() override {
    activitylog::ResetForTesting();
    activitylog::SetClockForTesting({});
    SetDebugAction(FALSE);
    fs::remove_all(dir_);
  }

  fs::path dir_, log_;
  std::time_t now_ = 0;
};

TEST_F(ActivityLogTest, LineHasDateCommaTimeTabTextAndCrLf) {
  LogMessage("Parameters Loaded Successfully");
  // The date is written day before month, a comma and space come before the time, and a tab comes
  // before the text.
  EXPECT_EQ(ReadAll(log_), "10/12/2026, 23:59:58\tParameters Loaded Successfully\r\n");
}

TEST_F(ActivityLogTest, FirstLineOfAProcessEmptiesAnOldFile) {
  { std::ofstream(log_) << "lines of an earlier run\r\n"; }
  LogMessage("first");
  auto lines = Lines(ReadAll(log_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "first");
  EXPECT_FALSE(fs::exists(dir_ / "PXIndexing-10-12-2026.log")) << "no archive on a process's first line";
}

TEST_F(ActivityLogTest, RewriteReplacesTheLastNewLineWithoutGrowingOrLeavingATail) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, BOOL>> writes;
    std::vector<std::string> expected;
  };
  // Each write is a text with its rewrite flag. In two rewrites, bb replaces a, c replaces bb, and
  // new is appended. A rewrite as the first line has no line to replace, so it is appended, and
  // the second rewrite then replaces it.
  const std::vector<Case> cases = {
      {"same length", {{"A", FALSE}, {"Waiting...", FALSE}, {"Waiting...", TRUE}}, {"A", "Waiting..."}},
      {"shorter rewrite", {{"Indexing Folder LONGREF...", FALSE}, {"X", TRUE}}, {"X"}},
      {"longer rewrite", {{"X", FALSE}, {"Indexing Folder LONGREF...", TRUE}}, {"Indexing Folder LONGREF..."}},
      {"two rewrites", {{"a", FALSE}, {"bb", TRUE}, {"c", TRUE}, {"new", FALSE}}, {"c", "new"}},
      {"rewrite as first line is appended", {{"first", TRUE}, {"second", TRUE}}, {"second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts as a fresh process, and its first line empties the file.
    activitylog::ResetForTesting();
    for (const auto& [text, rewrite] : c.writes) WriteLog(CString(text), rewrite);
    auto lines = Lines(ReadAll(log_));
    std::vector<std::string> texts;
    for (auto& l : lines) texts.push_back(TextOf(l));
    EXPECT_EQ(texts, c.expected);
  }
}

TEST_F(ActivityLogTest, NewDayArchivesTheFileUnderTheNewDateReplacingAnOldArchive) {
  { std::ofstream(dir_ / "PXIndexing-11-12-2026.log") << "stale archive"; }
  LogMessage("before midnight");
  now_ = LocalTime(2026, 12, 11, 0, 0, 3);
  LogMessage("after midnight");
  EXPECT_EQ(ReadAll(dir_ / "PXIndexing-11-12-2026.log"), "10/12/2026, 23:59:58\tbefore midnight\r\n");
  EXPECT_EQ(ReadAll(log_), "11/12/2026, 00:00:03\tafter midnight\r\n");
}

TEST_F(ActivityLogTest, RewriteAfterADayChangeStartsTheNewFile) {
  WriteLog("Waiting for file to index...", FALSE);
  now_ = LocalTime(2026, 12, 11, 8, 0, 0);
  // The day change archives the old file first, so this rewrite becomes the first line of a new
  // file.
  WriteLog("Waiting for file to index...", TRUE);
  EXPECT_EQ(ReadAll(log_), "11/12/2026, 08:00:00\tWaiting for file to index...\r\n");
}

TEST_F(ActivityLogTest, FileAtTheSizeLimitIsDeletedAndStartedAnewWithoutArchive) {
  LogMessage("start");
  CloseLogFile();
  // Reopening keeps nothing, so grow the file through the writer's own lines.
  activitylog::ResetForTesting();
  const std::string big(1000, 'x');
  // Lines of 1000 characters plus a 21-character prefix and CR LF, 1023 bytes each, are written
  // until the file reaches the limit, which keeps it under the limit plus 1100.
  while (fs::exists(log_) ? fs::file_size(log_) < static_cast<uintmax_t>(ACTIVITY_LOG_MAX_BYTES) : true)
    LogMessage(CString(big));
  const auto sizeAtLimit = fs::file_size(log_);
  EXPECT_LT(sizeAtLimit, static_cast<uintmax_t>(ACTIVITY_LOG_MAX_BYTES + 1100))
      << "never beyond the limit plus one line";
  LogMessage("after the limit");
  auto lines = Lines(ReadAll(log_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "after the limit");
  // The deleted file leaves no archive, only the log itself in the directory.
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path(), log_) << "no archive made";
  WriteLog("rewrite right after the limit", TRUE);
  // After the restart the rewrite has no line start to replace, so it is appended.
  EXPECT_EQ(Lines(ReadAll(log_)).size(), 2u) << "no line start is recorded for the first line";
}

TEST_F(ActivityLogTest, ConcurrentWritersNeverInterleaveLines) {
  SetDebugAction(TRUE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        CString text;
        // Texts of varying length, with every third line a rewrite, make replacing a line collide
        // with appends of other lengths.
        text.Format("thread %d line %d %s", t, i, std::string(static_cast<size_t>(i % 50), 'z').c_str());
        WriteLog(text, (i % 3 == 0) ? TRUE : FALSE);
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& line : Lines(ReadAll(log_))) {
    ASSERT_EQ(line.rfind("10/12/2026, 23:59:58\tthread ", 0), 0u) << line;
    // The prefix is 21 characters long; a tab after it would mean a second line ran into this one.
    EXPECT_EQ(line.find('\t', 21), std::string::npos) << line;
  }
}

TEST_F(ActivityLogTest, LogPathDefaultsToTheProgramDirectory) {
  // An empty path falls back to PXIndexing.log in the program's directory.
  SetLogFilePath(CString());
  EXPECT_EQ(GetLogFilePath(), GetModuleDirectory() + "/PXIndexing.log");
  EXPECT_TRUE(fs::is_directory(GetModuleDirectory().str()));
}

TEST_F(ActivityLogTest, UnwritablePathDropsTheLineAndTheNextLineTriesAgain) {
  // The parent directory does not exist yet, so the first line cannot be written.
  SetLogFilePath(CString((dir_ / "missing" / "PXIndexing.log").string()));
  LogMessage("lost");
  fs::create_directories(dir_ / "missing");
  LogMessage("kept");
  auto lines = Lines(ReadAll(dir_ / "missing" / "PXIndexing.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "kept");
}

}  // namespace

namespace {

// A crash leaves its line, dated like the others, and the process still ends by the signal.
TEST_F(ActivityLogTest, AFatalSignalLeavesALineNamingIt) {
  // The child logs by the real clock, so both lines are dated alike from one clock.
  activitylog::SetClockForTesting({});
  const pid_t child = ::fork();
  if (child == 0) {
    // The signal's default action comes after the service's handler, not a sanitizer's: the
    // sanitizer would report the deliberate fault as a crash of the test.
    ::signal(SIGSEGV, SIG_DFL);
    LogMessage("working");
    activitylog::NoteFatalSignals();
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must end by SIGSEGV and not by _exit(0), so after its line is logged the default
  // action still ends the process.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "the process ends by the signal: " << status;
  const auto lines = Lines(ReadAll(log_));
  ASSERT_EQ(lines.size(), 2u) << ReadAll(log_);
  EXPECT_EQ(TextOf(lines[1]), ":error: Veltrane ended by a fatal signal: SIGSEGV (invalid memory access)");
  // Same date and time form as the line before, from the same clock.
  EXPECT_EQ(lines[1].substr(0, 10), lines[0].substr(0, 10));
  EXPECT_EQ(lines[1].size() - TextOf(lines[1]).size(), lines[0].size() - TextOf(lines[0]).size());
}

}  // namespace
