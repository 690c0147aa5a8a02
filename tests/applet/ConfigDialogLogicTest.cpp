// The configuration dialog's logic with a recording window, the real service manager and files.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <map>

#include "AppletTestEnvironment.h"
#include "applet/AppletIds.h"
#include "applet/ConfigDialogLogic.h"
#include "applet/MonitoringSettings.h"
#include "applet/ServiceControl.h"
#include "platform/registry.h"
#include "support/OtherUser.h"

using namespace mistlake;
using applet_test::AppletTestEnvironment;
namespace fs = std::filesystem;

namespace {

// Implements the dialog's view by recording instead of drawing: the last text and enabled state
// set for each control id, each message with its icon, and a wait-cursor depth. Tests edit the
// public fields between calls to stand in for a user.
class RecordingView : public IConfigDialogView {
 public:
  void SetControlText(int id, const CString& text) override { texts[id] = text.str(); }
  void EnableControl(int id, bool enable) override { enabled[id] = enable; }
  void ShowMessage(const CString& text, MessageIcon icon) override {
    messages.push_back(text.str());
    icons.push_back(icon);
  }
  // Questions land in the same message and icon lists as plain messages, so message order also
  // shows where a question was asked. The answer is whatever answerYes holds at that moment.
  bool AskYesNo(const CString& text) override {
    messages.push_back(text.str());
    icons.push_back(MessageIcon::Question);
    return answerYes;
  }
  // Each true adds one and each false takes one away, so a balanced run of wait cursors leaves 0.
  void SetWaitCursor(bool wait) override { waitDepth += wait ? 1 : -1; }
  // The Monitoring page is kept as a MonitoringSettings, and the Activity page only as its log
  // path string.
  void LoadMonitoringPage(const CIndexingConfig& config) override { monitoring.LoadFromConfig(&config); }
  void SaveMonitoringPage(CIndexingConfig& config) override { monitoring.SaveToConfig(&config); }
  void LoadActivityPage(const CIndexingConfig& config) override { logPath = config.PathLogs.str(); }
  void SaveActivityPage(CIndexingConfig& config) override { config.PathLogs = logPath.c_str(); }
  void RefreshActivityPage() override { ++logRefreshes; }
  // Records which folders list the rebuild was handed, so a test can tell saved settings from
  // edited ones.
  void ShowRebuildDialog(const CIndexingConfig& config) override { rebuildFoldersList = config.PathFoldersList.str(); }

  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::vector<std::string> messages;
  std::vector<MessageIcon> icons;
  bool answerYes = false;
  int waitDepth = 0;
  MonitoringSettings monitoring;
  std::string logPath;
  int logRefreshes = 0;
  std::string rebuildFoldersList;
};

// Members are built in declaration order, so env_ and view_ exist before logic_ is constructed
// with view_.
class ConfigDialogLogicTest : public ::testing::Test {
 protected:
  fs::path ConfigFile() const { return env_.ServiceDirectory() / "VeltraneConfig.xml"; }

