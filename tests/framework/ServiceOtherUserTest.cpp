// What another local user may try against the service manager: slow clients, floods,
// directories they can change, links swapped in a path, sockets put in a service's place.
#include <grp.h>
#include <pwd.h>

#include "ServiceManagerFixture.h"
#include "support/ScopedEnv.h"

using namespace kestrix_test;

namespace {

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
  const testsupport::ScopedEnv svcDb("VELTRANE_SVC_DB", db.c_str());
  const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", run.c_str());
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
  const testsupport::ScopedEnv svcDb("VELTRANE_SVC_DB", db.c_str());
  const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", (base + "/run").c_str());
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

// An ordinary user with a group of their own (useradd's user-private group), made for
// the test and removed after it.
class OrdinaryUser {
 public:
  OrdinaryUser() : name_("vtrn" + std::to_string(::getpid())) {
    if (testsupport::RunCommand("useradd -M -U -s /bin/sh " + name_, &why_) != 0) return;
    const passwd* pw = ::getpwnam(name_.c_str());
    if (pw) uid_ = pw->pw_uid, gid_ = pw->pw_gid;
  }
  ~OrdinaryUser() {
    if (uid_ != 0) testsupport::RunCommand("userdel " + name_);
  }
  bool made() const { return uid_ != 0; }
  const std::string& why() const { return why_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs a shell command line as this user with umask 002; its exit status.
  int Run(const std::string& command, std::string& output) const {
    const std::string log = "/tmp/" + name_ + ".out";
    const pid_t child = ::fork();
    if (child == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 || ::setresuid(uid_, uid_, uid_) != 0)
        ::_exit(90);
      ::umask(002);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const int status = testsupport::WaitForChild(child);
    output = ReadFile(log);
    ::unlink(log.c_str());
    return status;
  }

 private:
  std::string name_, why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The README's main job as an ordinary user whose umask is 002 (the default where each
// user has a group of their own): the directories it makes are group-writable, for a
// group with no one else in it, and the service manager takes them.
TEST_F(OtherUserTest, AnOrdinaryUserWithUmask002RunsTheirOwnServices) {
  OrdinaryUser user;
  if (!user.made()) GTEST_SKIP() << "no user could be made: " << user.why();
  const std::string home = tree_ / "home", demo = home + "/demo";
  MakeDirectory(home, 0775, user.uid());
  ASSERT_EQ(::chown(home.c_str(), user.uid(), user.gid()), 0);
  const testsupport::ScopedEnv svcDb("VELTRANE_SVC_DB", (demo + "/services").c_str());
  const testsupport::ScopedEnv svcRun("VELTRANE_SVC_RUN", (demo + "/run").c_str());
  const std::string vsc = testsupport::Quote(BinDir() + "/vsc");
  const std::string program = BinDir() + "/svcmgr_test_service";
  std::string output;
  const int status =
      user.Run("mkdir -p " + testsupport::Quote(demo + "/services") + " " + testsupport::Quote(demo + "/run") + " && " +
                   vsc + " create Demo binPath= " + testsupport::Quote(program) + " && " + vsc + " start Demo && " +
                   vsc + " query Demo | grep -q RUNNING && " + vsc + " stop Demo",
               output);
  EXPECT_EQ(status, 0) << output;
  struct stat st {};
  ASSERT_EQ(::stat((demo + "/services").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u) << "the umask was not 002";
  EXPECT_EQ(st.st_uid, user.uid());
}

// A directory the manager refuses is named, with the reason, wherever the refusal shows.
TEST_F(OtherUserTest, ARefusedDirectoryIsNamedWithTheReason) {
  struct Case {
    const char* name;
    mode_t mode;
    gid_t group;
    const char* reason;
  };
  for (const Case& c : {Case{"everyone", 0777, 0, "writable by every user"},
                        Case{"shared", 0775, testsupport::kNobodyGid, "not its owner's private group"}}) {
    SCOPED_TRACE(c.name);
    const std::string db = tree_ / c.name;
    MakeDirectory(db, c.mode);
    ASSERT_EQ(::chown(db.c_str(), 0, c.group), 0);
    const testsupport::ScopedEnv svcDb("VELTRANE_SVC_DB", db.c_str());
    std::string shown;
    EXPECT_EQ(testsupport::RunCommand(BinDir() + "/vsc query", &shown), 1);
    EXPECT_NE(shown.find(db + " " + std::string("is ")), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
  }
}

// A second name for the owner's group (groupadd -o) with another user in it makes the
// group no longer private: that user could write the owner's group-writable directory.
TEST_F(OtherUserTest, ASecondNameOfTheOwnersGroupWithAnotherMemberIsRefused) {
  // Removed after the user: a user's primary group cannot go before the user.
  struct GroupName {
    std::string name;
    ~GroupName() {
      if (!name.empty()) testsupport::RunCommand("groupdel " + name);
    }
  } alias;
  OrdinaryUser user;
  if (!user.made()) GTEST_SKIP() << "no user could be made: " << user.why();
  const std::string demo = tree_ / "demo", aliasName = "vtrg" + std::to_string(::getpid());
  std::string why;
  ASSERT_EQ(testsupport::RunCommand("groupadd -o -g " + std::to_string(user.gid()) + " -U nobody " + aliasName, &why),
            0)
      << why;
  alias.name = aliasName;
  MakeDirectory(demo, 0775, user.uid());
  ASSERT_EQ(::chown(demo.c_str(), user.uid(), user.gid()), 0);
  testsupport::ScopedEnv env("VELTRANE_SVC_DB", demo + "/services");
  env.Set("VELTRANE_SVC_RUN", demo + "/run");
  std::string shown;
  const int status = user.Run(testsupport::Quote(BinDir() + "/vsc") + " query", shown);
  EXPECT_EQ(status, 1) << shown;
  EXPECT_NE(shown.find(demo + " is writable by its group"), std::string::npos) << shown;
}

// A user whose manager directories cannot be made (they would go in root's directory)
// is told so, not only that access is denied.
TEST_F(OtherUserTest, ADirectoryThatCannotBeMadeIsNamedWithTheReason) {
  OrdinaryUser user;
  if (!user.made()) GTEST_SKIP() << "no user could be made: " << user.why();
  const std::string roots = tree_ / "roots";
  MakeDirectory(roots, 0755);
  testsupport::ScopedEnv env("VELTRANE_SVC_DB", roots + "/services");
  env.Set("VELTRANE_SVC_RUN", roots + "/run");
  std::string shown;
  EXPECT_EQ(user.Run(testsupport::Quote(BinDir() + "/vsc") + " create Demo binPath= /bin/true", shown), 1) << shown;
  EXPECT_NE(shown.find("Refused: " + roots + "/services does not exist and cannot be made: " + roots),
            std::string::npos)
      << shown;
}

// Another user may lock any byte of the status record they can read: that marks nothing
// stale, and queries go on reading the record.
TEST_F(OtherUserTest, AnotherUsersLockMarksNoRecordStale) {
  SC_HANDLE s = StartTestService("marked");
  ASSERT_NE(s, nullptr);
  const std::string record = platform::svcmgr::PathsOf("marked").status;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t marker = testsupport::StartAsNobody([&] {
    ::close(ready[0]);
    const int fd = ::open(record.c_str(), O_RDONLY);
    struct flock byte {};
    byte.l_type = F_RDLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = 128;
    byte.l_len = 1;
    struct flock sameByte = byte;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &byte) != 0 || ::fcntl(fd, F_SETLK, &sameByte) != 0) return 1;
    (void)!::write(ready[1], "r", 1);
    ::pause();
    return 0;
  });
  ASSERT_GT(marker, 0);
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  std::string shown;
  EXPECT_EQ(testsupport::RunCommand(BinDir() + "/vsc query marked", &shown), 0);
  EXPECT_NE(shown.find("RUNNING"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("stale"), std::string::npos) << shown;
  ::kill(marker, SIGKILL);
  testsupport::WaitForChild(marker);
  SERVICE_STATUS status;
  EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(s, SERVICE_STOPPED));
  CloseServiceHandle(s);
}

}  // namespace
