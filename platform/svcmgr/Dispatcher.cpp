// The service side of the manager: the control dispatcher, the handler registration
// and the status reports of a service process. The control socket's server is in
// ControlServer.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog.h"
#include "platform/mutex.h"
#include "platform/svcmgr/ControlServer.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/svcmgr/Support.h"
#include "platform/uniquefd.h"

namespace svc = platform::svcmgr;
using svc::Fail;

struct ServiceStatusHandleData {
  int unused = 0;
};

namespace {

struct Dispatcher {
  platform::Mutex mutex;
  bool active GUARDED_BY(mutex) = false;
  std::string name GUARDED_BY(mutex);
  svc::ServicePaths paths GUARDED_BY(mutex);
  pid_t pid GUARDED_BY(mutex) = 0;
  unsigned long long startTime GUARDED_BY(mutex) = 0;
  LPHANDLER_FUNCTION handler GUARDED_BY(mutex) = nullptr;
  SERVICE_STATUS status GUARDED_BY(mutex);
  // Held while the status record is behind `status` (see MarkStatusStale).
  UniqueFd staleMark GUARDED_BY(mutex);
  bool statusStale GUARDED_BY(mutex) = false;  // said once in the event log per episode
  ServiceStatusHandleData handle;              // only its address is used: the service's handle
  std::atomic<bool> mainDone{false};
};

Dispatcher g_dispatcher;
// Set on the dispatcher's thread while the handler answers an INTERROGATE: any user may
// send one, so what the handler reports then goes to no file.
thread_local bool t_interrogating = false;

// Once a service has reported STOPPED its process has this long to end; then the manager
// ends it, so that nothing a hung thread holds (catalogue locks) outlives the service.
constexpr int kExitAfterStopMs = 10000;
std::once_flag g_exitGuard;

void GuardExitAfterStop(const std::string& name) {
  std::call_once(g_exitGuard, [name] {
    std::thread([name] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitAfterStopMs));
      platform::eventlog::Report("Service Control Manager", EVENTLOG_ERROR_TYPE, 7034,
                                 {"The " + name + " service reported STOPPED but its process did not end within " +
                                  std::to_string(kExitAfterStopMs / 1000) + " s; the process was killed."});
      ::kill(::getpid(), SIGKILL);
    }).detach();
  });
}
// Event of a status report the status record could not take.
constexpr DWORD kStatusNotRecordedEvent = 7100;

// Writes the status record; when even that fails, the record is marked stale (once per
// episode, with a line in the event log) and queries ask the service, which keeps the
// truth in memory.
void RecordStatus(const SERVICE_STATUS& status) REQUIRES(g_dispatcher.mutex) {
  if (svc::WriteStatus(g_dispatcher.paths, g_dispatcher.pid, g_dispatcher.startTime, status)) {
    g_dispatcher.staleMark.Reset();
    g_dispatcher.statusStale = false;
    return;
  }
  const int error = errno;
  // The failed write may have opened and closed the record, which ends this process's
  // lock on it: the mark is taken again after every failure.
  g_dispatcher.staleMark.Reset();
  g_dispatcher.staleMark = svc::MarkStatusStale(g_dispatcher.paths);
  if (g_dispatcher.statusStale) return;
  g_dispatcher.statusStale = true;
  platform::eventlog::Report("Service Control Manager", EVENTLOG_WARNING_TYPE, kStatusNotRecordedEvent,
                             {"The status of the " + g_dispatcher.name + " service could not be recorded (" +
                              std::strerror(error) + "); queries ask the service until it can be."});
}

int g_wakeWrite = -1;
volatile sig_atomic_t g_stopRequested = 0;

void Wake() {
  if (g_wakeWrite >= 0) (void)!::write(g_wakeWrite, "w", 1);
}

void OnTerminate(int) {
  g_stopRequested = 1;
  int saved = errno;
  Wake();
  errno = saved;
}