  AppletTestEnvironment env_;
  RecordingView view_;
  CConfigDialogLogic logic_{view_};
};

// No InstallService here: the folders list comes only from the registry key. The log path falls
// back to the bare file name, and Rebuild is enabled because a folders list is named.
TEST_F(ConfigDialogLogicTest, WithoutTheServiceShowsItIsNotInstalledAndTakesTheFoldersListFromTheRegistry) {
  auto key = platform::registry::Key::Open("Software\\Tarnholt Application\\Veltrane\\Options", true);
  ASSERT_TRUE(key.has_value());
  key->SetString("FolderList", "/reg/Pellavox Folders.xml");

  logic_.OnInitDialog();

  EXPECT_EQ(view_.texts[IDC_FILE], "PX Indexing Service is not installed");
  // Using at() makes a control that was never enabled or disabled throw std::out_of_range, which
  // fails the test, instead of silently reading a default-inserted false.
  for (int id : {IDC_START, IDC_STOP, IDC_RESTART, IDC_REFRESH, IDC_STATUS}) EXPECT_FALSE(view_.enabled.at(id)) << id;
  EXPECT_EQ(view_.monitoring.FoldersList, "/reg/Pellavox Folders.xml");
  EXPECT_EQ(view_.monitoring.Place, MonitoringSettings::PLACE_ARCHIVE);
  EXPECT_EQ(view_.logPath, "PXIndexing.log");
  EXPECT_TRUE(view_.enabled.at(IDC_REBUILD));
}

TEST_F(ConfigDialogLogicTest, ShowsTheInstalledServiceAndTheSavedSettings) {
  env_.InstallService();
  env_.WriteFile(ConfigFile(),
                 "<PXIndexingConfig><PathFoldersList></PathFoldersList><PathCatalogues>/cat"
                 "</PathCatalogues><Priority>HIGH</Priority></PXIndexingConfig>");
  logic_.OnInitDialog();

  EXPECT_EQ(view_.texts[IDC_FILE], env_.ServiceBinary());
  // The version text shows the binary's time, which varies between runs, so only its length is
  // compared against a sample date-time string.
  EXPECT_EQ(view_.texts[IDC_VERSION].size(), std::string("12/12/2026 - 14:00:00").size());
  EXPECT_EQ(view_.texts[IDC_STATUS], "Stopped");
  EXPECT_TRUE(view_.enabled.at(IDC_START));
  EXPECT_FALSE(view_.enabled.at(IDC_STOP));
  EXPECT_FALSE(view_.enabled.at(IDC_RESTART));
  EXPECT_EQ(view_.logRefreshes, 1);
  // A non-empty PathCatalogues selects the directory place, and it is read back with a trailing
  // slash added: "/cat" becomes "/cat/". HIGH is read as priority 2.
  EXPECT_EQ(view_.monitoring.Place, MonitoringSettings::PLACE_DIRECTORY);
  EXPECT_EQ(view_.monitoring.CataloguesDirectory, "/cat/");
  EXPECT_EQ(view_.monitoring.Priority, 2);
  // A log path that is not absolute is placed in the service directory.
  EXPECT_EQ(view_.logPath, env_.ServiceDirectory().string() + "/PXIndexing.log");
  EXPECT_FALSE(view_.enabled.at(IDC_REBUILD));  // no folders list named
}

TEST_F(ConfigDialogLogicTest, StartSavesFirstThenStopAndRestartReportTheirResults) {
  env_.InstallService();
  logic_.OnInitDialog();
  view_.monitoring.FoldersList = "/data/list.xml";
  view_.monitoring.Priority = 0;

  // OnStart writes the edited settings before it starts the service, as the file check below
  // shows.
  logic_.OnStart();
  EXPECT_NE(env_.ReadFile(ConfigFile()).find("<PathFoldersList>/data/list.xml</PathFoldersList>"), std::string::npos);
  EXPECT_TRUE(view_.enabled.at(IDC_REBUILD));
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));
  EXPECT_EQ(view_.texts[IDC_STATUS], "Running");
  EXPECT_FALSE(view_.enabled.at(IDC_START));
  EXPECT_TRUE(view_.enabled.at(IDC_STOP));

  logic_.OnRestart();
  logic_.OnStop();
  EXPECT_EQ(view_.texts[IDC_STATUS], "Stopped");
  EXPECT_TRUE(view_.enabled.at(IDC_START));
  EXPECT_FALSE(view_.enabled.at(IDC_RESTART));
  EXPECT_EQ(view_.messages,
            (std::vector<std::string>{"Service started successfully", "Service has been restarted successfully",
                                      "Service has been stopped successfully"}));
  // A restart of a running service records a stop followed by a start, which gives four events for
  // start, restart and stop.
  EXPECT_EQ(env_.ServiceEvents(), (std::vector<std::string>{"start", "stop marker=yes", "start", "stop marker=yes"}));
  // Each wait cursor turned on during the three actions was turned off again.
  EXPECT_EQ(view_.waitDepth, 0);
}

TEST_F(ConfigDialogLogicTest, SaveAsksToRestartAndOnlyAYesTouchesTheService) {
  env_.InstallService();
  logic_.OnInitDialog();
  view_.monitoring.FoldersList = "/data/list.xml";

  view_.answerYes = false;
  // Answering no still leaves the file written, but the service is not touched and only the
  // question is recorded.
  logic_.OnSave();
  EXPECT_TRUE(fs::exists(ConfigFile()));
  EXPECT_TRUE(env_.ServiceEvents().empty());
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0],
            "Your settings has been saved, the service must be restarted to reflect changes !\n\n"
            "Would you like to restart it now ?");

  view_.answerYes = true;
  // After a yes, a stopped service records only "start", and the message ends in " !", unlike the
  // message from OnRestart.
  logic_.OnSave();  // the service was stopped: the restart starts it
  EXPECT_EQ(env_.ServiceEvents(), (std::vector<std::string>{"start"}));
  EXPECT_EQ(view_.messages.back(), "Service has been restarted successfully !");
  EXPECT_EQ(view_.texts[IDC_STATUS], "Running");
}

