// Tests of the module's status handler: which reports become new activity-log lines,
// which rewrite the last one, and which only reset the watchdog.
#include "service/PXService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServiceTestSupport.h"
#include "common/ErrorLog.h"
#include "service/ActivityLog.h"
#include "service/liveroad/IndexWriterRegistry.h"

using namespace servicetest;

namespace {

// Splits the log at each "\r\n" and keeps what follows the first tab of each line, so
// "…\tStopped\r\n" gives "Stopped"; a line without a tab is kept whole (npos + 1 wraps to 0), and
// a last fragment with no "\r\n" is not returned.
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

// A single module object is shared by every test in this file, so tests reset its controller and
// configuration afterwards and ModuleOn rebuilds them.
CPXService& Module() {
  static CPXService module;
  return module;
}

// The module as its StartModule leaves it, on a program directory holding a configuration
// that names `foldersList` (with the given priority text), and an activity log of its own.
CPXService& ModuleOn(const fs::path& programDir, const fs::path& foldersList, const std::string& priority = "") {
  ConfigSpec spec;
  spec.foldersList = foldersList.string();
  if (!priority.empty()) spec.priority = priority;
  WriteFile(programDir / "VeltraneConfig.xml", ConfigXml(spec));
  // The activity log is reset before being pointed at this directory's own file, so each setup
  // writes to a log of its own.
  activitylog::ResetForTesting();
  SetLogFilePath(CString((programDir / "PXIndexing.log").string()));

  CPXService& module = Module();
  module.m_Config = std::make_unique<CIndexingConfig>(CString((programDir / "VeltraneConfig.xml").string()));
  module.m_Config->ProgramDirectory = CString(programDir.string() + "/");
  module.m_Controller = std::make_unique<CIndexingController>(module.m_Config.get());
  // Cleared so that the next work step applies the configured priority again; the work-step test
  // expects it TRUE after the first step.
  module.m_PriorityApplied = FALSE;
  return module;
}

TEST(PXServiceTest, RepeatedWaitingAndProgressReportsRewriteTheirLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> reports;
    std::vector<std::string> lines;
  };
  // Each report is a (state, text) pair, and the expected lines come after the "start" line. For
  // example, state 1 "Waiting…", then a state-3 keep-alive with no text, then the same state-1
  // text leaves one line, while two equal state-0 or state-5 texts leave two.
  const std::vector<Case> cases = {
      {"same progress twice", {{2, "Indexing Folder F..."}, {2, "Indexing Folder F..."}}, {"Indexing Folder F..."}},
      {"same message twice", {{0, "x"}, {0, "x"}}, {"x", "x"}},
      {"keep-alive between two waits",
       {{1, "Waiting for file to index..."}, {3, ""}, {1, "Waiting for file to index..."}},
       {"Waiting for file to index..."}},
      {"same state, other text", {{1, "a"}, {1, "b"}}, {"a", "b"}},
      {"another state between", {{2, "p"}, {0, "m"}, {2, "p"}}, {"p", "m", "p"}},
      {"debug lines are plain lines",
       {{5, "index file /a.pdf"}, {5, "index file /a.pdf"}},
       {"index file /a.pdf", "index file /a.pdf"}},
  };
  TempDir dir("module");
  const fs::path log = dir.path() / "PXIndexing.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is reset and re-pointed at the same file for every case, so one case's lines do not
    // show up in the next case's expected list.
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
  // Read before the report; the check only asks that the counter changed, not by how much.
  const DWORD before = CKestrixModule::m_WatchdogCounter;
  Module().ReportStatus(3, "");
  EXPECT_NE(CKestrixModule::m_WatchdogCounter.load(), before);
  // A keep-alive must not even create the log file.
  EXPECT_FALSE(fs::exists(dir.path() / "PXIndexing.log"));
  activitylog::ResetForTesting();
}