// Whether a control may reach the handler in the current state; 0 when it may.
DWORD Refusal(DWORD control, const SERVICE_STATUS& s, bool haveHandler) {
  if (s.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (!haveHandler || s.dwCurrentState == SERVICE_START_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE: return 0;
    case SERVICE_CONTROL_STOP: return (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
    default: return (control >= 128 && control <= 255) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
  }
}

SERVICE_STATUS ReportedStatus() {
  platform::MutexLock lock(g_dispatcher.mutex);
  return g_dispatcher.status;
}

// What decides whether a control may reach the handler, read in one go.
struct HandlerState {
  LPHANDLER_FUNCTION handler;
  SERVICE_STATUS status;
};

HandlerState CurrentHandlerState() {
  platform::MutexLock lock(g_dispatcher.mutex);
  return {g_dispatcher.handler, g_dispatcher.status};
}

// Runs the handler for one control, on this (the dispatcher's) thread.
DWORD Deliver(DWORD control) {
  HandlerState now = CurrentHandlerState();
  DWORD refusal = Refusal(control, now.status, now.handler != nullptr);
  if (refusal == 0) {
    t_interrogating = control == SERVICE_CONTROL_INTERROGATE;
    now.handler(control);
    t_interrogating = false;
  }
  return refusal;
}

// A termination signal is the STOP control; it waits until STOP is accepted. True when
// STOP went to the handler now.
bool DeliverRequestedStop() {
  if (!g_stopRequested) return false;
  HandlerState now = CurrentHandlerState();
  if (now.status.dwCurrentState == SERVICE_STOPPED || now.status.dwCurrentState == SERVICE_STOP_PENDING) {
    g_stopRequested = 0;
    return false;
  }
  if (Refusal(SERVICE_CONTROL_STOP, now.status, now.handler != nullptr) != 0) return false;
  g_stopRequested = 0;
  Deliver(SERVICE_CONTROL_STOP);
  return true;
}

// This process as StartService (or ExecService) launched it, found through the
// environment it was given.
struct Launched {
  std::string name;
  svc::ServicePaths paths;
  svc::LaunchRecord launch;
  UniqueFd readyFd;  // where the launcher waits to hear that controls are served
};

// Fails unless the launch record names this process and the token matches: only a
// process the manager launched may run the dispatcher.
std::optional<Launched> FindOwnLaunch() {
  const char* name = std::getenv("VELTRANE_SVC_NAME");
  const char* token = std::getenv("VELTRANE_SVC_TOKEN");
  {
    platform::MutexLock lock(g_dispatcher.mutex);
    if (g_dispatcher.active) return std::nullopt;
  }
  if (name == nullptr || token == nullptr) return std::nullopt;
  svc::ServicePaths paths = svc::PathsOf(name);
  auto launch = svc::ReadLaunch(paths);
  if (!launch || launch->pid != ::getpid() || launch->token != token) return std::nullopt;
  Launched self{name, paths, std::move(*launch), UniqueFd()};
  if (const char* r = std::getenv("VELTRANE_SVC_READY_FD")) self.readyFd.Reset(std::atoi(r));
  // Programs the service runs are not services themselves.
  ::unsetenv("VELTRANE_SVC_NAME");
  ::unsetenv("VELTRANE_SVC_TOKEN");
  ::unsetenv("VELTRANE_SVC_READY_FD");
  return self;
}

void BeginService(const Launched& self) {
  platform::MutexLock lock(g_dispatcher.mutex);
  g_dispatcher.active = true;
  g_dispatcher.name = self.name;
  g_dispatcher.paths = self.paths;
  g_dispatcher.pid = self.launch.pid;
  g_dispatcher.startTime = self.launch.startTime;
  g_dispatcher.handler = nullptr;
  g_dispatcher.status = SERVICE_STATUS{};
  g_dispatcher.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_dispatcher.status.dwCurrentState = SERVICE_START_PENDING;
  g_dispatcher.mainDone = false;
  g_dispatcher.statusStale = false;
}

void EndService() {
  platform::MutexLock lock(g_dispatcher.mutex);
  g_dispatcher.active = false;
  g_dispatcher.handler = nullptr;
}

// The signals that are a STOP request: SIGTERM (a supervisor's stop), and SIGINT and
// SIGHUP, with which a terminal's Ctrl-C and hang-up end a service run in it.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct StopSignalActions {
  struct sigaction replaced[std::size(kStopSignals)];
};

// The stop signals become a STOP request; returns the actions they replace.
StopSignalActions CatchTermination() {
  g_stopRequested = 0;
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  StopSignalActions old{};
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &sa, &old.replaced[i]);
  return old;
}

