// The Activity page's reading of the service's log file: lines, details, errors, rewrites.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppletTestEnvironment.h"
#include "MemoryLogTree.h"
#include "applet/ActivityLogReader.h"

using applet_test::AppletTestEnvironment;
using applet_test::MemoryLogTree;
using mistlake::CActivityLogReader;
using Lines = std::vector<std::string>;

namespace {

// Tests the reader behind the Activity page against a real log file in a test directory, with two
// in-memory trees standing in for the page's activity and error lists. Each test writes lines in
// the service's format through Append or whole-file writes, then calls Read and compares the
// trees' lines, selection and clear count. The tests cover a growing file, a last line rewritten
// in place, a shrunk, replaced or missing file, and a very long file. They also cover a path that
// is no plain file, a line written in two parts, and the date shortening applied to each shown
// line.
class ActivityLogReaderTest : public ::testing::Test {
 protected:
  // Appends lines as the service writes them: date, time, tab, text, CR LF.
  void Append(const std::vector<std::string>& texts) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    // The seconds digit cycles through 0 to 9 and count_ carries on across Append calls within a
    // test, so a line's shown time gives its position in the file: after three lines, "new" shows
    // 10:00:03.
    for (const std::string& t : texts) out << "10/12/2026, 10:00:0" << (count_++ % 10) << "\t" << t << "\r\n";
  }
  void Read() { reader_.ReadActivityLog(path_.c_str()); }

  AppletTestEnvironment env_;
  std::string path_ = (env_.Root() / "PXIndexing.log").string();
  int count_ = 0;
  MemoryLogTree activity_;
  MemoryLogTree errors_;
  CActivityLogReader reader_{activity_, errors_};
};

TEST_F(ActivityLogReaderTest, BuildsBothTreesFromLinesDetailsAndErrors) {
  // Seven lines take seconds 0 to 6. The top-level error at 03 reaches only the error tree, while
  // the detail error at 04 reaches both. The first detail has no line above it and is shown
  // unindented.
  Append({":sub: early detail", "Starting...", ":sub: detail one", ":error: Error While Loading Parameters",
          ":sub: :error: No Archive Directory for F1", "Parameters Loaded Successfully", ":sub: detail two"});
  Read();
  EXPECT_EQ(activity_.Lines(),
            (Lines{"10/12/26, 10:00:00  early detail", "10/12/26, 10:00:01 Starting...",
                   "  10/12/26, 10:00:02  detail one", "  !10/12/26, 10:00:04   No Archive Directory for F1",
                   "10/12/26, 10:00:05 Parameters Loaded Successfully", "  10/12/26, 10:00:06  detail two"}));
  EXPECT_EQ(errors_.Lines(), (Lines{"!10/12/26, 10:00:03  Error While Loading Parameters",
                                    "!10/12/26, 10:00:04   No Archive Directory for F1"}));
  // The selection is the last top-level line of each tree, not the detail written after it.
  EXPECT_EQ(activity_.SelectedText(), "10/12/26, 10:00:05 Parameters Loaded Successfully");
  EXPECT_EQ(errors_.SelectedText(), "10/12/26, 10:00:04   No Archive Directory for F1");
}

TEST_F(ActivityLogReaderTest, FollowsAGrowingFileAndTheRewriteOfItsLastLine) {
  Append({"one"});
  Read();
  Read();  // unchanged: one line after every read
  EXPECT_EQ(activity_.Lines(), (Lines{"10/12/26, 10:00:00 one"}));

  Append({"two", "Indexing 10%"});
  Read();
  EXPECT_EQ(activity_.Lines(),
            (Lines{"10/12/26, 10:00:00 one", "10/12/26, 10:00:01 two", "10/12/26, 10:00:02 Indexing 10%"}));
  // The service writes its progress line over itself: same length, new text.
  std::string text = env_.ReadFile(path_);
  // Same length, so only the content tells the reader that the line changed.
  text.replace(text.find("10%"), 3, "20%");
  env_.WriteFile(path_, text);
  Read();
  EXPECT_EQ(activity_.Lines().back(), "10/12/26, 10:00:02 Indexing 20%");
  EXPECT_EQ(activity_.Lines().size(), 3u);
  // No clear means the line was replaced in the tree rather than the whole tree rebuilt.
  EXPECT_EQ(activity_.Clears(), 0);
}

