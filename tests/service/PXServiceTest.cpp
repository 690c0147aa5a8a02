// Tests of the module's status handler: which reports become new activity-log lines,
// which rewrite the last one, and which only reset the watchdog.
#include "service/PXService.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ServiceTestSupport.h"
#include "service/ActivityLog.h"

using namespace servicetest;

namespace {

std::vector<std::string> LogTexts(const fs::path& log) {
  std::vector<std::string> texts;
  const std::string all = ReadFile(log);
  size_t start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = all.substr(start, end - start);
    texts.push_back(line.substr(line.find('\t') + 1));
  }
  return texts;
}

CPXService& Module() {
  static CPXService module;
  return module;
}

TEST(PXServiceTest, RepeatedWaitingAndProgressReportsRewriteTheirLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> reports;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"same progress twice", {{2, "Indexing Folder F..."}, {2, "Indexing Folder F..."}}, {"Indexing Folder F..."}},
      {"same message twice", {{0, "x"}, {0, "x"}}, {"x", "x"}},
      {"keep-alive between two waits", {{1, "Waiting for file to index..."}, {3, ""}, {1, "Waiting for file to index..."}},
       {"Waiting for file to index..."}},
      {"same state, other text", {{1, "a"}, {1, "b"}}, {"a", "b"}},
      {"another state between", {{2, "p"}, {0, "m"}, {2, "p"}}, {"p", "m", "p"}},
      {"debug lines are plain lines", {{5, "index file /a.pdf"}, {5, "index file /a.pdf"}},
       {"index file /a.pdf", "index file /a.pdf"}},
  };
  TempDir dir("module");
  const fs::path log = dir.path() / "PXIndexing.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activitylog::ResetForTesting();
    SetLogFilePath(CString(log.string()));
    Module().ReportStatus(0, "start");
    for (const auto& [state, text] : c.reports) Module().ReportStatus(state, CString(text));
    std::vector<std::string> expected{"start"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(LogTexts(log), expected);
  }
  activitylog::ResetForTesting();
}

TEST(PXServiceTest, KeepAliveResetsTheWatchdogAndWritesNothing) {
  TempDir dir("module");
  activitylog::ResetForTesting();
  SetLogFilePath(CString((dir.path() / "PXIndexing.log").string()));
  const DWORD before = CKestrixModule::m_WatchdogCounter;
  Module().ReportStatus(3, "");
  EXPECT_NE(CKestrixModule::m_WatchdogCounter.load(), before);
  EXPECT_FALSE(fs::exists(dir.path() / "PXIndexing.log"));
  activitylog::ResetForTesting();
}

}  // namespace
