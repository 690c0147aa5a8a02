// The applet's service control against the real service manager and a quick test service.
#include <gtest/gtest.h>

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
