// The service manager on its own: records, handles, errors, enumeration, the start of
// a missing program, a service run in the foreground as a supervisor runs it, exit
// codes, long names, deletion while running, and what other local users may try.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/uniquefd.h"
#include "support/OtherUser.h"
#include "support/Shell.h"
#include "support/SmallTmpfs.h"
#include "support/Wait.h"

using namespace kestrix_test;

namespace {

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTree(tree_);
    manager_ = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override { CloseServiceHandle(manager_); }

  SC_HANDLE Create(const char* name, const char* display, const std::string& command) {
    return CreateService(manager_, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                         SERVICE_ERROR_NORMAL, command.c_str());
  }

  // The bare test service, started and running.
  SC_HANDLE StartTestService(const char* name, const std::string& switches = "") {
    SC_HANDLE s = Create(name, nullptr, BinDir() + "/svcmgr_test_service" + (switches.empty() ? "" : " " + switches));
    EXPECT_NE(s, nullptr) << GetLastError();
    if (s == nullptr) return nullptr;
    EXPECT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitForState(s, SERVICE_RUNNING));
    return s;
  }

  static bool WaitForState(SC_HANDLE s, DWORD state) {
    SERVICE_STATUS status{};
    for (int i = 0; i < 3000; ++i) {
      if (QueryServiceStatus(s, &status) && status.dwCurrentState == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempTree tree_;
  SC_HANDLE manager_ = nullptr;
};

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ConnectTo(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends one raw request line to a control socket; the error code it is answered with.
long RawRequest(const std::string& socketPath, const std::string& request) {
  int fd = ConnectTo(socketPath);
  if (fd < 0) return -1;
  (void)!::write(fd, request.data(), request.size());
  char reply[128] = {};
  ssize_t n = ::read(fd, reply, sizeof reply - 1);
  ::close(fd);
  return n > 0 ? std::strtol(reply, nullptr, 10) : -1;
}

TEST_F(ServiceManagerTest, RecordsAreCreatedQueriedListedAndDeleted) {
  SC_HANDLE a = Create("Alpha Service", "Alpha", "/bin/true --flag \"two words\"");
  ASSERT_NE(a, nullptr);
  SC_HANDLE b = Create("beta", nullptr, "/bin/true");
  ASSERT_NE(b, nullptr);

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

  std::vector<ENUM_SERVICE_STATUS> list;
  ASSERT_TRUE(EnumServicesStatus(manager_, SERVICE_WIN32, SERVICE_STATE_ALL, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[0].ServiceName), "Alpha Service");
  EXPECT_EQ(std::string(list[1].DisplayName), "beta");
  ASSERT_TRUE(EnumServicesStatus(manager_, SERVICE_WIN32, SERVICE_ACTIVE, list));
  EXPECT_TRUE(list.empty());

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
  auto check = [&](const char* what, bool ok, DWORD expected) {
    DWORD error = GetLastError();
    EXPECT_FALSE(ok) << what;
    EXPECT_EQ(error, expected) << what;
  };
  check("duplicate name", Create("SVC", "Other", "/bin/true") != nullptr, ERROR_SERVICE_EXISTS);
  check("duplicate display name", Create("svc2", "service", "/bin/true") != nullptr, ERROR_DUPLICATE_SERVICE_NAME);
  check("name with a slash", Create("a/b", nullptr, "/bin/true") != nullptr, ERROR_INVALID_NAME);
  check("empty command", Create("svc3", nullptr, "") != nullptr, ERROR_INVALID_PARAMETER);
  check("control of a stopped service", ControlService(s, SERVICE_CONTROL_STOP, &status), ERROR_SERVICE_NOT_ACTIVE);
  check("shutdown from a client", ControlService(s, SERVICE_CONTROL_SHUTDOWN, &status), ERROR_INVALID_SERVICE_CONTROL);
  check("remote machine", OpenSCManager("elsewhere.invalid", nullptr, SC_MANAGER_CONNECT) != nullptr,
        ERROR_ACCESS_DENIED);
  SC_HANDLE queryOnly = OpenService(manager_, "svc", SERVICE_QUERY_STATUS);
  check("start without the right", StartService(queryOnly, 0, nullptr), ERROR_ACCESS_DENIED);
  CloseServiceHandle(queryOnly);
  CloseServiceHandle(s);
}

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
  for (int i = 0; i < 500 && QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, ForegroundRunServesControlsInTheCallersProcess) {
  ::mkdir((tree_ / "systems").c_str(), 0755);
  SC_HANDLE s = Create("KestrixTestModule", nullptr, BinDir() + "/kestrix_test_module");
  ASSERT_NE(s, nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    std::string vsc = BinDir() + "/vsc";
    ::execl(vsc.c_str(), vsc.c_str(), "run", "KestrixTestModule", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  SERVICE_STATUS status{};
  for (int i = 0; i < 3000 && (!QueryServiceStatus(s, &status) || status.dwCurrentState != SERVICE_RUNNING); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf("KestrixTestModule"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->pid, child);  // the service took the supervisor's child's place
  EXPECT_FALSE(StartService(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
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
  EXPECT_EQ(status.dwWin32ExitCode, 1003u);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, LongServiceNamesStartAndTakeControls) {
  // Far beyond what a socket path could hold if the name were part of it.
  const std::string name = "Pella Vox Indexing Service for the accounting dossiers of " + std::string(150, 'x');
  SC_HANDLE s = StartTestService(name.c_str());
  ASSERT_NE(s, nullptr);
  SERVICE_STATUS status;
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
  EXPECT_NE(::access(platform::svcmgr::PathsOf("doomed").record.c_str(), F_OK), 0);
}

TEST_F(ServiceManagerTest, AControlWhoseClientStoppedWaitingIsNotCarriedOut) {
  // A client that gave up (and reported the control as failed) must not see it
  // happen later: the request says by when it had to be acted on.
  SC_HANDLE s = StartTestService("punctual");
  ASSERT_NE(s, nullptr);
  std::string socket = platform::svcmgr::PathsOf("punctual").socket;
  long error = RawRequest(socket, "CONTROL 2 " + std::to_string(MonotonicMs() - 1) + "\n");
  EXPECT_EQ(error, static_cast<long>(ERROR_SERVICE_REQUEST_TIMEOUT));
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // In time, the same control is carried out.
  EXPECT_EQ(RawRequest(socket, "CONTROL 2 " + std::to_string(MonotonicMs() + 10000) + "\n"), 0);
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  ControlService(s, SERVICE_CONTROL_STOP, &status);
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, InterrogationsAreNotRecorded) {
  // Any user may interrogate: were each one recorded, anyone could fill the run directory.
  SC_HANDLE s = StartTestService("asked");
  ASSERT_NE(s, nullptr);
  const std::string history = platform::svcmgr::PathsOf("asked").history;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + 4 * round));
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    settle();
  }
  ASSERT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitForState(s, SERVICE_RUNNING));
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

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

TEST_F(ServiceManagerTest, NamesUpToTheLongestValidAreCreated) {
  for (size_t length : {233u, 240u, 256u}) {
    // Blanks take three characters each in a record's file name.
    std::string name;
    while (name.size() < length) name += name.size() % 2 ? ' ' : 'n';
    SCOPED_TRACE(length);
    SC_HANDLE s = Create(name.c_str(), nullptr, "/bin/true");
    ASSERT_NE(s, nullptr) << GetLastError();
    CloseServiceHandle(s);
    SC_HANDLE again = OpenService(manager_, name.c_str(), SERVICE_ALL_ACCESS);
    ASSERT_NE(again, nullptr) << GetLastError();
    EXPECT_TRUE(DeleteService(again)) << GetLastError();
    CloseServiceHandle(again);
  }
}

TEST_F(ServiceManagerTest, AReadOnlyDatabaseSaysSo) {
  testsupport::SmallTmpfs disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ::setenv("VELTRANE_SVC_DB", (disk / "db").c_str(), 1);
  SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(m, nullptr);
  SC_HANDLE kept = CreateService(m, "kept", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true");
  ASSERT_NE(kept, nullptr) << GetLastError();
  ASSERT_EQ(::mount(nullptr, disk.str().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(CreateService(m, "new", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, "/bin/true"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_FALSE(DeleteService(kept));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  ::mount(nullptr, disk.str().c_str(), nullptr, MS_REMOUNT, nullptr);
  CloseServiceHandle(kept);
  CloseServiceHandle(m);
}

// A full run directory still takes a status report in place of the last one; when
// even that fails, the record is stale and queries ask the service itself.
TEST_F(ServiceManagerTest, AFullRunDirectoryKeepsTheStateTrue) {
  struct Case {
    const char* name;
    bool recordLocked;  // the status record cannot be overwritten either
  };
  for (const Case& c : {Case{"crowded", false}, Case{"frozen", true}}) {
    SCOPED_TRACE(c.name);
    testsupport::SmallTmpfs disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ::setenv("VELTRANE_SVC_RUN", disk.str().c_str(), 1);
    SC_HANDLE s = StartTestService(c.name);
    ASSERT_NE(s, nullptr);
    {
      UniqueFd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string block(4096, 'f');
      while (::write(filler.get(), block.data(), block.size()) > 0) {
      }
    }
    const std::string record = platform::svcmgr::PathsOf(c.name).status;
    auto setImmutable = [&](bool on) {
      UniqueFd fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC));
      int flags = 0;
      ASSERT_EQ(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ASSERT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
    };
    if (c.recordLocked) setImmutable(true);
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
    std::string shown;
    EXPECT_EQ(testsupport::RunCommand(BinDir() + "/vsc query " + c.name, &shown), 0);
    EXPECT_NE(shown.find("PAUSED"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("stale") != std::string::npos, c.recordLocked) << shown;
    if (c.recordLocked) {
      // A service that cannot answer leaves the last record, said to be stale.
      auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf(c.name));
      ASSERT_TRUE(launch);
      ::kill(launch->pid, SIGSTOP);
      testsupport::RunCommand(BinDir() + "/vsc query " + c.name, &shown);
      ::kill(launch->pid, SIGCONT);
      EXPECT_NE(shown.find("RUNNING"), std::string::npos) << shown;
      EXPECT_NE(shown.find("stale (no answer"), std::string::npos) << shown;
    }
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    if (c.recordLocked) setImmutable(false);

    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf(c.name));
    ASSERT_TRUE(launch);
    EXPECT_TRUE(testsupport::WaitFor([&] { return platform::svcmgr::ProcessStartTime(launch->pid) == 0; }));
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, 0u) << "a clean stop read as an abort";
    CloseServiceHandle(s);
  }
}

// ---- What another local user may try ------------------------------------------

class OtherUserTest : public ServiceManagerTest {
 protected:
  void SetUp() override {
    std::string why = testsupport::WhyNoOtherUser();
    if (!why.empty()) GTEST_SKIP() << why;
    // Others may reach the records and the control sockets.
    ::chmod(tree_.str().c_str(), 0755);
    ServiceManagerTest::SetUp();
  }

  // Stops a service whose socket may be gone: SIGTERM is the STOP control.
  void Terminate(SC_HANDLE s, const char* name) {
    auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf(name));
    if (launch) ::kill(launch->pid, SIGTERM);
    EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  }
};

void MakeDirectory(const std::string& path, mode_t mode, uid_t owner = 0) {
  ::mkdir(path.c_str(), 0700);
  ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : testsupport::kNobodyGid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Serves a control socket as `nobody` (or as root when asRoot) that answers every
// request with STOPPED. Returns the child's pid once the socket listens.
pid_t ServeFakeSocket(const std::string& path, bool asRoot) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  std::function<int()> serve = [&] {
    ::close(ready[0]);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return 1;
    ::chmod(path.c_str(), 0666);
    (void)!::write(ready[1], "r", 1);
    ::close(ready[1]);
    for (;;) {
      int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      char buf[128];
      (void)!::read(client, buf, sizeof buf);
      const char reply[] = "0 16 1 7 0 0 0 0\n";
      (void)!::write(client, reply, sizeof reply - 1);
      ::close(client);
    }
  };
  pid_t child = asRoot ? ::fork() : testsupport::StartAsNobody(serve);
  if (asRoot && child == 0) ::_exit(serve());
  ::close(ready[1]);
  char r = 0;
  bool listening = ::read(ready[0], &r, 1) == 1;
  ::close(ready[0]);
  return listening ? child : -1;
}

TEST_F(OtherUserTest, SlowClientsHoldUpNoControl) {
  SC_HANDLE s = StartTestService("busy");
  ASSERT_NE(s, nullptr);
  std::string socket = platform::svcmgr::PathsOf("busy").socket;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Fifty connections that each send one byte every 1.5 s and never a whole request.
  pid_t attacker = testsupport::StartAsNobody([&] {
    ::close(ready[0]);
    std::vector<int> fds;
    for (int i = 0; i < 50; ++i) {
      int fd = ConnectTo(socket);
      if (fd < 0) return 1;
      (void)!::send(fd, "C", 1, MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    (void)!::write(ready[1], "r", 1);
    for (int round = 0; round < 60; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      for (int fd : fds) (void)!::send(fd, "O", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return 0;
  });
  ASSERT_GT(attacker, 0);
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);

  for (DWORD control : {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}) {
    auto begin = std::chrono::steady_clock::now();
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(s, control, &status)) << control << ": " << GetLastError();
    // Served behind the fifty slow connections, it would wait over a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20)) << control;
    EXPECT_EQ(status.dwCurrentState, control == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING);
  }
  ::kill(attacker, SIGKILL);
  testsupport::WaitForChild(attacker);
  SERVICE_STATUS status;
  EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

TEST_F(OtherUserTest, AConnectionFloodDeniesNoControlAndNoStop) {
  SC_HANDLE s = StartTestService("flooded");
  ASSERT_NE(s, nullptr);
  const std::string socket = platform::svcmgr::PathsOf("flooded").socket;
  // Four processes of another user open and close connections as fast as they can.
  std::vector<pid_t> flooders;
  for (int i = 0; i < 4; ++i) {
    flooders.push_back(testsupport::StartAsNobody([&] {
      for (;;) {
        int fd = ConnectTo(socket);
        if (fd >= 0) ::close(fd);
      }
      return 0;
    }));
    ASSERT_GT(flooders.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 10; ++i) {
    const DWORD control = i % 2 == 0 ? SERVICE_CONTROL_PAUSE : SERVICE_CONTROL_CONTINUE;
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(s, control, &status)) << i << ": " << GetLastError();
  }
  // SIGTERM is the STOP control: it ends the service while the flood goes on.
  auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf("flooded"));
  ASSERT_TRUE(launch);
  ::kill(launch->pid, SIGTERM);
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  for (pid_t f : flooders) {
    ::kill(f, SIGKILL);
    testsupport::WaitForChild(f);
  }
  CloseServiceHandle(s);
}

// Directories another user can change: nothing is read from them, run from them or
// written through what they hold.
struct DirectoryCase {
  const char* name;
  // Lays out the database and runtime directories under `base`; returns them.
  std::function<std::pair<std::string, std::string>(const std::string& base)> arrange;
  // Plants, as nobody, what the other user would.
  bool recordByNobody;
  bool linkByNobody;
  // Made safe again after the link was planted (the directory's mode fixed).
  bool fixedAfterwards;
};
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class ForeignDirectoriesTest : public OtherUserTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(ForeignDirectoriesTest, RootNeitherRunsNorWritesThroughThem) {
  const DirectoryCase& c = GetParam();
  std::string base = tree_ / "case";
  MakeDirectory(base, 0755);
  auto [db, run] = c.arrange(base);
  ::setenv("VELTRANE_SVC_DB", db.c_str(), 1);
  ::setenv("VELTRANE_SVC_RUN", run.c_str(), 1);
  std::string marker = base + "/ran", victim = base + "/root-only";
  WriteFile(victim, "secret\n");
  ::chmod(victim.c_str(), 0600);
  // Named in the directories themselves: the manager reaches no file in an untrusted one.
  auto named = platform::svcmgr::PathsOf("evil");
  platform::svcmgr::ServicePaths paths;
  paths.record = db + "/" + std::filesystem::path(named.record).filename().string();
  paths.output = run + "/" + std::filesystem::path(named.output).filename().string();
  // The command echoes to its output and leaves a mark: proof that it ran.
  std::string record = "Name=evil\nDisplayName=evil\nBinaryPath=/bin/sh -c \"echo pwned; touch " + marker +
                       "\"\nType=16\nStartType=3\nErrorControl=1\n";
  auto plant = [&] {
    if (c.recordByNobody) WriteFile(paths.record, record);
    if (c.linkByNobody && ::symlink(victim.c_str(), paths.output.c_str()) != 0) return 1;
    return 0;
  };
  ASSERT_EQ(testsupport::RunAsNobody(plant), 0);
  if (!c.recordByNobody) WriteFile(paths.record, record);
  if (c.fixedAfterwards) ::chmod(run.c_str(), 0755);

  SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  DWORD error = GetLastError();
  bool started = false;
  if (m != nullptr) {
    SC_HANDLE s = OpenService(m, "evil", SERVICE_ALL_ACCESS);
    started = s != nullptr && StartService(s, 0, nullptr);
    error = GetLastError();
    if (s) CloseServiceHandle(s);
    CloseServiceHandle(m);
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a command that did run has ended
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the start went ahead";
  EXPECT_EQ(ReadFile(victim), "secret\n") << "root wrote through a planted link";
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignDirectoriesTest,
                         ::testing::Values(DirectoryCase{"DatabaseOfAnotherUser",
                                                         [](const std::string& b) {
                                                           MakeDirectory(b + "/db", 0755, testsupport::kNobodyUid);
                                                           MakeDirectory(b + "/run", 0755);
                                                           return std::make_pair(b + "/db", b + "/run");
                                                         },
                                                         true, false, false},
                                           DirectoryCase{"DatabaseOthersMayWrite",
                                                         [](const std::string& b) {
                                                           MakeDirectory(b + "/db", 0777);
                                                           MakeDirectory(b + "/run", 0755);
                                                           return std::make_pair(b + "/db", b + "/run");
                                                         },
                                                         true, false, false},
                                           DirectoryCase{"DatabaseInADirectoryOfAnotherUser",
                                                         [](const std::string& b) {
                                                           // That user can rename the database away and put their own
                                                           // in place.
                                                           MakeDirectory(b + "/theirs", 0755, testsupport::kNobodyUid);
                                                           MakeDirectory(b + "/theirs/db", 0755);
                                                           MakeDirectory(b + "/run", 0755);
                                                           return std::make_pair(b + "/theirs/db", b + "/run");
                                                         },
                                                         false, false, false},
                                           DirectoryCase{"RuntimeDirectoryOfAnotherUser",
                                                         [](const std::string& b) {
                                                           MakeDirectory(b + "/db", 0755);
                                                           MakeDirectory(b + "/run", 0755, testsupport::kNobodyUid);
                                                           return std::make_pair(b + "/db", b + "/run");
                                                         },
                                                         false, true, false},
                                           DirectoryCase{"RuntimeDirectoryOthersMayWrite",
                                                         [](const std::string& b) {
                                                           MakeDirectory(b + "/db", 0755);
                                                           MakeDirectory(b + "/run", 01777);
                                                           return std::make_pair(b + "/db", b + "/run");
                                                         },
                                                         false, true, false},
                                           DirectoryCase{"LinkLeftInTheRuntimeDirectory",
                                                         [](const std::string& b) {
                                                           MakeDirectory(b + "/db", 0755);
                                                           MakeDirectory(b + "/run", 0777);
                                                           return std::make_pair(b + "/db", b + "/run");
                                                         },
                                                         false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OtherUserTest, ALinkSwappedInTheDatabasePathRunsNothingOfTheirs) {
  std::string base = tree_ / "swap";
  MakeDirectory(base, 0755);
  MakeDirectory(base + "/shared", 01777);  // as /tmp
  MakeDirectory(base + "/rootdb", 0755);
  MakeDirectory(base + "/run", 0755);
  const std::string marker = base + "/ran", db = base + "/shared/db";
  auto record = [](const std::string& command) {
    return "Name=victim\nDisplayName=victim\nBinaryPath=" + command + "\nType=16\nStartType=3\nErrorControl=1\n";
  };
  WriteFile(base + "/rootdb/victim.service", record("/bin/true"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The other user's link swings between root's database and their own, without end.
  pid_t swapper = testsupport::StartAsNobody([&] {
    const std::string theirs = base + "/shared/theirs", link = base + "/shared/link";
    if (::mkdir(theirs.c_str(), 0755) != 0 || ::symlink((base + "/rootdb").c_str(), db.c_str()) != 0) return 1;
    WriteFile(theirs + "/victim.service", record("/bin/sh -c \"touch " + marker + "\""));
    (void)!::write(ready[1], "r", 1);
    for (int i = 0;; ++i) {
      ::unlink(link.c_str());
      if (::symlink(i % 2 ? theirs.c_str() : (base + "/rootdb").c_str(), link.c_str()) == 0)
        ::rename(link.c_str(), db.c_str());
    }
    return 0;
  });
  ASSERT_GT(swapper, 0);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::setenv("VELTRANE_SVC_DB", db.c_str(), 1);
  ::setenv("VELTRANE_SVC_RUN", (base + "/run").c_str(), 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end && ::access(marker.c_str(), F_OK) != 0) {
    ++rounds;
    SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (m == nullptr) continue;
    if (SC_HANDLE s = OpenService(m, "victim", SERVICE_ALL_ACCESS)) {
      StartService(s, 0, nullptr);
      CloseServiceHandle(s);
    }
    CloseServiceHandle(m);
  }
  ::kill(swapper, SIGKILL);
  testsupport::WaitForChild(swapper);
  ::close(ready[0]);
  ::close(ready[1]);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a command that did run has ended
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "root ran the other user's command, within " << rounds << " rounds";
}

// A control socket put in the service's place: its answers are not believed.
struct FakeSocketCase {
  const char* name;
  bool servedByRoot;  // the service's own user, from another process
};
void PrintTo(const FakeSocketCase& c, std::ostream* os) { *os << c.name; }

class FakeSocketTest : public OtherUserTest, public ::testing::WithParamInterface<FakeSocketCase> {};

TEST_P(FakeSocketTest, AnswersFromAnotherProcessAreNotBelieved) {
  SC_HANDLE s = StartTestService("real");
  ASSERT_NE(s, nullptr);
  std::string fakeDir = tree_ / "fake";
  MakeDirectory(fakeDir, 0755, GetParam().servedByRoot ? 0 : testsupport::kNobodyUid);
  pid_t fake = ServeFakeSocket(fakeDir + "/control.sock", GetParam().servedByRoot);
  ASSERT_GT(fake, 0);
  ASSERT_EQ(::rename((fakeDir + "/control.sock").c_str(), platform::svcmgr::PathsOf("real").socket.c_str()), 0);

  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << "an impostor's STOPPED was believed";
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  ::kill(fake, SIGKILL);
  testsupport::WaitForChild(fake);
  Terminate(s, "real");
  CloseServiceHandle(s);
}

INSTANTIATE_TEST_SUITE_P(Servers, FakeSocketTest,
                         ::testing::Values(FakeSocketCase{"AnotherUser", false},
                                           FakeSocketCase{"AnotherProcessOfTheServicesUser", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