// The work step on a module whose folders list has no folder to start, so that the
// only wait is the step's own, which a signalled module event ends at once.
TEST(PXServiceTest, WorkStepReloadsTheFoldersListOnlyWhenItsTimeChanges) {
  TempDir dir("workstep");
  const fs::path list = dir.path() / "Pellavox Folders.xml";
  // The only folder is switched off, so no folder starts and each step logs "No folder use
  // Indexing Service".
  WriteFile(list, FoldersListXml({{"F01", "Off", (dir.path() / "a").string(), "", "", false}}));
  CPXService& module = ModuleOn(dir.path(), list);
  module.m_Controller->AddListener(&module);
  // An empty time differs from the file's time, so the first step loads the list.
  module.m_FoldersListTime = CTime();
  CEvent event(FALSE, FALSE);
  // The event is signalled before every step so that the step's own wait ends at once.
  auto step = [&] {
    event.SetEvent();
    return ReloadFoldersIfChanged(&module, &event);
  };

  EXPECT_TRUE(step());
  EXPECT_TRUE(module.m_PriorityApplied);
  // The time is unchanged, so the second step adds only the error line and no second "Loading"
  // line.
  EXPECT_TRUE(step());
  EXPECT_EQ(
      LogTexts(dir.path() / "PXIndexing.log"),
      (std::vector<std::string>{"Loading Pellavox Folders.xml", "Pellavox Folders.xml Loaded Successfully",
                                ":error: No folder use Indexing Service", ":error: No folder use Indexing Service"}));

  // An older copy counts as a change too: any other time reloads the list.
  fs::last_write_time(list, fs::last_write_time(list) - std::chrono::hours(24));
  EXPECT_TRUE(step());
  fs::remove(list);
  EXPECT_TRUE(step());
  auto texts = LogTexts(dir.path() / "PXIndexing.log");
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[4], "Loading Pellavox Folders.xml");
  EXPECT_EQ(texts[7], ":error: Pellavox Folders.xml not found");
  EXPECT_EQ(texts[8], ":error: No folder use Indexing Service") << "the list in force stays";

  // With the stop marker in the program directory, a step returns false and logs nothing.
  WriteFile(dir.path() / "_stop_", "stop\r\n");
  EXPECT_FALSE(step());
  EXPECT_EQ(LogTexts(dir.path() / "PXIndexing.log").size(), 9u) << "a step under the stop marker does nothing";

  // The shared module's objects are released here so that the next test starts from ModuleOn.
  module.m_Controller.reset();
  module.m_Config.reset();
  activitylog::ResetForTesting();
}

TEST(PXServiceTest, ConfiguredPrioritySetsTheBurstOnTheFirstWorkStep) {
  struct Case {
    const char* priority;
    int burstSeconds;
  } cases[] = {{"LOW", 0}, {"HIGH", 2}, {"MEDIUM", 1}, {"Low", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    TempDir dir("priority");
    const fs::path list = dir.path() / "Pellavox Folders.xml";
    WriteFile(list, FoldersListXml({}));
    CPXService& module = ModuleOn(dir.path(), list, c.priority);
    CommitIntervalSeconds = 1;
    CEvent event(FALSE, FALSE);
    event.SetEvent();
    EXPECT_TRUE(ReloadFoldersIfChanged(&module, &event));
    EXPECT_EQ(module.m_Controller->GetBurstSeconds(), c.burstSeconds);
    EXPECT_EQ(CommitIntervalSeconds.load(), c.burstSeconds);
    module.m_Controller.reset();
    module.m_Config.reset();
  }
  CommitIntervalSeconds = 1;
  activitylog::ResetForTesting();
}

// A forced stop or a watchdog's hang report (the framework's fatal traces) must reach the
// logs the administrator reads, not only the system log.
TEST(PXServiceTest, AFatalTraceGoesToTheActivityLogAndTheErrorLog) {
  TempDir dir;
  CPXService& module = ModuleOn(dir.path(), dir.path() / "Pellavox Folders.xml");
  PXEXCEPTION::SetErrorLogPath(CString((dir.path() / "VeltranelogError.txt").string()));
  const std::string text = "Module did not answer to stop request - Termination had to be forced";
  module.TraceFatalError(CString(text));
  const std::vector<std::string> lines = LogTexts(dir.path() / "PXIndexing.log");
  // In the activity log the fatal text carries the ":error: " prefix.
  EXPECT_NE(std::find(lines.begin(), lines.end(), ":error: " + text), lines.end());
  EXPECT_NE(ReadFile(dir.path() / "VeltranelogError.txt").find(text), std::string::npos);
  module.m_Controller.reset();
}

}  // namespace
