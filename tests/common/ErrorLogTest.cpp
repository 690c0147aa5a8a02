// The error log: header, record lines, repeats, trimming, runs, threads and bad directories.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "CommonTestSupport.h"
#include "common/ErrorLog.h"
#include "common/PXException.h"
#include "common/Tool_Global.h"
#include "platform/fileio.h"

namespace {

using namespace PXEXCEPTION;
using commontest::ReadLines;

// Each test gets its own error-log scope and temporary directory; SetUp points the log at a file
// inside that directory, so a test that resets the log state must call SetErrorLogPath again
// before it raises.
class ErrorLogTest : public ::testing::Test {
 protected:
  commontest::ErrorLogScope scope;
  commontest::TempDir dir;
  std::string log = dir / "VeltranelogError.txt";
  void SetUp() override { ASSERT_EQ(SetErrorLogPath(log.c_str()), TRUE); }
  // One test replaces the OS-release files to force an error while the header is gathered;
  // restoring the defaults here keeps later tests' headers normal.
  void TearDown() override { common::detail::SetOsReleaseFiles(common::detail::DefaultOsReleaseFiles()); }

  // Every caller reads the log right after this, so building the general exception is what writes
  // the record; the internal code is always 0.
  static void Raise(int line, const char* module = "Mod", const char* function = "Func", const char* file = "",
                    int code = 0, const char* text = "text") {
    CPXException_General(code, 0, line, module, function, text, file);
  }
  // Replaces the log with CRLF-ended lines "old 1" to "old count", so a test can tell from the
  // first surviving number how many old lines a trim dropped.
  void WriteOldLines(int count) {
    std::string content;
    for (int i = 1; i <= count; ++i) content += "old " + std::to_string(i) + "\r\n";
    commontest::WriteFile(log, content);
  }
};

// An empty path is refused, and afterwards neither a raised exception nor an explicit
// WriteErrorLog creates any file.
TEST_F(ErrorLogTest, NothingIsWrittenWithoutAPath) {
  detail::ResetErrorLogState();
  EXPECT_EQ(SetErrorLogPath(""), FALSE);
  Raise(1);
  CPXException e(0, 0, 2, "M", "F", "t", "", FALSE, FALSE, FALSE);
  EXPECT_EQ(e.WriteErrorLog(), FALSE);
  EXPECT_FALSE(std::filesystem::exists(log));
}

// The run's first record brings a six-line header: a rule of 80 slashes, the version, the build
// date, the login, the OS name and a closing rule.
TEST_F(ErrorLogTest, FirstRecordOfARunComesAfterTheHeader) {
  Raise(42, "CDOM_FolderList", "Load", "/data/list.xml", 4003, "Impossible to load xml file : /data/list.xml");
  const std::string content = commontest::ReadFile(log);
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 7u);
  // Seven line feeds for seven lines, and the first one directly follows a CR, so every line ends
  // in CR LF, the last included.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 7);
  EXPECT_EQ(content.find("\n"), content.find("\r\n") + 1);
  EXPECT_EQ(lines[0], std::string(80, '/'));
  EXPECT_EQ(lines[1], "PXService Version : 2.00.460");
  CTool_Global global;
  EXPECT_EQ(lines[2], "date : " + global.GetBuildVersion().str());
  EXPECT_EQ(lines[3], "Login Os : " + global.GetCurrentUserName().str());
  EXPECT_EQ(lines[4], global.GetOSVersionInfo().Name.str());
  EXPECT_EQ(lines[5], std::string(80, '/'));
  // The caller's text appears as the internal detail, while "Impossible to load file" is the
  // catalogue text the log supplies for code 4003.
  const std::regex record(
      "1\\)\\t\\d\\d/\\d\\d/\\d{4}-\\d\\d:\\d\\d:\\d\\d\\tError n\xC2\xB0: 4003, Impossible to load file"
      "\\t,Internal n\xC2\xB0: 0, Impossible to load xml file : /data/list.xml\\t,line : 42"
      "\\tmodule : CDOM_FolderList\\tfunction : Load\\t,File or directory : /data/list.xml");
  EXPECT_TRUE(std::regex_match(lines[6], record)) << lines[6];
}

// Codes are printed as unsigned 32-bit numbers: -2 prints as 4294967294 and -1 as 4294967295; the
// day comes before the month.
TEST_F(ErrorLogTest, LineFormatPrintsNumbersUnsigned) {
  ErrorRecord r;
  r.Time = CTime(2024, 3, 5, 7, 8, 9);
  r.ErrorCode = -2;
  r.InternalCode = -1;
  r.Line = 12;
  r.Module = "M";
  r.Function = "F";
  r.DetailText = "d";
  r.CatalogueText = "c";
  r.FileOrDirectory = "/f";
  EXPECT_EQ(detail::FormatErrorLogLine(3, r),
            "3)\t05/03/2024-07:08:09\tError n\xC2\xB0: 4294967294, c\t,Internal n\xC2\xB0: 4294967295, d"
            "\t,line : 12\tmodule : M\tfunction : F\t,File or directory : /f\r\n");
}

