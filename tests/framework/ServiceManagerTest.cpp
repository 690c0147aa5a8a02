// The service manager on its own: records, handles, errors, enumeration, the start of
// a missing program, and a service run in the foreground as a supervisor runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"

using namespace kestrix_test;

namespace {

class ServiceManager : public ::testing::Test {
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

  TempTree tree_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceManager, RecordsAreCreatedQueriedListedAndDeleted) {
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

TEST_F(ServiceManager, RefusalsCarryWindowsErrorCodes) {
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

TEST_F(ServiceManager, StartOfAMissingProgramFails) {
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

TEST_F(ServiceManager, AProgramThatNeverConnectsFailsToStart) {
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

TEST_F(ServiceManager, ForegroundRunServesControlsInTheCallersProcess) {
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

TEST_F(ServiceManager, DirectoriesAreWritableByTheirOwnerOnly) {
  SC_HANDLE s = Create("svc", nullptr, "/bin/true");
  ASSERT_NE(s, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat((tree_ / "db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  ASSERT_EQ(::stat(platform::svcmgr::PathsOf("svc").record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  CloseServiceHandle(s);
}

}  // namespace
