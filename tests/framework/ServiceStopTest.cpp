// How a service's stop ends: its process ends with it, and one that hangs is killed,
// with nothing outside the service.
#include "ServiceManagerFixture.h"

using namespace kestrix_test;

namespace {

TEST_F(ServiceManagerTest, AProcessThatDoesNotEndAfterStoppingIsEnded) {
  SC_HANDLE s = StartTestService("lingering", "-hangafterstop");
  ASSERT_NE(s, nullptr);
  auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf("lingering"));
  ASSERT_TRUE(launch);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
  EXPECT_TRUE(testsupport::WaitFor([&] { return platform::svcmgr::ProcessStartTime(launch->pid) == 0; }))
      << "the process outlived its service";
  bool reported = false;
  for (const auto& e : ReadEvents(tree_ / "events.log"))
    reported = reported || (e.type == "ERROR" && e.Text().find("lingering") != std::string::npos &&
                            e.Text().find("killed") != std::string::npos);
  EXPECT_TRUE(reported) << "the kill is not in the event log";
  CloseServiceHandle(s);
}

// `vsc stop` returns once the process has ended; one that stops making progress is
// killed with its process group, which the event log and vsc's exit status report.
TEST_F(ServiceManagerTest, VscStopWaitsForTheProcessAndKillsOneThatHangs) {
  struct Case {
    const char* name;
    const char* switches;
    bool hangs;
  };
  for (const Case& c : {Case{"stopping", "", false}, Case{"stuck", "-hangonstop", true}}) {
    SCOPED_TRACE(c.name);
    SC_HANDLE s = StartTestService(c.name, c.switches);
    ASSERT_NE(s, nullptr);
    auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf(c.name));
    ASSERT_TRUE(launch);
    std::string shown;
    const int exitStatus = testsupport::RunCommand(BinDir() + "/vsc stop " + c.name, &shown);
    EXPECT_EQ(exitStatus, c.hangs ? 1 : 0) << shown;
    EXPECT_EQ(platform::svcmgr::ProcessStartTime(launch->pid), 0u) << "vsc stop returned before the process ended";
    EXPECT_EQ(shown.find("killed") != std::string::npos, c.hangs) << shown;
    bool reported = false;
    for (const auto& e : ReadEvents(tree_ / "events.log"))
      reported = reported || (e.id == 7034 && e.Text().find(c.name) != std::string::npos);
    EXPECT_EQ(reported, c.hangs) << "the kill and the event log disagree";
    SERVICE_STATUS status;
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(s);
  }
}

// A script that leads its own session (setsid, cron, an ssh command) runs two services
// with `vsc run` beside a long job of its own: a stop that has to kill one service ends
// that service alone, never the script, the other service or the job.
TEST_F(ServiceManagerTest, AForcedStopEndsNothingButTheService) {
  SC_HANDLE hanging = Create("hanging", nullptr, BinDir() + "/svcmgr_test_service -hangonstop");
  SC_HANDLE neighbour = Create("neighbour", nullptr, BinDir() + "/svcmgr_test_service");
  ASSERT_TRUE(hanging && neighbour) << GetLastError();
  const std::string vsc = BinDir() + "/vsc", pids = tree_ / "job.pid", ended = tree_ / "hanging.status";
  // The script also records how the killed service ended: by SIGKILL, which the systemd
  // unit does not restart after.
  const std::string script = "'" + vsc + "' run hanging & h=$!; '" + vsc + "' run neighbour & sleep 600 & echo $! >'" +
                             pids + ".new' && mv '" + pids + ".new' '" + pids + "'; wait $h; echo $? >'" + ended +
                             ".new' && mv '" + ended + ".new' '" + ended + "'; wait";
  const pid_t wrapper = ::fork();
  if (wrapper == 0) {
    ::setsid();
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(wrapper, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(pids); }));
  const pid_t job = static_cast<pid_t>(std::stol(ReadFile(pids)));
  ASSERT_TRUE(WaitForState(hanging, SERVICE_RUNNING));
  ASSERT_TRUE(WaitForState(neighbour, SERVICE_RUNNING));

  std::string shown;
  EXPECT_EQ(testsupport::RunCommand(vsc + " stop hanging", &shown), 1) << shown;
  EXPECT_NE(shown.find("killed"), std::string::npos) << shown;
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(hanging, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

  ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(ended); }));
  EXPECT_EQ(ReadFile(ended), std::to_string(128 + SIGKILL) + "\n") << "the killed service ended otherwise";
  int wrapperStatus = 0;
  EXPECT_EQ(::waitpid(wrapper, &wrapperStatus, WNOHANG), 0) << "the script was killed";
  EXPECT_NE(platform::svcmgr::ProcessStartTime(job), 0u) << "the script's job was killed";
  ASSERT_TRUE(QueryServiceStatus(neighbour, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING) << "the other service was killed: " << status.dwWin32ExitCode;

  ControlService(neighbour, SERVICE_CONTROL_STOP, &status);
  EXPECT_TRUE(WaitForState(neighbour, SERVICE_STOPPED));
  ::kill(job, SIGKILL);
  ::kill(wrapper, SIGKILL);
  ::waitpid(wrapper, &wrapperStatus, 0);
  CloseServiceHandle(hanging);
  CloseServiceHandle(neighbour);
}

}  // namespace
