// The applet module's answers to the Control Panel, loaded by its name as a Control Panel loads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <string>

#include "AppletTestEnvironment.h"
#include "applet/AppletResources.h"
#include "applet/ControlPanel.h"
#include "applet/ControlPanelApp.h"
#include "applet/Elevation.h"
#include "platform/safefile.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// The process environment, which the host test copies with the display variables left out.
extern char** environ;

namespace {

// Loads the built module by its file name from the test binary directory and finds its entry point
// by CPL_ENTRY_NAME; each test then talks to the module only through Send.
class ControlPanelModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string module =
        (applet_test::AppletTestEnvironment::BinaryDirectory() / mistlake::MODULE_FILE_NAME).string();
    // The module carries the dialogs: a build without them has no module to load.
    if (!std::filesystem::exists(module)) GTEST_SKIP() << module << " is not built (dialogs off)";
    // RTLD_NOW resolves every symbol while loading, so a missing symbol fails here rather than
    // part way through a test; RTLD_LOCAL keeps the module's symbols out of later lookups.
    handle_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    applet_ = reinterpret_cast<APPLET_PROC>(dlsym(handle_, CPL_ENTRY_NAME));
    ASSERT_NE(applet_, nullptr);
  }
  // TearDown also runs after SetUp skipped or failed, when handle_ is still null, so it only
  // closes a handle that was opened.
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  // Always passes a null window; p1 is the applet's position and p2 carries a pointer or string,
  // as CPL_INQUIRE and CPL_STARTWPARMS use it below.
  LONG Send(UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) { return applet_(nullptr, msg, p1, p2); }

  void* handle_ = nullptr;
  APPLET_PROC applet_ = nullptr;
};

TEST_F(ControlPanelModuleTest, AnswersEveryMessageAsTheControlPanelExpects) {
  // Asserted rather than expected, since the answers that follow are only meaningful after a
  // successful initialisation.
  ASSERT_EQ(Send(CPL_INIT), 1);
  EXPECT_EQ(Send(CPL_GETCOUNT), 1);

  CPLINFO info{};
  EXPECT_EQ(Send(CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 1);
  // The same ids are read as strings in ControlPanelResourcesTest: 3000 is the name and 3001 the
  // description.
  EXPECT_EQ(info.idIcon, 3001);
  EXPECT_EQ(info.idName, 3000);
  EXPECT_EQ(info.idInfo, 3001);
  EXPECT_EQ(info.lData, 0);

  NEWCPLINFO newInfo;
  // Every byte starts as 0x5A, so a field the module leaves unwritten keeps that pattern (dwFlags
  // would read 0x5A5A5A5A) and fails its check instead of passing by chance.
  std::memset(&newInfo, 0x5A, sizeof newInfo);
  EXPECT_EQ(Send(CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&newInfo)), 0);
  EXPECT_EQ(newInfo.dwSize, sizeof(NEWCPLINFO));
  EXPECT_EQ(newInfo.dwFlags, 0u);
  EXPECT_EQ(newInfo.dwHelpContext, 0u);
  EXPECT_NE(newInfo.lData, 0);
  EXPECT_STREQ(newInfo.szName, "Pella Vox Indexing Service");
  EXPECT_STREQ(newInfo.szInfo, "");
  EXPECT_STREQ(newInfo.szHelpFile, "");
  ASSERT_NE(newInfo.hIcon, nullptr);
  // The icon handle points at an object carrying its resource id and a small image, both of which
  // must be filled.
  EXPECT_EQ(newInfo.hIcon->resourceId, 3002);
  EXPECT_NE(newInfo.hIcon->image16, nullptr);

  // Messages whose answer depends on the message alone; p1 is 0 for each of them.
  const struct {
    UINT msg;
    LPARAM p2;
    LONG answer;
  } simple[] = {
      {CPL_SELECT, 0, 0},
      {CPL_STARTWPARMS, reinterpret_cast<LPARAM>("runasadmin"), 0},
      {CPL_STOP, 0, 1},
      {42, 0, 1},
  };
  // Streaming the message number names which row failed.
  for (const auto& s : simple) EXPECT_EQ(Send(s.msg, 0, s.p2), s.answer) << s.msg;
  // A position beyond the count names no applet.
  EXPECT_EQ(Send(CPL_SELECT, 5), 1);
  // A repeated initialisation does not add a second applet.
  EXPECT_EQ(Send(CPL_INIT), 1);
  EXPECT_EQ(Send(CPL_GETCOUNT), 1);
  EXPECT_EQ(Send(CPL_EXIT), 1);
}