TEST_F(ActivityLogReaderTest, StartsOverWhenTheFileShrankAndShowsAMissingFile) {
  Append({"old one", "old two", ":error: old error"});
  Read();
  ASSERT_EQ(errors_.Lines().size(), 1u);

  // Archived and begun anew: shorter than what was read.
  std::filesystem::rename(path_, env_.Root() / "PXIndexing-11-12-2026.log");
  // With the file renamed away, both trees are emptied and the activity tree shows a single
  // placeholder line.
  Read();
  EXPECT_EQ(activity_.Lines(), (Lines{"No log file"}));
  EXPECT_TRUE(errors_.Lines().empty());

  Append({"new"});
  Read();
  // The new file starts at count 3, so its line shows 10:00:03, and nothing of the old file
  // remains.
  EXPECT_EQ(activity_.Lines(), (Lines{"10/12/26, 10:00:03 new"}));

  env_.WriteFile(path_, "");
  Read();
  EXPECT_TRUE(activity_.Lines().empty());
  Append({"again"});
  Read();
  EXPECT_EQ(activity_.Lines(), (Lines{"10/12/26, 10:00:04 again"}));

  env_.WriteFile(path_, "");
  // The one line "x" is shorter than the "again" line read before, so the reader must start over
  // rather than wait for growth.
  Append({"x"});  // shorter than before
  Read();
  EXPECT_EQ(activity_.Lines(), (Lines{"10/12/26, 10:00:05 x"}));
  // After the restart the read length is exactly the new file's size.
  EXPECT_EQ(reader_.GetLengthRead(), static_cast<std::int64_t>(env_.ReadFile(path_).size()));
  EXPECT_FALSE(reader_.IsBusy());
}

// The service's log replaced between two reads by a new run's file (renamed into place,
// or written anew under the same inode): shown from its start, never mixed with the old.
TEST_F(ActivityLogReaderTest, AReplacedLogIsShownFromItsStart) {
  const std::string oldRun =
      "10/12/2026, 10:00:00\tStarting...\r\n10/12/2026, 10:00:01\tIndexing F1xx\r\n"
      "10/12/2026, 10:00:02\tstopped\r\n";
  const std::string sameLength =
      "10/12/2026, 11:00:00\tStarting...\r\n10/12/2026, 11:00:01\t:error: no F1\r\n"
      "10/12/2026, 11:00:02\tworking\r\n";
  const std::string longer =
      "10/12/2026, 12:00:00\tStarting...\r\n10/12/2026, 12:00:01\t:error: F2 missing\r\n"
      "10/12/2026, 12:00:02\tParameters Loaded Successfully\r\n";
  // Equal sizes mean a size check alone cannot reveal the swap; the longer file checks that growth
  // is not mistaken for appended lines.
  ASSERT_EQ(oldRun.size(), sameLength.size());
  ASSERT_GT(longer.size(), oldRun.size());
  // The loop runs four rounds: each replacement (renamed into place or truncated and rewritten)
  // against each next file.
  for (bool renamed : {true, false}) {
    for (const std::string& next : {sameLength, longer}) {
      env_.WriteFile(path_, oldRun);
      Read();
      ASSERT_EQ(activity_.Lines().size(), 3u);
      if (renamed) {
        const std::string fresh = path_ + ".new";
        env_.WriteFile(fresh, next);
        std::filesystem::rename(fresh, path_);
      } else {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << next;
      }
      Read();
      const bool same = next.size() == oldRun.size();
      // In both rounds the error line reaches only the error tree, so the activity tree holds two
      // lines.
      EXPECT_EQ(activity_.Lines(),
                same ? (Lines{"10/12/26, 11:00:00 Starting...", "10/12/26, 11:00:02 working"})
                     : (Lines{"10/12/26, 12:00:00 Starting...", "10/12/26, 12:00:02 Parameters Loaded Successfully"}))
          << renamed;
      EXPECT_EQ(errors_.Lines(),
                same ? (Lines{"!10/12/26, 11:00:01  no F1"}) : (Lines{"!10/12/26, 12:00:01  F2 missing"}))
          << renamed;
      // Removing the file and reading once resets the trees, so each round starts from "No log
      // file".
      std::filesystem::remove(path_);
      Read();  // "No log file" between two rounds
    }
  }
}

// A progress line rewritten longer than it was is changed in place, not cut in two.
TEST_F(ActivityLogReaderTest, ALastLineRewrittenLongerIsChangedInPlace) {
  Append({"one", "Indexing 9%"});
  Read();
  std::string text = env_.ReadFile(path_);
  // The line grows by one byte, so a reader going by size alone would see a small append.
  text.replace(text.find("9%"), 2, "10%");
  env_.WriteFile(path_, text);
  Read();
  EXPECT_EQ(activity_.Lines(), (Lines{"10/12/26, 10:00:00 one", "10/12/26, 10:00:01 Indexing 10%"}));
  Append({"next"});
  Read();
  EXPECT_EQ(activity_.Lines().back(), "10/12/26, 10:00:02 next");
  EXPECT_EQ(activity_.Lines().size(), 3u);
  EXPECT_EQ(activity_.Clears(), 0);
}

