// `vsc run` in a terminal: Ctrl-C and the terminal's end are a stop request, as SIGTERM
// is, whether the command was typed at the shell's prompt or a script the shell ran
// started it. A real interactive shell on a pseudo-terminal; the test is the terminal.
#include <poll.h>
#include <pty.h>

#include "ServiceManagerFixture.h"

using namespace kestrix_test;

namespace {

struct TerminalCase {
  const char* name;
  bool fromScript;  // a script the shell runs starts the service, not the prompt
  bool hangUp;      // the terminal closes, rather than Ctrl-C
};

// An interactive shell on a pseudo-terminal whose master end this object holds.
class Terminal {
 public:
  Terminal() {
    shell_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (shell_ == 0) {
      ::setenv("PS1", "$ ", 1);
      ::setenv("TERM", "dumb", 1);
      ::execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Terminal() {
    HangUp();
    if (shell_ > 0) {
      int status = 0;
      ::waitpid(shell_, &status, 0);
    }
  }
  bool Started() const { return shell_ > 0 && master_ >= 0; }
  void Type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  // Reads what the terminal shows, so that the shell never blocks on a full terminal.
  void Drain() {
    char buffer[4096];
    for (pollfd p{master_, POLLIN, 0}; master_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);)
      if (::read(master_, buffer, sizeof buffer) <= 0) break;
  }
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  pid_t shell_ = -1;
};

TEST_F(ServiceManagerTest, VscRunInATerminalStopsCleanlyOnCtrlCAndHangUp) {
  const std::string vsc = testsupport::Quote(BinDir() + "/vsc");
  for (const TerminalCase& c :
       {TerminalCase{"typed-ctrl-c", false, false}, TerminalCase{"typed-hang-up", false, true},
        TerminalCase{"script-ctrl-c", true, false}, TerminalCase{"script-hang-up", true, true}}) {
    SCOPED_TRACE(c.name);
    SC_HANDLE s = Create(c.name, nullptr, BinDir() + "/svcmgr_test_service");
    ASSERT_NE(s, nullptr) << GetLastError();
    const std::string script = tree_ / (std::string(c.name) + ".sh");
    WriteFile(script, vsc + " run " + c.name + "\necho the script ends\n");
    std::optional<platform::svcmgr::LaunchRecord> launch;
    {
      Terminal terminal;
      ASSERT_TRUE(terminal.Started());
      terminal.Type((c.fromScript ? "sh " + testsupport::Quote(script) : vsc + " run " + c.name) + "\n");
      SERVICE_STATUS status{};
      ASSERT_TRUE(testsupport::WaitFor([&] {
        terminal.Drain();
        return QueryServiceStatus(s, &status) && status.dwCurrentState == SERVICE_RUNNING;
      }));
      launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf(c.name));
      ASSERT_TRUE(launch);
      if (c.hangUp)
        terminal.HangUp();
      else
        terminal.Type("\x03");
      const bool stopped = testsupport::WaitFor(
          [&] {
            terminal.Drain();
            return QueryServiceStatus(s, &status) && status.dwCurrentState == SERVICE_STOPPED;
          },
          std::chrono::seconds(30));
      if (!stopped) {
        // Left running: ended here, so that the terminal can go.
        ControlService(s, SERVICE_CONTROL_STOP, &status);
        WaitForState(s, SERVICE_STOPPED);
      }
      EXPECT_TRUE(stopped) << "the service ran on";
      EXPECT_EQ(status.dwWin32ExitCode, 0u) << "the service did not stop cleanly";
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return platform::svcmgr::ProcessStartTime(launch->pid) == 0; }));
    CloseServiceHandle(s);
  }
}

}  // namespace