// Starts the host with its standard error sent to /dev/null and with no display variable, then
// expects a normal exit with status 1 rather than a crash.
TEST(ControlPanelHostTest, WithoutADisplayTheHostEndsWithAnError) {
  const std::string host = (applet_test::AppletTestEnvironment::BinaryDirectory() / mistlake::HOST_FILE_NAME).string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Lengths 8 and 16 are exactly those of "DISPLAY=" and "WAYLAND_DISPLAY=", so only these two
    // variables are dropped, and a name such as "DISPLAYX=" is kept.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  // envp points into the strings held by env, so env must outlive the spawn and gain no further
  // entries once these pointers are taken.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv is declared with char* elements; posix_spawn does not write through them, so the
  // const_cast only satisfies the type.
  char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File descriptor 2 of the child is opened on /dev/null, which keeps the host's error message
  // out of the test output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number directly rather than setting errno, so only 0 means the
  // child started.
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // If the host was killed by a signal, its exit status means nothing; the signal number is
  // reported instead.
  ASSERT_TRUE(WIFEXITED(status)) << "the host was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ControlPanelResourcesTest, StringsAndVersionData) {
  EXPECT_EQ(mistlake::LoadResourceString(3000), "Pella Vox Indexing Service");
  EXPECT_EQ(mistlake::LoadResourceString(3001), "Configures Pella Vox Indexing Service settings");
  EXPECT_EQ(mistlake::LoadResourceString(3002), "Pella Vox Indexing Service");
  // An id with no string reads as an empty string.
  EXPECT_EQ(mistlake::LoadResourceString(4), "");
  const auto& v = mistlake::GetVersionInfo();
  EXPECT_STREQ(v.FileVersion, "2.6");
  EXPECT_STREQ(v.ProductVersion, "2.6");
  EXPECT_STREQ(v.FileDescription, "Extension library for PX Indexing Service");
  EXPECT_STREQ(v.OriginalFilename, "Mistlake.cpl");
  EXPECT_STREQ(v.ProductName, "Mistlake");
}

// A dialog class whose objects count their showings, or that cannot be made.
int g_shown = 0;
class CountingDialog : public CAppletDialog {
 public:
  // Each showing returns the running count, so g_shown tells how many dialogs were made and shown.
  int DoModal() override { return ++g_shown; }
};
const CRuntimeDialogClass kCounting{"CountingDialog",
                                    [] { return std::unique_ptr<CAppletDialog>(new CountingDialog); }};
// The factory returns an empty pointer, standing for a dialog that cannot be made.
const CRuntimeDialogClass kBroken{"BrokenDialog", [] { return std::unique_ptr<CAppletDialog>(); }};

TEST(ControlPanelAppTest, ADoubleClickShowsANewDialogOrAnswersOneWhenItCannotBeMade) {
  CControlPanelApp app;
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(app.GetRegistryKey(), "Tarnholt Application");
  app.AddApplet(std::make_unique<CControlPanelApplet>(3002, &kCounting));
  app.AddApplet(std::make_unique<CControlPanelApplet>(3002, &kBroken));
  // With two applets added, CPL_INIT answers 2.
  EXPECT_EQ(app.DoCplApplet(nullptr, CPL_INIT, 0, 0), 2);
  // g_shown is global, so it is reset here before any double-click is counted.
  g_shown = 0;
  // When elevation is needed and an executable pkexec exists, a double-click would start the
  // elevated host instead of a dialog here, and the counts below could not hold.
  if (mistlake::NeedsElevation()) {
    for (const char* pkexec : mistlake::PKEXEC_PATHS) {
      if (access(pkexec, X_OK) == 0) GTEST_SKIP() << "a double-click would ask for elevation here";
    }
  }
  // As an administrator, or without a way to elevate, the dialog opens in this process.
  EXPECT_EQ(app.DoCplApplet(nullptr, CPL_DBLCLK, 0, 0), 0);
  // A second double-click makes a second dialog rather than reusing the first, so the count
  // reaches 2.
  EXPECT_EQ(app.DoCplApplet(nullptr, CPL_DBLCLK, 0, 0), 0);
  EXPECT_EQ(g_shown, 2);
  // Position 1 is the applet whose dialog cannot be made; it answers 1 and shows nothing.
  EXPECT_EQ(app.DoCplApplet(nullptr, CPL_DBLCLK, 1, 0), 1);
}

