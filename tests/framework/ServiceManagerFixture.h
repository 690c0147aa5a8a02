// The fixture of the service manager's tests: a tree of its own for the database, the
// runtime directory and the event log, the bare test service started on demand, and
// raw access to a control socket; and its variant for what another local user may try.
#pragma once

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

namespace kestrix_test {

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

inline long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline int ConnectTo(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends one raw request line to a control socket; the error code it is answered with.
inline long RawRequest(const std::string& socketPath, const std::string& request) {
  int fd = ConnectTo(socketPath);
  if (fd < 0) return -1;
  (void)!::write(fd, request.data(), request.size());
  char reply[128] = {};
  ssize_t n = ::read(fd, reply, sizeof reply - 1);
  ::close(fd);
  return n > 0 ? std::strtol(reply, nullptr, 10) : -1;
}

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

inline void MakeDirectory(const std::string& path, mode_t mode, uid_t owner = 0) {
  ::mkdir(path.c_str(), 0700);
  ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : testsupport::kNobodyGid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace kestrix_test
