// StopServiceAndWait: STOP sent, and the caller waits until the service's process has
// ended; a process that stops making progress is killed with every process it started,
// so that nothing it holds (catalogue locks, helper processes) outlives a stop.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog.h"
#include "platform/svcmgr/Handles.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/svcmgr/Support.h"
#include "platform/uniquefd.h"

namespace platform::svcmgr {
namespace {

// A stopping service that neither changes its state nor advances its check point for
// its wait hint, and at least this long, has hung.
constexpr long long kStopProgressMs = 10000;
// Once STOPPED, the process ends itself within 10 s (the dispatcher's guard); the caller
// kills it a little after that, should the guard not run.
constexpr long long kExitAfterStoppedMs = 12000;
// However steady its progress, a stop ends by then: the framework's own forced stop
// (300 s) and the 10 s after it, and a margin.
constexpr long long kStopLimitMs = 330000;
constexpr long long kKillWaitMs = 5000;

bool Alive(const StatusRecord& server) { return ProcessStartTime(server.pid) == server.startTime; }

// A process named by its pid and start time, which together no other process shares.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  bool Alive() const { return ProcessStartTime(pid) == startTime; }
};

// Signals the process only if it is still the one named: the pidfd holds on to the
// process found, whose start time is checked through it.
void SignalVerified(const ProcessId& process, int signal) {
  if (process.pid <= 0) return;
  // By number: this C library's header declares the calls without C linkage.
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
  if (fd && process.Alive()) ::syscall(SYS_pidfd_send_signal, fd.get(), signal, nullptr, 0);
}

pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The service's watcher (Watcher.h), when the launch record names one that still runs
// as the service's parent: it ends everything the service started once the service's
// process has ended.
std::optional<ProcessId> WatcherOf(const std::string& name, const StatusRecord& server) {
  auto launch = ReadLaunch(PathsOf(name));
  if (!launch || launch->pid != server.pid || launch->startTime != server.startTime || launch->watcher <= 0)
    return std::nullopt;
  const ProcessId watcher{launch->watcher, launch->watcherStartTime};
  if (!watcher.Alive() || ParentOf(server.pid) != watcher.pid) return std::nullopt;
  return watcher;
}

// Waits until the process has ended (true) or has hung (false).
bool AwaitEnd(const std::string& name, const StatusRecord& server) {
  const long long start = MonotonicMs();
  long long progressed = start;
  SERVICE_STATUS last = CurrentStatus(name);
  while (Alive(server)) {
    const long long now = MonotonicMs();
    SERVICE_STATUS s = CurrentStatus(name);
    if (s.dwCurrentState != last.dwCurrentState || s.dwCheckPoint != last.dwCheckPoint) progressed = now;
    last = s;
    const long long allowed =
        s.dwCurrentState == SERVICE_STOPPED ? kExitAfterStoppedMs : std::max<long long>(s.dwWaitHint, kStopProgressMs);
    if (now - progressed > allowed || now - start > kStopLimitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits (up to waitMs) until the service's process and its watcher have ended: the
// watcher ends once whatever the service left has ended.
void AwaitWatcher(const ProcessId& service, const std::optional<ProcessId>& watcher, long long waitMs) {
  const long long until = MonotonicMs() + waitMs;
  while ((service.Alive() || (watcher && watcher->Alive())) && MonotonicMs() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A process as /proc shows it: its parent, its process group and when it started.
struct ProcessEntry {
  pid_t pid = 0, parent = 0, group = 0;
  unsigned long long startTime = 0;
};

std::vector<ProcessEntry> AllProcesses() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    ProcessEntry p;
    p.pid = static_cast<pid_t>(pid);
    std::string state, skip;
    fields >> state >> p.parent >> p.group;
    for (int field = 6; field < 22 && fields >> skip;) ++field;
    if (fields >> p.startTime) out.push_back(p);
  }
  ::closedir(proc);
  return out;
}

// The service's process and every process it started (or that they started), found
// through their parents; an orphan of them that init adopted still counts when it
// stayed in the service's own process group.
std::vector<pid_t> ServiceProcesses(const StatusRecord& server, bool& groupIsOwn) {
  const std::vector<ProcessEntry> all = AllProcesses();
  std::set<pid_t> tree{server.pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (tree.count(p.parent) && tree.insert(p.pid).second) grew = true;
  }
  // The group the service leads holds nothing else: no process of the caller's, no
  // wrapper's job, nothing a shell put beside the service.
  groupIsOwn = ::getpgid(server.pid) == server.pid;
  for (const auto& p : all) {
    if (p.group != server.pid || tree.count(p.pid)) continue;
    if (p.parent == 1 && p.startTime >= server.startTime) continue;
    groupIsOwn = false;
  }
  return {tree.begin(), tree.end()};
}

// Kills the service's process. Its watcher then kills every process it started, found
// as the watcher's children, so nothing the service started escapes however it moved.
// A service whose watcher is gone (killed from outside) is killed with its process
// group when it leads one that holds nothing else; otherwise its process and those it
// started, one by one. Nothing outside the service is ever signalled. Returns once the
// service's process and its watcher have ended, or after a few seconds.
void Kill(const StatusRecord& server, const std::optional<ProcessId>& watcher) {
  const ProcessId service{server.pid, server.startTime};
  if (watcher && watcher->Alive()) {
    SignalVerified(service, SIGKILL);
  } else if (service.Alive()) {
    bool groupIsOwn = false;
    const std::vector<pid_t> processes = ServiceProcesses(server, groupIsOwn);
    if (groupIsOwn && server.pid != ::getpgrp()) {
      ::kill(-server.pid, SIGKILL);
    } else {
      ::kill(server.pid, SIGKILL);
      for (pid_t p : processes)
        if (p != server.pid && p != ::getpid()) ::kill(p, SIGKILL);
    }
  }
  AwaitWatcher(service, watcher, kKillWaitMs);
}

}  // namespace

BOOL StopServiceAndWait(SC_HANDLE service, SERVICE_STATUS* status, bool* killed) {
  if (killed) *killed = false;
  if (!Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  std::optional<StatusRecord> server;
  CurrentStatus(service->name, server);
  const std::optional<ProcessId> watcher = server ? WatcherOf(service->name, *server) : std::nullopt;
  const BOOL sent = ControlService(service, SERVICE_CONTROL_STOP, status);
  const DWORD error = GetLastError();
  // A refused STOP leaves the service as it was; one left unanswered means the service
  // no longer serves its controls, and is ended like one that hangs in its stop.
  if (!server || (!sent && error != ERROR_SERVICE_REQUEST_TIMEOUT)) return sent ? TRUE : Fail(error);
  // A service whose control socket is gone still takes SIGTERM as its STOP control.
  const bool signalled = !sent && Alive(*server) && ::access(PathsOf(service->name).socket.c_str(), F_OK) != 0 &&
                         ::kill(server->pid, SIGTERM) == 0;
  if ((sent || signalled) ? AwaitEnd(service->name, *server) : !Alive(*server)) {
    AwaitWatcher({server->pid, server->startTime}, watcher, kKillWaitMs);
    if (status) *status = CurrentStatus(service->name);
    return (sent || signalled) ? TRUE : Fail(error);
  }
  Kill(*server, watcher);
  if (killed) *killed = true;
  eventlog::Report("Service Control Manager", EVENTLOG_ERROR_TYPE, 7034,
                   {"The " + service->name + " service did not stop in time; its processes were killed."});
  if (status) *status = CurrentStatus(service->name);
  return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
}

}  // namespace platform::svcmgr