TEST(ElevationTest, OnlyANonAdministratorOnASystemThatKnowsElevationIsElevated) {
  // The first argument is a system version and the second whether the user is an administrator: 6
  // and 7 never elevate, 8 and 18 elevate a non-administrator, and an administrator is never
  // elevated.
  EXPECT_FALSE(mistlake::NeedsElevation(6, false));  // the older systems open in place
  EXPECT_FALSE(mistlake::NeedsElevation(7, false));
  EXPECT_TRUE(mistlake::NeedsElevation(8, false));
  EXPECT_TRUE(mistlake::NeedsElevation(18, false));
  EXPECT_FALSE(mistlake::NeedsElevation(18, true));
}

// An installation under another prefix links its action into polkit's directory: the
// action is read through a link of root's, never through another user's.
TEST(ElevationTest, TheInstalledActionIsReadThroughRootsLink) {
  testsupport::TempDir dir("mistlake-action");
  const std::filesystem::path action = dir.path() / "action.policy";
  const std::filesystem::path link = dir.path() / "linked.policy";
  testsupport::WriteFile(action, "<policyconfig/>");
  // The link is created by the user running the test, so it belongs to that user.
  std::filesystem::create_symlink(action, link);
  EXPECT_EQ(mistlake::ReadInstalledAction(action.string()), "<policyconfig/>");
  // Only as root is the link root's own and readable; as a plain user it belongs to that user, and
  // the read after this block yields "".
  if (geteuid() == 0) {
    EXPECT_EQ(mistlake::ReadInstalledAction(link.string()), "<policyconfig/>");
    // lchown changes the owner of the link itself, not of the file it points to, so the same
    // target now reaches the reader through a link that is not root's.
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(mistlake::ReadInstalledAction(link.string()), "");
  EXPECT_EQ(mistlake::ReadInstalledAction((dir.path() / "missing.policy").string()), "");
}

TEST(ElevationTest, PkexecRunsTheHostWithTheUsersDisplay) {
  // The arguments after the host are whether the applet's policy is installed, DISPLAY, XAUTHORITY
  // and WAYLAND_DISPLAY; without the policy, pkexec runs /usr/bin/env, which sets the display
  // variables before starting the host with "runasadmin".
  EXPECT_EQ(mistlake::BuildElevationCommand("/usr/bin/pkexec", "/opt/bin/MistlakeHost", false, ":1",
                                            "/home/u/.Xauthority", nullptr),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:1", "XAUTHORITY=/home/u/.Xauthority",
                                      "/opt/bin/MistlakeHost", "runasadmin"}));
  // A null DISPLAY and an empty XAUTHORITY are both left out, so only WAYLAND_DISPLAY is passed
  // on.
  EXPECT_EQ(
      mistlake::BuildElevationCommand("/usr/bin/pkexec", "/h", false, nullptr, "", "wayland-0"),
      (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/env", "WAYLAND_DISPLAY=wayland-0", "/h", "runasadmin"}));
  // With the applet's policy installed for the host, pkexec runs it directly: its prompt
  // names the applet, and the policy keeps the display.
  EXPECT_EQ(mistlake::BuildElevationCommand("/usr/bin/pkexec", "/opt/bin/MistlakeHost", true, ":1", "/x", nullptr),
            (std::vector<std::string>{"/usr/bin/pkexec", "/opt/bin/MistlakeHost", "runasadmin"}));
}

TEST(ElevationTest, ThePolicyIsTheOneForItsHost) {
  std::string policy;
  ASSERT_TRUE(
      safefile::ReadWhole(testsupport::SourceDir() + "/applet/com.tarnholt.mistlake.configure.policy.in", policy));
  // The action id in the template must match the one the code asks pkexec about.
  EXPECT_NE(policy.find(std::string("<action id=\"") + mistlake::POLKIT_ACTION_ID + "\">"), std::string::npos);
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
            std::string::npos);
  std::string installed = policy;
  // 20 is the length of "@MISTLAKE_HOST_PATH@"; only the first occurrence is replaced, the same
  // way an installation would fill in the template.
  installed.replace(installed.find("@MISTLAKE_HOST_PATH@"), 20, "/usr/lib/veltrane/MistlakeHost");
  EXPECT_TRUE(mistlake::PolicyNamesHost(installed, "/usr/lib/veltrane/MistlakeHost"));
  // The policy only counts for the host path written into it; the same host at another path is not
  // covered.
  EXPECT_FALSE(mistlake::PolicyNamesHost(installed, "/tmp/MistlakeHost"));
}

}  // namespace