// Only the last written record is compared, by line and by module, function and file regardless of
// case; code and text do not count, and a skipped repeat takes no sequence number.
TEST_F(ErrorLogTest, RepeatsOfTheLastRecordAreSkipped) {
  Raise(10, "Mod", "Func", "/a", 0, "first");
  Raise(10, "MOD", "func", "/A", 4010, "other code and text");  // repeat: skipped
  Raise(11, "Mod", "Func", "/a");                               // another line: written
  Raise(10, "Mod", "Func", "/a");                               // equal to the last but one: written
  Raise(10, "Mod", "Func", "/b");                               // another file: written
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 6u + 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[6 + i].rfind(std::to_string(i + 1) + ")\t", 0), 0u) << lines[6 + i];
  EXPECT_NE(lines[6].find(", first\t"), std::string::npos);
}

// A run's first record adds 7 lines (header plus record) and the log keeps the last 100: 93 old
// lines make exactly 100; 94 make 101, dropping "old 1"; 150 make 157, dropping 57, so "old 58"
// comes first.
TEST_F(ErrorLogTest, TrimmingKeepsAtMostAHundredLines) {
  struct Case {
    int oldLines;
    int recordsBefore;  // records of this run already written (0: the next one is the run's first)
    int firstOldKept;   // 0 when the log was written anew from the run's own lines
  };
  const Case cases[] = {{93, 0, 1}, {94, 0, 2}, {99, 0, 7}, {150, 0, 58}};
  for (const Case& c : cases) {
    detail::ResetErrorLogState();
    SetErrorLogPath(log.c_str());
    WriteOldLines(c.oldLines);
    Raise(1);
    const std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 100u) << c.oldLines;
    EXPECT_EQ(lines[0], "old " + std::to_string(c.firstOldKept)) << c.oldLines;
    EXPECT_EQ(lines[92], "old " + std::to_string(c.oldLines)) << c.oldLines;
    EXPECT_EQ(lines[93], std::string(80, '/'));
    EXPECT_FALSE(std::filesystem::exists(log + ".new"));
  }
  // Later records of a run: 99 lines stay, 100 are cut to the last 99.
  for (int oldLines : {98, 99, 100}) {
    // The state is not reset here, so these are later records of the same run and add no header:
    // 98 old lines grow to 99, 99 grow to 100, and 100 lose "old 1" to make room.
    WriteOldLines(oldLines);
    Raise(1000 + oldLines);
    const std::vector<std::string> lines = ReadLines(log);
    const size_t expected = oldLines < 99 ? static_cast<size_t>(oldLines) + 1 : 100u;
    ASSERT_EQ(lines.size(), expected) << oldLines;
    EXPECT_EQ(lines[expected - 2], "old " + std::to_string(oldLines));
    EXPECT_EQ(lines[0], "old " + std::to_string(oldLines < 100 ? 1 : 2));
    EXPECT_NE(lines.back().find(",line : " + std::to_string(1000 + oldLines)), std::string::npos);
  }
}

// The unterminated "tail" still counts as a line: 94 old lines plus 7 new ones give 101, so "old
// 1" is dropped; 93 lines would have kept it.
TEST_F(ErrorLogTest, LastLineWithoutLineEndCountsAsALine) {
  std::string content;
  for (int i = 1; i <= 93; ++i) content += "old " + std::to_string(i) + (i < 93 ? "\r\n" : "");
  commontest::WriteFile(log, content + "\r\n" + "tail");  // 94 lines, the last without its end
  Raise(1);
  const std::vector<std::string> lines = ReadLines(log);
  EXPECT_EQ(lines[0], "old 2");
}

// After a reset the log holds 6 + 2 + 6 + 1 = 15 lines: the second header starts at index 8 and
// its record is numbered 1 again.
TEST_F(ErrorLogTest, ASecondRunWritesItsOwnHeaderAndNumbersFromOne) {
  Raise(1);
  Raise(2);
  detail::ResetErrorLogState();
  SetErrorLogPath(log.c_str());
  Raise(1);
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 6u + 2u + 6u + 1u);
  EXPECT_EQ(lines[8], std::string(80, '/'));
  EXPECT_EQ(lines[14].rfind("1)\t", 0), 0u);
}

// With no OS-release file, gathering the header raises error 4020 itself; that record is written
// as number 2 after the outer record, and the header still has its six lines.
TEST_F(ErrorLogTest, ARecordRaisedWhileGatheringTheHeaderFollowsTheFirstRecord) {
  common::detail::SetOsReleaseFiles({dir / "no-os-release"});
  Raise(5, "Outer", "Run");
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], std::string(80, '/'));
  EXPECT_NE(lines[6].find("module : Outer"), std::string::npos);
  EXPECT_EQ(lines[6].rfind("1)\t", 0), 0u);
  EXPECT_EQ(lines[7].rfind("2)\t", 0), 0u);
  EXPECT_NE(lines[7].find("Error n\xC2\xB0: 4020, RtlGetVersion was not found"), std::string::npos);
  EXPECT_NE(lines[7].find("module : CTool_Global\tfunction : GetOSVersionInfo"), std::string::npos);
}