// A log far longer than the service ever writes shows its tail, from a whole line.
TEST_F(ActivityLogReaderTest, ALongLogShowsItsTailFromAWholeLine) {
  {
    std::ofstream out(path_, std::ios::binary);
    const std::string line = "10/12/2026, 10:00:00\tfiller line of some length, as the service writes them\r\n";
    // Each filler line is 77 bytes, so the file runs past three read windows and only its tail can
    // be shown.
    for (std::int64_t written = 0; written < 3 * CActivityLogReader::READ_WINDOW; written += line.size()) out << line;
    out << "10/12/2026, 10:00:01\tthe last line\r\n";
  }
  Read();
  const Lines lines = activity_.Lines();
  ASSERT_FALSE(lines.empty());
  // At 77 bytes a line, a window holds fewer than READ_WINDOW / 60 lines; a higher count would
  // mean more than the tail was read.
  EXPECT_LT(lines.size(), static_cast<size_t>(CActivityLogReader::READ_WINDOW / 60));
  // The first shown line is a whole filler line, not the fragment where the window began.
  EXPECT_EQ(lines.front(), "10/12/26, 10:00:00 filler line of some length, as the service writes them");
  EXPECT_EQ(lines.back(), "10/12/26, 10:00:01 the last line");
}

TEST_F(ActivityLogReaderTest, AnotherFileIsShownFromItsStart) {
  Append({"first file"});
  Read();
  const std::string other = (env_.Root() / "other.log").string();
  env_.WriteFile(other, "11/12/2026, 09:00:00\tline one of a longer file\r\n11/12/2026, 09:00:01\tline two\r\n");
  reader_.ReadActivityLog(other.c_str());
  // The other file replaces the first file's lines entirely, shown from its start.
  EXPECT_EQ(activity_.Lines(), (Lines{"11/12/26, 09:00:00 line one of a longer file", "11/12/26, 09:00:01 line two"}));
}

TEST_F(ActivityLogReaderTest, APathThatIsNoPlainFileIsLeftAlone) {
  Append({"shown"});
  Read();
  const std::string fifo = (env_.Root() / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The directory and the FIFO each leave the trees empty, and the reader must not stay busy, for
  // example blocked on opening the pipe.
  for (const std::string& other : {env_.Root().string(), fifo}) {
    reader_.ReadActivityLog(other.c_str());
    EXPECT_TRUE(activity_.Lines().empty()) << other;
    EXPECT_FALSE(reader_.IsBusy());
  }
  Read();
  EXPECT_EQ(activity_.Lines(), (Lines{"10/12/26, 10:00:00 shown"}));
}

TEST_F(ActivityLogReaderTest, AFirstLineWrittenInTwoPartsIsShownWhole) {
  std::ofstream(path_, std::ios::binary) << "10/12/2026, 10:00:00\t:error: Catalogues";
  Read();
  // Without its CR LF the line is not shown yet.
  EXPECT_TRUE(activity_.Lines().empty());
  std::ofstream(path_, std::ios::binary | std::ios::app) << " path is not valid\r\n";
  Read();
  EXPECT_TRUE(activity_.Lines().empty());
  // Once complete, the error line reaches only the error tree, whole, with the time of its first
  // part.
  EXPECT_EQ(errors_.Lines(), (Lines{"!10/12/26, 10:00:00  Catalogues path is not valid"}));
}

TEST(ActivityLogShortenDateTest, ShortensTheFourDigitYearWhereverItFollowsASlash) {
  const struct {
    const char* line;
    const char* shortened;
  } cases[] = {
      {"10/12/2026, 10:00:00 text", "10/12/26, 10:00:00 text"},
      {"10/12/2026, 10:00:00 file /2026/a.pdf", "10/12/26, 10:00:00 file /26/a.pdf"},
      {"10/12/2026, 10:00:00 /2025 stays", "10/12/26, 10:00:00 /2025 stays"},
      {"no date here", "no date here"},
      {"a/b", "a/b"},
      {"10/12/20", "10/12/20"},
      {"/data/x.pdf", "/data/x.pdf"},
  };
  // Going by the cases, "/2026" inside a path is shortened like the date, "/2025" is kept, and a
  // two-digit year or a line without a date is left as it is.
  for (const auto& c : cases) EXPECT_EQ(CActivityLogReader::ShortenDate(c.line), c.shortened) << c.line;
}

}  // namespace
