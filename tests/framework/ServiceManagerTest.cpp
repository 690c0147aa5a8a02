// The service manager on its own: records, handles, errors, enumeration, the start of
// a missing program, a service run in the foreground as a supervisor runs it, exit
// codes, long names, deletion while running and an interrupted start.
#include "ServiceManagerFixture.h"
#include "support/ScopedEnv.h"

using namespace kestrix_test;

namespace {

// Two records: one with a display name and a command holding a quoted argument with a blank, one
// with neither.
TEST_F(ServiceManagerTest, RecordsAreCreatedQueriedListedAndDeleted) {
  SC_HANDLE a = Create("Alpha Service", "Alpha", "/bin/true --flag \"two words\"");
  ASSERT_NE(a, nullptr);
  SC_HANDLE b = Create("beta", nullptr, "/bin/true");
  ASSERT_NE(b, nullptr);

  // The command comes back exactly as it was given, quotes and inner blank included, so the stored
  // command line is neither split nor re-quoted.
  QUERY_SERVICE_CONFIG config;
  ASSERT_TRUE(QueryServiceConfig(a, &config));
  EXPECT_EQ(std::string(config.BinaryPathName), "/bin/true --flag \"two words\"");
  EXPECT_EQ(std::string(config.DisplayName), "Alpha");
  EXPECT_EQ(config.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(a, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

  // Names match without regard to letter case.
  SC_HANDLE again = OpenService(manager_, "ALPHA SERVICE", SERVICE_QUERY_CONFIG);
  ASSERT_NE(again, nullptr);
  CloseServiceHandle(again);

  // Both stopped services are listed, "Alpha Service" first; beta was made without a display name,
  // so its DisplayName is its own name.
  std::vector<ENUM_SERVICE_STATUS> list;
  ASSERT_TRUE(EnumServicesStatus(manager_, SERVICE_WIN32, SERVICE_STATE_ALL, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[0].ServiceName), "Alpha Service");
  EXPECT_EQ(std::string(list[1].DisplayName), "beta");
  // The same vector is refilled, not appended to: with the SERVICE_ACTIVE filter and neither
  // service started, it comes back empty.
  ASSERT_TRUE(EnumServicesStatus(manager_, SERVICE_WIN32, SERVICE_ACTIVE, list));
  EXPECT_TRUE(list.empty());

  // A stopped service goes away at once when deleted, unlike a running one, which stays until it
  // stops.
  EXPECT_TRUE(DeleteService(b));
  CloseServiceHandle(b);
  EXPECT_EQ(OpenService(manager_, "beta", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(a);
}

TEST_F(ServiceManagerTest, RefusalsCarryWindowsErrorCodes) {
  SC_HANDLE s = Create("svc", "Service", "/bin/true");
  ASSERT_NE(s, nullptr);
  SERVICE_STATUS status;
  // The call under test is an argument, so it has already run when the body starts; the last error
  // is read first thing, before any check runs.
  auto check = [&](const char* what, bool ok, DWORD expected) {
    DWORD error = GetLastError();
    EXPECT_FALSE(ok) << what;
    EXPECT_EQ(error, expected) << what;
  };
  // Both clashes ignore letter case: "SVC" meets the name "svc", and "service" meets the display
  // name "Service", each with its own code.
  check("duplicate name", Create("SVC", "Other", "/bin/true") != nullptr, ERROR_SERVICE_EXISTS);
  check("duplicate display name", Create("svc2", "service", "/bin/true") != nullptr, ERROR_DUPLICATE_SERVICE_NAME);
  check("name with a slash", Create("a/b", nullptr, "/bin/true") != nullptr, ERROR_INVALID_NAME);
  check("empty command", Create("svc3", nullptr, "") != nullptr, ERROR_INVALID_PARAMETER);
  check("control of a stopped service", ControlService(s, SERVICE_CONTROL_STOP, &status), ERROR_SERVICE_NOT_ACTIVE);
  // SHUTDOWN is refused even on a handle with full access.
  check("shutdown from a client", ControlService(s, SERVICE_CONTROL_SHUTDOWN, &status), ERROR_INVALID_SERVICE_CONTROL);
  // Any machine name other than null is refused as access denied.
  check("remote machine", OpenSCManager("elsewhere.invalid", nullptr, SC_MANAGER_CONNECT) != nullptr,
        ERROR_ACCESS_DENIED);
  // This handle holds only SERVICE_QUERY_STATUS, so starting through it is refused even though the
  // service exists.
  SC_HANDLE queryOnly = OpenService(manager_, "svc", SERVICE_QUERY_STATUS);
  check("start without the right", StartService(queryOnly, 0, nullptr), ERROR_ACCESS_DENIED);
  CloseServiceHandle(queryOnly);
  CloseServiceHandle(s);
}

// The missing program is reported twice: to the StartService caller and in the status record's
// exit code.
TEST_F(ServiceManagerTest, StartOfAMissingProgramFails) {
  SC_HANDLE s = Create("ghost", nullptr, (tree_ / "no-such-program").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(StartService(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_FILE_NOT_FOUND);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, AProgramThatNeverConnectsFailsToStart) {
  // /bin/true ends without ever connecting: the start fails, the state is stopped.
  SC_HANDLE s = Create("plain", nullptr, "/bin/true");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(StartService(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  SERVICE_STATUS status;
  // The status may lag the failed start: this polls up to 500 times 10 ms, 5 s, and also stops as
  // soon as a query fails.
  for (int i = 0; i < 500 && QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // The program ended without ever reporting, so the exit code is ERROR_PROCESS_ABORTED and not
  // the program's own 0.
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, ForegroundRunServesControlsInTheCallersProcess) {
  ::mkdir((tree_ / "systems").c_str(), 0755);
  SC_HANDLE s = Create("KestrixTestModule", nullptr, BinDir() + "/kestrix_test_module");
  ASSERT_NE(s, nullptr);
  // The child becomes vsc run; _exit(127) keeps a failed exec from going on into the test's own
  // code.
  pid_t child = ::fork();
  if (child == 0) {
    std::string vsc = BinDir() + "/vsc";
    ::execl(vsc.c_str(), vsc.c_str(), "run", "KestrixTestModule", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  SERVICE_STATUS status{};
  // Waits up to 3000 times 10 ms, 30 s, for the foreground service to report RUNNING.
  for (int i = 0; i < 3000 && (!QueryServiceStatus(s, &status) || status.dwCurrentState != SERVICE_RUNNING); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf("KestrixTestModule"));
  ASSERT_TRUE(launch);
  // The service runs as the supervisor's child's child, which stays as its watcher.
  EXPECT_EQ(launch->watcher, child);
  EXPECT_NE(launch->pid, child);
  // While the foreground run holds the service, a second start is refused.
  EXPECT_FALSE(StartService(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  // A STOP control from this process ends the service, and with it the vsc run process, which must
  // exit with 0.
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, DirectoriesAreWritableByTheirOwnerOnly) {
  SC_HANDLE s = Create("svc", nullptr, "/bin/true");
  ASSERT_NE(s, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat((tree_ / "db").c_str(), &st), 0);
  // The mask 022 holds the group and other write bits; neither the database directory nor the
  // record file may have them.
  EXPECT_EQ(st.st_mode & 022, 0u);
  ASSERT_EQ(::stat(platform::svcmgr::PathsOf("svc").record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, TheFirstStoppedReportKeepsItsExitCode) {
  // The test service ends as a forced stop does: STOPPED with 1003, then STOPPED with 0.
  SC_HANDLE s = StartTestService("forced", "-stoptwice");
  ASSERT_NE(s, nullptr);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  // The first STOPPED report set 1003 and the second set 0; the test holds that the first one's
  // code is the one kept.
  EXPECT_EQ(status.dwWin32ExitCode, 1003u);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, LongServiceNamesStartAndTakeControls) {
  // Far beyond what a socket path could hold if the name were part of it.
  const std::string name = "Pella Vox Indexing Service for the accounting dossiers of " + std::string(150, 'x');
  SC_HANDLE s = StartTestService(name.c_str());
  ASSERT_NE(s, nullptr);
  SERVICE_STATUS status;
  // The answer to PAUSE already carries the new state in the status it fills.
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, ADeletedServiceStaysControllableUntilItStops) {
  SC_HANDLE s = StartTestService("doomed");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(DeleteService(s));
  CloseServiceHandle(s);

  // Marked for deletion: still there to control, its name still taken.
  SC_HANDLE again = OpenService(manager_, "doomed", SERVICE_ALL_ACCESS);
  ASSERT_NE(again, nullptr) << GetLastError();
  // A second delete and a create under the same name both fail with
  // ERROR_SERVICE_MARKED_FOR_DELETE, not with ERROR_SERVICE_EXISTS.
  EXPECT_FALSE(DeleteService(again));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Create("doomed", nullptr, "/bin/true"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(again, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(WaitForState(again, SERVICE_STOPPED));
  CloseServiceHandle(again);

  // Gone once stopped.
  EXPECT_EQ(OpenService(manager_, "doomed", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // Once the service stops, its record file is removed from the database as well.
  EXPECT_NE(::access(platform::svcmgr::PathsOf("doomed").record.c_str(), F_OK), 0);
}

TEST_F(ServiceManagerTest, AControlWhoseClientStoppedWaitingIsNotCarriedOut) {
  // A client that gave up (and reported the control as failed) must not see it
  // happen later: the request says by when it had to be acted on.
  SC_HANDLE s = StartTestService("punctual");
  ASSERT_NE(s, nullptr);
  std::string socket = platform::svcmgr::PathsOf("punctual").socket;
  // Control 2 pauses, as the PAUSED check below shows; its deadline is 1 ms in the past, so the
  // answer is a timeout and the state stays RUNNING.
  long error = RawRequest(socket, "CONTROL 2 " + std::to_string(MonotonicMs() - 1) + "\n");
  EXPECT_EQ(error, static_cast<long>(ERROR_SERVICE_REQUEST_TIMEOUT));
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // In time, the same control is carried out.
  EXPECT_EQ(RawRequest(socket, "CONTROL 2 " + std::to_string(MonotonicMs() + 10000) + "\n"), 0);
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  // Its result is not checked: this only ends the service before the wait for STOPPED.
  ControlService(s, SERVICE_CONTROL_STOP, &status);
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, InterrogationsAreNotRecorded) {
  // Any user may interrogate: were each one recorded, anyone could fill the run directory.
  SC_HANDLE s = StartTestService("asked");
  ASSERT_NE(s, nullptr);
  const std::string history = platform::svcmgr::PathsOf("asked").history;
  // Taken before the interrogations: after 50 of them, the history must be byte for byte the same.
  const std::string before = ReadFile(history);
  SERVICE_STATUS status;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(ReadFile(history), before);
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, AnInterruptedStartHoldsUpNoLaterStart) {
  SC_HANDLE s = Create("interrupted", nullptr, BinDir() + "/svcmgr_test_service");
  ASSERT_NE(s, nullptr);
  // Waits for one of the two states a start can come to rest in, stops the service if it is
  // running, and then requires STOPPED, so each round begins from a stopped service.
  auto settle = [&] {
    // Whatever the interrupted start left running is stopped; then the service rests.
    SERVICE_STATUS status{};
    testsupport::WaitFor([&] {
      return QueryServiceStatus(s, &status) &&
             (status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == SERVICE_RUNNING);
    });
    if (status.dwCurrentState == SERVICE_RUNNING) ControlService(s, SERVICE_CONTROL_STOP, &status);
    EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  };
  // A start that fails once the program is launched: the launch record cannot hold the argument.
  const char* badArgs[] = {"two\nlines"};
  // One argument with a newline in it, which the launch record cannot hold, so the start fails.
  EXPECT_FALSE(StartService(s, 1, badArgs));
  settle();
  // Launchers killed at moments early in their start.
  const std::string vsc = BinDir() + "/vsc";
  for (int round = 0; round < 8; ++round) {
    pid_t launcher = ::fork();
    if (launcher == 0) {
      ::execl(vsc.c_str(), vsc.c_str(), "start", "interrupted", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The kill comes 2, 6, 10 and so on up to 30 ms after the fork, over 8 rounds, so it lands at
    // different points of the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 4 * round));
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    settle();
  }
  // After every interrupted start, a plain start must still go through to RUNNING.
  ASSERT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitForState(s, SERVICE_RUNNING));
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, NamesUpToTheLongestValidAreCreated) {
  // Each length is made of 'n' and a blank in turn: 256 gives 128 of each and ends in a blank, and
  // 233 gives 117 'n' and 116 blanks and ends in 'n'.
  for (size_t length : {233u, 240u, 256u}) {
    // Blanks take three characters each in a record's file name.
    std::string name;
    while (name.size() < length) name += name.size() % 2 ? ' ' : 'n';
    SCOPED_TRACE(length);
    // Each name is created, opened again by the same name and deleted, so the next length starts
    // from an empty database.
    SC_HANDLE s = Create(name.c_str(), nullptr, "/bin/true");
    ASSERT_NE(s, nullptr) << GetLastError();
    CloseServiceHandle(s);
    SC_HANDLE again = OpenService(manager_, name.c_str(), SERVICE_ALL_ACCESS);
    ASSERT_NE(again, nullptr) << GetLastError();
    EXPECT_TRUE(DeleteService(again)) << GetLastError();
    CloseServiceHandle(again);
  }
}

// Root's own link whose relative target climbs with ".." (as /var/run -> ../run) leads to
// a trusted directory, and is followed.
TEST_F(ServiceManagerTest, ALinkWithAClimbingTargetInsideTrustedDirectoriesIsFollowed) {
  // tree/var/run is made a link to ../run, so it leads to tree/run.
  const std::string base = tree_ / "var";
  std::filesystem::create_directories(tree_ / "run");
  std::filesystem::create_directories(base);
  ASSERT_EQ(::symlink("../run", (base + "/run").c_str()), 0);
  // For this scope the runtime directory is named by the link's path, not by its target.
  const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", (base + "/run").c_str());
  // The manager has to open with the runtime directory reached through the link, rather than
  // refusing the link.
  SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_NE(m, nullptr) << GetLastError();
  if (m) CloseServiceHandle(m);
  SC_HANDLE s = StartTestService("climbing");
  ASSERT_NE(s, nullptr);
  // The status file turns up in tree/run, so what was written through the link reached the link's
  // target.
  EXPECT_TRUE(std::filesystem::exists(
      tree_ / "run" / (std::filesystem::path(platform::svcmgr::PathsOf("climbing").status).filename())));
  SERVICE_STATUS status;
  EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

}  // namespace
