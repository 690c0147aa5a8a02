// The admin commands' edges: a bad command line gets a clear message and a non-zero
// exit, and a start or stop that cannot go as usual says why.
#include <signal.h>
#include <sys/stat.h>

#include "ServiceManagerFixture.h"
#include "support/ScopedEnv.h"

using namespace kestrix_test;

namespace {

struct BadCommand {
  const char* name;
  std::string command;  // after the program's path
  const char* says;     // part of the message
};
void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.name; }

class VscBadArgumentsTest : public ServiceManagerTest, public ::testing::WithParamInterface<BadCommand> {};

TEST_P(VscBadArgumentsTest, AreRefusedWithAClearMessage) {
  const BadCommand& c = GetParam();
  SC_HANDLE known = Create("Known", nullptr, "/bin/true");
  ASSERT_NE(known, nullptr);
  CloseServiceHandle(known);
  // A registry root others may write, for the setup's refusal.
  const std::string openRoot = tree_ / "open-registry";
  std::filesystem::create_directories(openRoot);
  ::chmod(openRoot.c_str(), 0777);
  const testsupport::ScopedEnv registryRoot("VELTRANE_REGISTRY_ROOT", openRoot.c_str());
  std::string shown;
  const int status = testsupport::RunCommand(BinDir() + "/" + c.command, &shown);
  EXPECT_NE(status, 0) << shown;
  EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
  SC_HANDLE made = OpenService(manager_, "New", SERVICE_QUERY_STATUS);
  EXPECT_EQ(made, nullptr) << "a refused create made the service";
  if (made) CloseServiceHandle(made);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VscBadArgumentsTest,
    ::testing::Values(
        BadCommand{"UnknownStartType", "vsc create New binPath= /bin/true start= bogus", "start= takes demand"},
        BadCommand{"RelativeProgram", "vsc create New binPath= \"bin/true -x\"", "absolute path"},
        BadCommand{"NoProgram", "vsc create New DisplayName= N", "needs binPath="},
        BadCommand{"OptionWithoutValue", "vsc create New binPath=", "has no value"},
        BadCommand{"UnknownOption", "vsc create New binPath= /bin/true colour= red", "unknown option"},
        BadCommand{"ExtraArgumentToQuery", "vsc query Known extra", "one too many"},
        BadCommand{"ExtraArgumentToStop", "vsc stop Known now", "one too many"},
        BadCommand{"UnknownCommand", "vsc frobnicate Known", "unknown command"},
        BadCommand{"NoServiceName", "vsc stop", "needs a service name"},
        BadCommand{"UnknownCommandAlone", "vsc bogus", "unknown command \"bogus\""},
        BadCommand{"UnknownOptionAlone", "vsc --verbose", "unknown command \"--verbose\""},
        BadCommand{"SetupRelativePath", "veltrane-setup set-folder-list relative/x.xml", "absolute path"},
        BadCommand{"SetupWithoutPath", "veltrane-setup set-folder-list", "takes one path"},
        BadCommand{"SetupUnknownCommand", "veltrane-setup bogus", "unknown command"},
        BadCommand{"SetupUntrustedRegistry", "veltrane-setup set-folder-list /srv/list.xml", "writable by every user"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help is the usage, and no error.
TEST_F(ServiceManagerTest, VscHelpShowsTheUsage) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    std::string shown;
    EXPECT_EQ(testsupport::RunCommand(BinDir() + "/vsc " + option, &shown), 0) << shown;
    EXPECT_NE(shown.find("usage: vsc create"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("needs a service name"), std::string::npos) << shown;
  }
}

// A run directory with no room left: the start says the disk is full.
TEST_F(ServiceManagerTest, AStartOnAFullRunDirectorySaysTheDiskIsFull) {
  testsupport::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", disk.str().c_str());
  SC_HANDLE s = Create("crammed", nullptr, BinDir() + "/svcmgr_test_service");
  ASSERT_NE(s, nullptr);
  {
    UniqueFd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(4096, 'f');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
  }
  EXPECT_FALSE(StartService(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseServiceHandle(s);
}

// A service whose control socket was removed reads as running: `vsc stop` stops it (its
// SIGTERM is the STOP control) rather than calling it not started.
TEST_F(ServiceManagerTest, AServiceWithoutItsSocketIsStillStopped) {
  SC_HANDLE s = StartTestService("socketless");
  ASSERT_NE(s, nullptr);
  auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf("socketless"));
  ASSERT_TRUE(launch);
  ASSERT_EQ(::unlink(platform::svcmgr::PathsOf("socketless").socket.c_str()), 0);
  std::string shown;
  EXPECT_EQ(testsupport::RunCommand(BinDir() + "/vsc stop socketless", &shown), 0) << shown;
  EXPECT_EQ(shown.find("1062"), std::string::npos) << shown;
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  // A service the stop missed is not left behind.
  if (platform::svcmgr::ProcessStartTime(launch->pid) == launch->startTime) ::kill(launch->pid, SIGKILL);
  CloseServiceHandle(s);
}

// The history and the output have their documented modes whatever the caller's umask.
TEST_F(ServiceManagerTest, RunTimeFilesKeepTheirModesUnderAStrictUmask) {
  const mode_t old = ::umask(077);
  SC_HANDLE s = StartTestService("private");
  ::umask(old);
  ASSERT_NE(s, nullptr);
  const auto paths = platform::svcmgr::PathsOf("private");
  struct Expected {
    std::string path;
    mode_t mode;
  };
  for (const Expected& e : {Expected{paths.status, 0644}, Expected{paths.history, 0644}, Expected{paths.output, 0640},
                            Expected{paths.launch, 0600}}) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path.c_str(), &st), 0) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << std::filesystem::path(e.path).extension();
  }
  SERVICE_STATUS status;
  EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

}  // namespace
