// The service manager on a read-only or full disk: it says so, and the state it
// reports stays true.
#include "ServiceManagerFixture.h"
#include "support/ScopedEnv.h"

using namespace kestrix_test;

namespace {

// A 1 MiB tmpfs (1 << 20 bytes) holds the service database. Once the mount is read-only, both
// creating and deleting must fail with ERROR_WRITE_PROTECT. The mount is made writable again
// before the handles close.
TEST_F(ServiceManagerTest, AReadOnlyDatabaseSaysSo) {
  testsupport::SmallTmpfs disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const testsupport::ScopedEnv svcDb("VELTRANE_SVC_DB", (disk / "db").c_str());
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
  // "crowded" only fills the disk. "frozen" also makes the status record immutable, so even
  // overwriting it in place fails.
  for (const Case& c : {Case{"crowded", false}, Case{"frozen", true}}) {
    SCOPED_TRACE(c.name);
    testsupport::SmallTmpfs disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", disk.str().c_str());
    SC_HANDLE s = StartTestService(c.name);
    ASSERT_NE(s, nullptr);
    {
      // Writes 4 KiB blocks until a write fails, so no free space is left before any control is
      // sent.
      UniqueFd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string block(4096, 'f');
      while (::write(filler.get(), block.data(), block.size()) > 0) {
      }
    }
    const std::string record = platform::svcmgr::PathsOf(c.name).status;
    // Sets or clears FS_IMMUTABLE_FL via ioctl, which needs CAP_LINUX_IMMUTABLE. The flag is
    // cleared again before the stop.
    auto setImmutable = [&](bool on) {
      UniqueFd fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC));
      int flags = 0;
      ASSERT_EQ(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ASSERT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
    };
    if (c.recordLocked) setImmutable(true);
    SERVICE_STATUS status;
    // Pausing must succeed on the full disk and queries must report PAUSED. vsc marks its answer
    // "stale" only when the record could not take the new state.
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
    std::string shown;
    EXPECT_EQ(testsupport::RunCommand(BinDir() + "/vsc query " + c.name, &shown), 0);
    EXPECT_NE(shown.find("PAUSED"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("stale") != std::string::npos, c.recordLocked) << shown;
    // SIGSTOP keeps the service from answering, so vsc falls back to the record. That record still
    // says RUNNING from before the pause and is marked stale; SIGCONT lets the service run again.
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

    // Waits until the process has ended, with a start time of 0, before querying. The stop must
    // read as STOPPED with exit code 0.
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

// A clean stop whose STOPPED report the status record could not take reads as that
// stop, not as an abort, once the process has ended.
TEST_F(ServiceManagerTest, ACleanStopTheRecordMissedIsNoAbort) {
  // The record is immutable before the stop, so the STOPPED report is lost. Once the process has
  // ended, the query must still read a clean stop, and again after the flag is cleared.
  testsupport::SmallTmpfs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", disk.str().c_str());
  SC_HANDLE s = StartTestService("unrecorded");
  ASSERT_NE(s, nullptr);
  const auto paths = platform::svcmgr::PathsOf("unrecorded");
  auto launch = platform::svcmgr::ReadLaunch(paths);
  ASSERT_TRUE(launch);
  auto setImmutable = [&](bool on) {
    UniqueFd fd(::open(paths.status.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    ASSERT_EQ(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ASSERT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
  };
  setImmutable(true);
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(testsupport::WaitFor([&] { return platform::svcmgr::ProcessStartTime(launch->pid) == 0; }));
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u) << "a clean stop read as an abort";
  setImmutable(false);
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u) << "a clean stop read as an abort once the record was writable";
  CloseServiceHandle(s);
}

}  // namespace