TEST_F(ConfigDialogLogicTest, SaveThatCannotWriteTellsTheUserAndAsksNothing) {
  env_.InstallService();
  logic_.OnInitDialog();
  // Removing the directory makes the write fail. answerYes is true, yet only the error is shown,
  // so no restart question follows a failed save.
  fs::remove_all(env_.ServiceDirectory());
  view_.answerYes = true;
  logic_.OnSave();
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0],
            "Settings cannot be saved to " + ConfigFile().string() + " (No such file or directory) !");
  EXPECT_EQ(view_.icons[0], MessageIcon::Error);
}

// A user without the rights is told that the program directory cannot be written, before
// anything is asked or copied, even for a file that cannot be read.
TEST_F(ConfigDialogLogicTest, SaveWithoutTheRightsSaysTheProgramDirectoryCannotBeWritten) {
  // Skipped when the test cannot run a child process as another user.
  if (const std::string why = testsupport::WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  env_.InstallService();
  env_.WriteFile(ConfigFile(), "<PXIndexingConfig><PathLogs>A & B</PathLogs></PXIndexingConfig>");
  // Everyone may look into the test's directories, as into an installed service's.
  for (const fs::path& dir : {env_.Root(), env_.Root() / "db", env_.Root() / "run", env_.ServiceDirectory()}) {
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  for (const auto& entry : fs::recursive_directory_iterator(env_.Root() / "db")) {
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  const std::string expected = "Settings cannot be saved to " + ConfigFile().string() +
                               " (this user cannot write the program directory " + env_.ServiceDirectory().string() +
                               ": saving the settings needs administrator rights) !";
  // The child builds its own view and logic as nobody. Exit code 1 means the wrong number of
  // messages, 2 means the wrong text (printed to stderr), and 0 means a pass.
  const pid_t child = testsupport::StartAsNobody([&] {
    RecordingView view;
    view.answerYes = true;
    CConfigDialogLogic logic(view);
    logic.OnSave();
    if (view.messages.size() != 1) return 1;
    if (view.messages[0] != expected) {
      std::fprintf(stderr, "%s\n", view.messages[0].c_str());
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(testsupport::WaitForChild(child), 0);
  // The unreadable file is not copied aside when the save is refused for lack of rights.
  EXPECT_FALSE(fs::exists(ConfigFile().string() + ".bak"));
}

// What is wrong in a configuration file the reader refuses, in words its reader can act
// on, at the place the parser found it.
TEST_F(ConfigDialogLogicTest, AnUnreadFileIsDescribedInTheAppletsWordsWithItsPlace) {
  // Columns count from 1. In the first case, "<PXIndexingConfig>" takes 18 characters and
  // "<PathLogs>" 10 more, so "A" is at 29 and "&" at 31, and column 32 is the blank after it. In
  // the last case, the 29-character text ends and the fault is reported at 30.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"<PXIndexingConfig><PathLogs>A & B</PathLogs></PXIndexingConfig>",
       "line 1, column 32: an \"&\" that begins no character name (an \"&\" in a path is written \"&amp;\")"},
      {"<PXIndexingConfig>\n<PathLogs>caf\xE9</PathLogs></PXIndexingConfig>",
       "line 2, column 14: bytes that are not UTF-8 (the file must be saved in UTF-8)"},
      {"<PXIndexingConfig><PathLogs>x</Priority></PXIndexingConfig>",
       "line 1, column 41: an element closed under another name than it was opened with"},
      {"<PXIndexingConfig><PathLogs>x", "line 1, column 30: the file ends before its elements are closed"},
  };
  for (const auto& c : cases) {
    env_.WriteFile(ConfigFile(), c.text);
    const std::string reason = CConfigDialogLogic::UnreadReason(ConfigFile().string().c_str()).str();
    EXPECT_EQ(reason, c.reason) << c.text;
    // The reason is phrased for the applet's user: the lowercase parser word "xml" never appears
    // in it.
    EXPECT_EQ(reason.find("xml"), std::string::npos) << reason;
  }
}

TEST_F(ConfigDialogLogicTest, RebuildWorksWithTheSavedSettingsNotThePages) {
  env_.InstallService();
  env_.WriteFile(ConfigFile(), "<PXIndexingConfig><PathFoldersList>/saved.xml</PathFoldersList></PXIndexingConfig>");
  logic_.OnInitDialog();
  view_.monitoring.FoldersList = "/edited-but-not-saved.xml";
  // The rebuild reads the file written earlier, so the unsaved edit on the page is ignored.
  logic_.OnRebuild();
  EXPECT_EQ(view_.rebuildFoldersList, "/saved.xml");
}

}  // namespace
