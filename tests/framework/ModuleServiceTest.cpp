// The test module program run for real under the service manager: status protocol,
// pause and continue, stop, start failure, watchdog, second module, main-server
// retry, start by hand, termination signal and the rights of other users.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "platform/registry.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "support/OtherUser.h"
#include "support/Wait.h"

using namespace kestrix_test;

namespace {

const char kName[] = "KestrixTestModule";

using testsupport::WaitFor;

class ModuleServiceTest : public ::testing::Test {
 protected:
  // Each test gets a temporary tree with the systems directory inside it, and a manager handle
  // with full access.
  void SetUp() override {
    UseTree(tree_);
    auto key = platform::registry::Key::Open("Software\\Dunmere\\Kestrix", true);
    ASSERT_TRUE(key);
    key->SetString("CustomersSystemsDir", tree_ / "systems");
    manager_ = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }

  // A service that is still running is stopped, and STOPPED is awaited before the handles close,
  // so the next test can register the same name. The service's captured output is then scanned for
  // sanitizer reports, since the service runs with the sanitizers as well.
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS s;
      if (QueryServiceStatus(service_, &s) && s.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service_, SERVICE_CONTROL_STOP, &s);
        WaitForState(SERVICE_STOPPED);
      }
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
    // The service runs with the sanitizers too: its output must hold no report.
    std::string output = ReadFile(platform::svcmgr::PathsOf(kName).output);
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
  }

  // Writes the module's PAR file as a [Test] section holding the given parameters. It then
  // registers the test program, with any switches added to its command line, as a demand-start
  // service named kName.
  void Register(const std::string& switches, const std::string& parameters = "") {
    WriteFile(tree_ / "systems/Par/KestrixTestModule.PAR", "[Test]\n" + parameters);
    std::string command = BinDir() + "/kestrix_test_module" + (switches.empty() ? "" : " " + switches);
    service_ = CreateService(manager_, kName, "Kestrix Test Module", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str());
    ASSERT_NE(service_, nullptr) << GetLastError();
  }

  // An ASSERT in this void helper only returns from the helper, so a failed start shows up as a
  // failure in the caller's next checks.
  void Start() {
    ASSERT_TRUE(StartService(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  }

  // Polls the current state through WaitFor and returns its result.
  bool WaitForState(DWORD state) {
    return WaitFor([&] {
      SERVICE_STATUS s;
      return QueryServiceStatus(service_, &s) && s.dwCurrentState == state;
    });
  }

  // Polls the event log until some record contains the text.
  bool WaitForEvent(const std::string& text) {
    return WaitFor([&] { return FindEvent(Events(), text) >= 0; });
  }

  std::vector<Event> Events() const { return ReadEvents(tree_ / "events.log"); }

  // Reads the history file as whitespace-separated numbers, seven per status in field order.
  // Reading stops at the first record that fails to parse.
  std::vector<SERVICE_STATUS> History() const {
    std::vector<SERVICE_STATUS> out;
    std::ifstream in(platform::svcmgr::PathsOf(kName).history);
    SERVICE_STATUS s;
    while (in >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
           s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint)
      out.push_back(s);
    return out;
  }

  // Sends one control and returns the status the manager answers with; the control code and last
  // error are reported if the call fails.
  SERVICE_STATUS Control(DWORD control) {
    SERVICE_STATUS s;
    EXPECT_TRUE(ControlService(service_, control, &s)) << control << ": " << GetLastError();
    return s;
  }

  TempTree tree_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ModuleServiceTest, NormalStartPauseInterrogateContinueAndStop) {
  Register("");
  Start();
  // The dispatcher publishes a status before it appends it to the history.
  ASSERT_TRUE(WaitFor([&] { return History().size() >= 4u; }));
  auto history = History();
  // The first three statuses are START_PENDING with checkpoints 1, 2 and 3, a 3000 ms wait hint
  // and no accepted controls. The fourth is RUNNING with checkpoint 0 and 7 accepted, which is the
  // stop, pause-continue and shutdown bits (1, 2 and 4) together.
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(history[i].dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(history[i].dwCheckPoint, i + 1);
    EXPECT_EQ(history[i].dwWaitHint, 3000u);
    EXPECT_EQ(history[i].dwControlsAccepted, 0u);
  }
  EXPECT_EQ(history[3].dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(history[3].dwCheckPoint, 0u);
  EXPECT_EQ(history[3].dwControlsAccepted, 7u);

  SERVICE_STATUS paused = Control(SERVICE_CONTROL_PAUSE);
  EXPECT_EQ(paused.dwCurrentState, SERVICE_PAUSED);
  // Paused reports a non-zero checkpoint, while running again reports zero.
  EXPECT_NE(paused.dwCheckPoint, 0u);
  SERVICE_STATUS asked = Control(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(asked.dwCurrentState, SERVICE_PAUSED);
  SERVICE_STATUS resumed = Control(SERVICE_CONTROL_CONTINUE);
  EXPECT_EQ(resumed.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(resumed.dwCheckPoint, 0u);

  SERVICE_STATUS stopping = Control(SERVICE_CONTROL_STOP);
  // STOP is answered at once with STOP_PENDING; STOPPED only arrives later.
  EXPECT_EQ(stopping.dwCurrentState, SERVICE_STOP_PENDING);
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  SERVICE_STATUS final;
  ASSERT_TRUE(QueryServiceStatus(service_, &final));
  EXPECT_EQ(final.dwWin32ExitCode, 0u);

  auto events = Events();
  // Events are indexed by their position in the log. Initialisation must come before StartModule,
  // and StartModule before StopModule.
  int init = FindEvent(events, "Initializing as processor 0");
  int start = FindEvent(events, "StartModule");
  int stop = FindEvent(events, "StopModule");
  ASSERT_GE(init, 0);
  EXPECT_LT(init, start);
  EXPECT_LT(start, stop);
  // The source joins the firm, the product and the service name.
  EXPECT_EQ(events[init].source, "Dunmere-KestrixKestrixTestModule");
  EXPECT_EQ(events[init].type, "INFORMATION");
  EXPECT_EQ(events[init].id, 3u);
  EXPECT_EQ(events[init].strings.at(0), kName);
  EXPECT_GE(FindEvent(events, "Connected to log server"), 0);
}

TEST_F(ModuleServiceTest, PauseParksTheWorkerUntilContinue) {
  // The worker writes a rising count to the beat file named by BeatFile, and beats() reads it back
  // as a number.
  std::string beat = tree_ / "beat";
  Register("", "BeatFile=" + beat + "\n");
  Start();
  auto beats = [&] { return std::atoi(ReadFile(beat).c_str()); };
  ASSERT_TRUE(WaitFor([&] { return beats() > 0; }));
  EXPECT_EQ(Control(SERVICE_CONTROL_PAUSE).dwCurrentState, SERVICE_PAUSED);
  // The worker parks at its next wait, however long it takes to get there: then the beats
  // stop for good.
  const auto still = [&] {
    const int before = beats();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return beats() == before;
  };
  // Waits until the count holds still over 300 ms, then checks it stays still for a further 300
  // ms. After CONTINUE it must rise above the parked value.
  ASSERT_TRUE(WaitFor(still));
  const int parked = beats();
  EXPECT_TRUE(still());
  EXPECT_EQ(Control(SERVICE_CONTROL_CONTINUE).dwCurrentState, SERVICE_RUNNING);
  EXPECT_TRUE(WaitFor([&] { return beats() > parked; }));
}

TEST_F(ModuleServiceTest, StopWhilePausedResumesTheWorkerFirst) {
  Register("");
  Start();
  // RUNNING comes before the worker starts the module: paused before that, it never runs.
  ASSERT_TRUE(WaitForEvent("StartModule"));
  EXPECT_EQ(Control(SERVICE_CONTROL_PAUSE).dwCurrentState, SERVICE_PAUSED);
  // STOP arrives while the worker is parked. The worker has to be resumed to reach StopModule, and
  // the event log then shows that it did.
  Control(SERVICE_CONTROL_STOP);
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_GE(FindEvent(Events(), "StopModule"), 0);
}

// A worker that ends on its own stops the service, which traces its exit code.
struct EndCase {
  // name labels the case, switches go on the command line, reason is the event explaining the end,
  // and exitTrace is the event carrying the worker's exit code.
  const char* name;
  const char* switches;
  const char* reason;
  const char* exitTrace;
};
// Makes test output show only the case name.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ModuleWorkerEndsTest : public ModuleServiceTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ModuleWorkerEndsTest, ServiceStopsByItselfAndTracesTheExitCode) {
  Register(GetParam().switches);
  // StartService is called directly instead of Start, because only STOPPED is awaited here.
  ASSERT_TRUE(StartService(service_, 0, nullptr));
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  auto events = Events();
  int reason = FindEvent(events, GetParam().reason);
  int ended = FindEvent(events, GetParam().exitTrace);
  ASSERT_GE(reason, 0);
  ASSERT_GT(ended, reason);
  EXPECT_EQ(events[reason].type, "ERROR");
  EXPECT_EQ(events[ended].type, "ERROR");
  // Both traces are errors and the exit trace has id 1. StopModule never appears because the
  // module never started, and the service itself still ends with exit code 0.
  EXPECT_EQ(events[ended].id, 1u);
  EXPECT_EQ(FindEvent(events, "StopModule"), -1);
  SERVICE_STATUS final;
  ASSERT_TRUE(QueryServiceStatus(service_, &final));
  EXPECT_EQ(final.dwWin32ExitCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Causes, ModuleWorkerEndsTest,
                         ::testing::Values(EndCase{"StartModuleFails", "-startfails", "module cannot start",
                                                   "Thread no more active - Exit code : 3EA"},
                                           EndCase{"StartModuleThrows", "-startthrows",
                                                   "Exception Error encountered in Service Worker Thread",
                                                   "Thread no more active - Exit code : 3ED"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ModuleServiceTest, TerminationSignalIsTheStopControl) {
  Register("");
  Start();
  // RUNNING is reported before the worker starts the module: a stop before that ends the
  // worker without the module ever running, nor stopping.
  ASSERT_TRUE(WaitForEvent("StartModule"));
  // The launch record gives the service process's pid. SIGTERM sent to it must act as a STOP
  // control, so StopModule runs.
  auto launch = platform::svcmgr::ReadLaunch(platform::svcmgr::PathsOf(kName));
  ASSERT_TRUE(launch);
  ASSERT_EQ(::kill(launch->pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_GE(FindEvent(Events(), "StopModule"), 0);
}

struct WatchdogCase {
  bool restart;
};
void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << (c.restart ? "restart" : "no restart"); }

class ModuleWatchdogTest : public ModuleServiceTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(ModuleWatchdogTest, EndsAWorkerWithoutSignsOfLife) {
  bool restart = GetParam().restart;
  // Runs with the -hangonce switch and a one-second watchdog. RestartAfterWatchdog decides whether
  // a fresh worker follows the stopped one.
  Register("-hangonce", std::string("WatchdogSeconds=1\nRestartAfterWatchdog=") + (restart ? "Yes" : "No") + "\n");
  Start();
  if (restart) {
    ASSERT_TRUE(WaitForEvent("Worker thread restarted - Service now running again"));
    // The new worker calls StartModule on its own thread, maybe after that trace.
    ASSERT_TRUE(WaitFor([&] {
      auto events = Events();
      int first = FindEvent(events, "StartModule");
      // A second StartModule event means the new worker has started the module again.
      return first >= 0 && FindEvent(events, "StartModule", static_cast<size_t>(first) + 1) >= 0;
    }));
  } else {
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  }
  auto events = Events();
  int fired = FindEvent(events, "Watchodg timeout !!! Stopping worker thread...");
  int stopped = FindEvent(events, "Worker thread stopped");
  ASSERT_GE(fired, 0);
  EXPECT_EQ(events[fired].type, "ERROR");
  ASSERT_GT(stopped, fired);
  // The stop trace has id 2 and the restart trace has id 3.
  EXPECT_EQ(events[stopped].id, 2u);
  int restarting = FindEvent(events, "Restarting worker thread...");
  if (restart) {
    ASSERT_GT(restarting, stopped);
    EXPECT_EQ(events[restarting].id, 3u);
    // The module starts again; the hung worker's StopModule is never called.
    int second = FindEvent(events, "StartModule", static_cast<size_t>(FindEvent(events, "StartModule") + 1));
    EXPECT_GT(second, restarting);
    EXPECT_EQ(FindEvent(events, "StopModule"), -1);
    SERVICE_STATUS s;
    ASSERT_TRUE(QueryServiceStatus(service_, &s));
    // After the restart the service is still RUNNING, and an ordinary stop now does reach
    // StopModule.
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    Control(SERVICE_CONTROL_STOP);
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_GE(FindEvent(Events(), "StopModule"), 0);
  } else {
    // Without a restart the service stops, and neither a restart nor StopModule is traced.
    EXPECT_EQ(restarting, -1);
    EXPECT_EQ(FindEvent(events, "StopModule"), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(RestartOrStop, ModuleWatchdogTest, ::testing::Values(WatchdogCase{true}, WatchdogCase{false}),
                         [](const auto& info) { return info.param.restart ? "Restart" : "NoRestart"; });

TEST_F(ModuleServiceTest, SecondModuleIsRefusedAndTheFirstKeepsTracing) {
  Register("-secondmodule");
  Start();
  // With -secondmodule, the refusal is traced as an error carrying the service name. The first
  // module keeps working and still stops through StopModule.
  ASSERT_TRUE(WaitForEvent("SecondModuleDone"));
  auto events = Events();
  int refused = FindEvent(events, "Only one CPylornModule is allowed per executable");
  ASSERT_GE(refused, 0);
  EXPECT_EQ(events[refused].type, "ERROR");
  EXPECT_EQ(events[refused].strings.at(0), kName);
  Control(SERVICE_CONTROL_STOP);
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_GE(FindEvent(Events(), "StopModule"), 0);
}

TEST_F(ModuleServiceTest, StopEndsTheMainServerRetryWithoutStartingTheModule) {
  Register("-mainserverdown");
  Start();
  // With -mainserverdown, the unreachable main server is traced as a warning. A stop during the
  // retry ends the service with neither StartModule nor StopModule.
  ASSERT_TRUE(WaitForEvent("Kestrix Main Server not accessible !"));
  auto events = Events();
  EXPECT_EQ(events[FindEvent(events, "Kestrix Main Server not accessible !")].type, "WARNING");
  Control(SERVICE_CONTROL_STOP);
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  events = Events();
  EXPECT_EQ(FindEvent(events, "StartModule"), -1);
  EXPECT_EQ(FindEvent(events, "StopModule"), -1);
}

// Started by hand (not by the manager), the program cannot run as a service.
struct HandStartCase {
  const char* name;
  // Variables set in the child's environment before exec. ForgedToken sets service-name and token
  // variables by hand.
  std::vector<std::string> environment;
};
void PrintTo(const HandStartCase& c, std::ostream* os) { *os << c.name; }

class ModuleHandStartTest : public ModuleServiceTest, public ::testing::WithParamInterface<HandStartCase> {};

TEST_P(ModuleHandStartTest, DispatcherFailsAndTheProgramEnds) {
  Register("");
  // The child runs the program directly, outside the manager. 127 marks a failed exec.
  pid_t child = ::fork();
  if (child == 0) {
    // putenv keeps the given pointer instead of copying the string, so the strings must live until
    // exec. These ones belong to the test parameter, which does.
    for (const auto& e : GetParam().environment) ::putenv(const_cast<char*>(e.c_str()));
    std::string program = BinDir() + "/kestrix_test_module";
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Run by hand, the program exits with status 1 and traces "could not start..." as an error with
  // id 1 and the service name. The registered service stays STOPPED.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  auto events = Events();
  int failed = FindEvent(events, "could not start...");
  ASSERT_GE(failed, 0);
  EXPECT_EQ(events[failed].type, "ERROR");
  EXPECT_EQ(events[failed].id, 1u);
  EXPECT_EQ(events[failed].strings.at(0), kName);
  SERVICE_STATUS s;
  ASSERT_TRUE(QueryServiceStatus(service_, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ModuleHandStartTest,
    ::testing::Values(HandStartCase{"Plain", {}},
                      HandStartCase{"ForgedToken", {"VELTRANE_SVC_NAME=KestrixTestModule", "VELTRANE_SVC_TOKEN=0123"}}),
    [](const auto& info) { return info.param.name; });

// Sends one raw control over the service's socket and returns the error it answers with.
long RawControl(const std::string& socketPath, int control) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  // -1 means no connection or no reply, as distinct from any error number the service answers
  // with.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  // The request is a single line: CONTROL followed by the code in decimal.
  std::string request = "CONTROL " + std::to_string(control) + "\n";
  (void)!::write(fd, request.data(), request.size());
  char reply[128] = {};
  ssize_t n = ::read(fd, reply, sizeof reply - 1);
  ::close(fd);
  // strtol takes the leading decimal number of the reply as the answered error.
  return n > 0 ? std::strtol(reply, nullptr, 10) : -1;
}

TEST_F(ModuleServiceTest, OtherUsersMayQueryButNotControl) {
  std::string why = testsupport::WhyNoOtherUser();
  // The test is skipped when no other user is available. The tree is then opened to others so that
  // user can reach it.
  if (!why.empty()) GTEST_SKIP() << why;
  ::chmod(tree_.str().c_str(), 0755);
  Register("");
  Start();
  // Runs the lambda as another user and returns its value. Each check that goes wrong returns its
  // own number, so a nonzero result names the failed step. Full manager access and STOP are
  // denied, connecting, querying and interrogating work, and raw STOP and PAUSE sent over the
  // socket are answered with ERROR_ACCESS_DENIED.
  int result = testsupport::RunAsNobody([] {
    if (OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
      return 1;
    SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (m == nullptr) return 2;
    if (OpenService(m, kName, SERVICE_STOP) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) return 3;
    SC_HANDLE s = OpenService(m, kName, SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
    SERVICE_STATUS st;
    if (s == nullptr || !QueryServiceStatus(s, &st) || st.dwCurrentState != SERVICE_RUNNING) return 4;
    if (!ControlService(s, SERVICE_CONTROL_INTERROGATE, &st)) return 5;
    std::string socket = platform::svcmgr::PathsOf(kName).socket;
    for (int control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_PAUSE})
      if (RawControl(socket, control) != static_cast<long>(ERROR_ACCESS_DENIED)) return 6;
    return 0;
  });
  EXPECT_EQ(result, 0);
  SERVICE_STATUS s;
  ASSERT_TRUE(QueryServiceStatus(service_, &s));
  // The refused controls must have left the service running.
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
}

}  // namespace