void RestoreTermination(const StopSignalActions& old) {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &old.replaced[i], nullptr);
}

// Runs the service-main function on a thread of its own, with the service's name and
// then the start's arguments as argv; wakes the dispatcher once it returns.
std::thread StartServiceMain(LPSERVICE_MAIN_FUNCTION proc, const Launched& self) {
  std::vector<std::string> args{self.name};
  for (const auto& a : self.launch.args) args.push_back(a);
  return std::thread([proc, args = std::move(args)]() mutable {
    std::vector<char*> argv = svc::CArray(args);
    proc(static_cast<DWORD>(args.size()), argv.data());
    g_dispatcher.mainDone = true;
    Wake();
  });
}

// Serves the control socket and the wake pipe until the service-main function returns.
void ServeUntilMainReturns(svc::ControlServer& server, int wakeRead) {
  while (!g_dispatcher.mainDone) {
    if (DeliverRequestedStop()) continue;
    std::vector<pollfd> fds{{wakeRead, POLLIN, 0}};
    int timeout = -1;
    server.AddPollEntries(fds, timeout);
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    server.Serve(fds.data() + 1);
  }
}

}  // namespace

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<Launched> self = FindOwnLaunch();
  if (!self) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  svc::ControlServer server(Deliver, ReportedStatus);
  int wakeFds[2];
  if (!server.Listen(self->paths.socket) || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  UniqueFd wakeRead(wakeFds[0]), wakeWrite(wakeFds[1]);
  BeginService(*self);
  g_wakeWrite = wakeWrite.get();
  const StopSignalActions oldTerm = CatchTermination();
  if (self->readyFd) {
    (void)!::write(self->readyFd.get(), "R", 1);
    self->readyFd.Reset();
  }

  std::thread serviceMain = StartServiceMain(table[0].lpServiceProc, *self);
  ServeUntilMainReturns(server, wakeRead.get());
  serviceMain.join();
  {
    // A last try for a final report the status record could not take at the time.
    platform::MutexLock lock(g_dispatcher.mutex);
    if (g_dispatcher.statusStale) RecordStatus(g_dispatcher.status);
  }

  RestoreTermination(oldTerm);
  server.Close();
  g_wakeWrite = -1;
  EndService();
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName, LPHANDLER_FUNCTION handler) {
  platform::MutexLock lock(g_dispatcher.mutex);
  if (!g_dispatcher.active) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // One service per process: as for Windows' own-process services, the name given
  // here is not matched against the one the service was launched under.
  if (serviceName == nullptr || handler == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  g_dispatcher.handler = handler;
  return &g_dispatcher.handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  if (handle != &g_dispatcher.handle || status == nullptr) return Fail(ERROR_INVALID_HANDLE);
  {
    platform::MutexLock lock(g_dispatcher.mutex);
    if (!g_dispatcher.active) return Fail(ERROR_INVALID_HANDLE);
    SERVICE_STATUS kept = *status;
    if (g_dispatcher.status.dwCurrentState == SERVICE_STOPPED && kept.dwCurrentState == SERVICE_STOPPED) {
      // The first STOPPED report decides the exit code (a forced stop's 1003); later
      // ones only repeat the state.
      kept.dwWin32ExitCode = g_dispatcher.status.dwWin32ExitCode;
      kept.dwServiceSpecificExitCode = g_dispatcher.status.dwServiceSpecificExitCode;
    }
    const bool changed = g_dispatcher.status.dwCurrentState != kept.dwCurrentState;
    g_dispatcher.status = kept;
    if (!t_interrogating || changed) {
      // History first: whoever sees the new state in the status record finds its report
      // in the history too.
      svc::AppendHistory(g_dispatcher.paths, *status);
      RecordStatus(kept);
    }
    if (kept.dwCurrentState == SERVICE_STOPPED) {
      // A service deleted while it ran goes now.
      svc::LiveRecord(g_dispatcher.name);
      GuardExitAfterStop(g_dispatcher.name);
    }
  }
  Wake();
  return TRUE;
}