// 8 threads of 15 records make 6 + 120 = 126 lines, so the trim leaves 100 record lines numbered
// 21 to 120, each whole and in order.
TEST_F(ErrorLogTest, ThreadsWriteWholeLinesOneAtATime) {
  constexpr int kThreads = 8;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) Raise(t * 100 + i, "Thread", "Work", "", 0, "concurrent");
    });
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 100u);  // the header and the oldest records were trimmed away
  const std::regex record("\\d+\\)\\t.*\\tmodule : Thread\\tfunction : Work\\t,File or directory : ");
  std::vector<int> numbers;
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, record)) << line;
    numbers.push_back(std::stoi(line));
  }
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(numbers.back(), kThreads * kEach);
}

// The path's parent is a regular file, so the log can be neither opened nor created.
TEST_F(ErrorLogTest, UnusableDirectoryLosesOnlyTheRecord) {
  // A file where the log's directory should be: the log can be neither opened nor created.
  const std::string notADirectory = dir / "plain";
  commontest::WriteFile(notADirectory, "x");
  SetErrorLogPath((notADirectory + "/VeltranelogError.txt").c_str());
  CPXException e(0, 0, 1, "M", "F", "t", "", FALSE, FALSE, FALSE);
  // The second call returns TRUE because it repeats the failed record and is skipped.
  EXPECT_EQ(e.WriteErrorLog(), FALSE);
  // The record still counts: its repeat is skipped, and the run wrote no header.
  EXPECT_EQ(e.WriteErrorLog(), TRUE);
  // Once the path is usable, the log gets no header and the record is numbered 2: the failed
  // record used the run's header and took number 1.
  SetErrorLogPath(log.c_str());
  Raise(2);
  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("2)\t", 0), 0u);
}

// 100 old lines mean the write trims through a copy; a 64-byte size limit makes both that copy and
// any append fail.
TEST_F(ErrorLogTest, ALogThatCannotGrowIsLeftWhole) {
  // A file-size limit makes writes fail as on a full disk.
  WriteOldLines(100);
  const std::string before = commontest::ReadFile(log);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit return an error instead of killing the test
  // process.
  const auto savedSignal = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  CPXException e(0, 0, 1, "M", "F", "t", "", FALSE, FALSE, FALSE);
  const BOOL written = e.WriteErrorLog();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(written, FALSE);
  EXPECT_EQ(commontest::ReadFile(log), before);
  EXPECT_FALSE(std::filesystem::exists(log + ".new"));
}

// A file call that fails (a disk that fills up, a trimmed copy that cannot replace the log)
// loses at most the record at hand, never a line of the log, and leaves no copy behind.
TEST_F(ErrorLogTest, AFailingFileCallLosesOnlyTheRecord) {
  using fileio::faults::Call;
  using fileio::faults::ScopedFault;
  struct Case {
    const char* what;
    int oldLines;
    std::function<std::unique_ptr<ScopedFault>()> fault;
    bool recordWritten;  // to the log as it was (a failed trim leaves it untrimmed)
  };
  const Case cases[] = {
      {"the disk fills up part way through the record", 10, [] { return std::make_unique<ScopedFault>(size_t{20}); },
       false},
      {"the trimmed copy cannot be written", 100, [] { return std::make_unique<ScopedFault>(Call::Write, 1); }, false},
      {"the trimmed copy cannot replace the log", 100, [] { return std::make_unique<ScopedFault>(Call::Rename, 1); },
       true},
  };
  // Each write uses a new line number so that no record counts as a repeat of the one before and
  // is skipped.
  int line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOldLines(c.oldLines);
    const std::string before = commontest::ReadFile(log);
    BOOL written;
    {
      const auto fault = c.fault();
      CPXException e(0, 0, ++line, "M", "F", "t", "", FALSE, FALSE, FALSE);
      written = e.WriteErrorLog();
    }
    EXPECT_EQ(written, c.recordWritten ? TRUE : FALSE);
    const std::string after = commontest::ReadFile(log);
    // When only the rename fails, the record is appended to the untrimmed log, so the old content
    // stays as a prefix.
    if (c.recordWritten) {
      EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the old lines stay as they were";
      EXPECT_NE(ReadLines(log).back().find(",line : " + std::to_string(line)), std::string::npos);
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_FALSE(std::filesystem::exists(log + ".new"));

    // After each failure the next record must still be written and be the last line.
    Raise(++line);
    EXPECT_NE(ReadLines(log).back().find(",line : " + std::to_string(line)), std::string::npos)
        << "the next record is written whole";
  }
}

// Both a character device and a directory are refused as the log, even though each path exists.
TEST_F(ErrorLogTest, APathThatIsNoFileIsRefused) {
  SetErrorLogPath("/dev/zero");
  CPXException e(0, 0, 1, "M", "F", "t", "", FALSE, FALSE, FALSE);
  EXPECT_EQ(e.WriteErrorLog(), FALSE);
  SetErrorLogPath(dir.path().c_str());
  CPXException again(0, 0, 2, "M", "F", "t", "", FALSE, FALSE, FALSE);
  EXPECT_EQ(again.WriteErrorLog(), FALSE);
}

}  // namespace
