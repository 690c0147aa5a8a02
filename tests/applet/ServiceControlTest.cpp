// The applet's service control against the real service manager and a quick test service.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "AppletTestEnvironment.h"
#include "applet/ServiceControl.h"

using namespace mistlake;
using applet_test::AppletTestEnvironment;

namespace {

TEST(ServiceControlTest, StartsStopsAndRestartsTheServiceLeavingTheStopMarkerFirst) {
  AppletTestEnvironment env;
  env.InstallService();
  EXPECT_EQ(QueryServiceState(nullptr, SERVICE_NAME), static_cast<int>(SERVICE_STOPPED));
  EXPECT_FALSE(IsServiceRunning(SERVICE_NAME));

  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));
  // A second start finds it running and has nothing to do.
  EXPECT_TRUE(StartServiceByName(SERVICE_NAME));
  EXPECT_EQ(env.ServiceEvents(), (std::vector<std::string>{"start"}));

  ASSERT_TRUE(StopIndexingService());
  EXPECT_EQ(QueryServiceState(nullptr, SERVICE_NAME), static_cast<int>(SERVICE_STOPPED));
  EXPECT_EQ(env.ServiceEvents(), (std::vector<std::string>{"start", "stop marker=yes"}));
  EXPECT_EQ(env.ReadFile(env.ServiceDirectory() / "_stop_"), "stop\r\n");

  // Stopping a stopped service succeeds and appends another line to the marker.
  EXPECT_TRUE(StopIndexingService());
  EXPECT_EQ(env.ReadFile(env.ServiceDirectory() / "_stop_"), "stop\r\nstop\r\n");

  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));  // the service clears the marker
  EXPECT_TRUE(RestartServiceByName(SERVICE_NAME));
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));
  EXPECT_EQ(env.ServiceEvents(),
            (std::vector<std::string>{"start", "stop marker=yes", "start", "stop marker=no", "start"}));
}

// Any user may read the state: a dialog opened without root must see a running service
// as running (its Rebuild would otherwise empty the catalogues under it).
TEST(ServiceControlTest, AnUnprivilegedUserReadsTheStateOfARunningService) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  AppletTestEnvironment env;
  env.InstallService();
  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  // The test's private stores lie in a directory only its owner may enter.
  std::filesystem::permissions(env.Root(), std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t nobody = 65534;
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(100);
    const int state = QueryServiceState(nullptr, SERVICE_NAME);
    ::_exit(IsServiceRunning(SERVICE_NAME) && MayServiceBeRunning(SERVICE_NAME) ? state + 1 : 50 + state);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SERVICE_RUNNING) + 1)
      << "the state read without root (50 + state when not seen running, 100 when the user could not be taken)";
}

TEST(ServiceControlTest, ARestartWhoseStopIsRefusedDoesNotStart) {
  AppletTestEnvironment env;
  env.InstallService();
  env.WriteFile(env.ServiceDirectory() / "refuse-stop", "");
  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  EXPECT_FALSE(RestartServiceByName(SERVICE_NAME));
  EXPECT_FALSE(StopIndexingService());
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));
  EXPECT_EQ(env.ServiceEvents(), (std::vector<std::string>{"start"}));
}

TEST(ServiceControlTest, FindsTheInstalledServiceItsBinaryAndDirectory) {
  AppletTestEnvironment env;
  env.InstallService();
  EXPECT_TRUE(IsServiceInstalled());
  EXPECT_EQ(GetServiceBinaryPath(), env.ServiceBinary());
  EXPECT_EQ(GetServiceDirectory(), env.ServiceDirectory().string() + "/");
  const auto config = QueryServiceConfiguration(nullptr, SERVICE_NAME);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->DisplayName, SERVICE_NAME);
  bool listed = false;
  for (const auto& entry : EnumerateServices(nullptr, SERVICE_WIN32)) listed |= entry.ServiceName == SERVICE_NAME;
  EXPECT_TRUE(listed);
}

TEST(ServiceControlTest, TheProgramIsTheFirstWordOfTheRegisteredCommandLine) {
  const struct {
    const char* commandLine;
    const char* program;
  } cases[] = {
      {"/opt/pv/Veltrane", "/opt/pv/Veltrane"},
      {"\"/opt/Pella Vox/Veltrane\" -service", "/opt/Pella Vox/Veltrane"},
      {"  /opt/pv/Veltrane -a -b", "/opt/pv/Veltrane"},
      {"\"/opt/unclosed", "/opt/unclosed"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramOfCommandLine(c.commandLine), c.program) << c.commandLine;
}

TEST(ServiceControlTest, AServiceUnderAnotherDisplayNameIsNotInstalled) {
  AppletTestEnvironment env;
  env.InstallService("Some Other Display Name");
  EXPECT_FALSE(IsServiceInstalled());
  // Opened by its name it is still there.
  EXPECT_EQ(GetServiceBinaryPath(), env.ServiceBinary());
}

TEST(ServiceControlTest, WithoutTheServiceNothingSucceeds) {
  AppletTestEnvironment env;
  EXPECT_FALSE(IsServiceInstalled());
  EXPECT_EQ(QueryServiceState(nullptr, SERVICE_NAME), 0);
  EXPECT_FALSE(QueryServiceConfiguration(nullptr, SERVICE_NAME).has_value());
  EXPECT_EQ(GetServiceBinaryPath(), "");
  EXPECT_EQ(GetServiceDirectory(), "");
  // A service that cannot be opened was neither started nor stopped.
  EXPECT_FALSE(StartServiceByName(SERVICE_NAME));
  EXPECT_FALSE(StopServiceByName(SERVICE_NAME));
  EXPECT_FALSE(RestartServiceByName(SERVICE_NAME));
}

}  // namespace
