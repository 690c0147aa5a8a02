// StopServiceAndWait: STOP sent, and the caller waits until the service's process has
// ended; a process that stops making progress is killed with its process group, so that
// nothing it holds (catalogue locks, helper processes) outlives a stop.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/eventlog.h"
#include "platform/svcmgr/Handles.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/svcmgr/Support.h"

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

// Kills the service's process group when it leads one of its own (as StartService
// launches it, or systemd runs it); otherwise the process alone.
void Kill(const StatusRecord& server) {
  if (!Alive(server)) return;
  const pid_t group = ::getpgid(server.pid);
  if (group > 1 && group == ::getsid(server.pid) && group != ::getpgrp())
    ::kill(-group, SIGKILL);
  else
    ::kill(server.pid, SIGKILL);
  const long long until = MonotonicMs() + kKillWaitMs;
  while (Alive(server) && MonotonicMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

BOOL StopServiceAndWait(SC_HANDLE service, SERVICE_STATUS* status, bool* killed) {
  if (killed) *killed = false;
  if (!Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  std::optional<StatusRecord> server;
  CurrentStatus(service->name, server);
  const BOOL sent = ControlService(service, SERVICE_CONTROL_STOP, status);
  const DWORD error = GetLastError();
  // A refused STOP leaves the service as it was; one left unanswered means the service
  // no longer serves its controls, and is ended like one that hangs in its stop.
  if (!server || (!sent && error != ERROR_SERVICE_REQUEST_TIMEOUT)) return sent ? TRUE : Fail(error);
  if (sent ? AwaitEnd(service->name, *server) : !Alive(*server)) {
    if (status) *status = CurrentStatus(service->name);
    return sent ? TRUE : Fail(error);
  }
  Kill(*server);
  if (killed) *killed = true;
  eventlog::Report("Service Control Manager", EVENTLOG_ERROR_TYPE, 7034,
                   {"The " + service->name + " service did not stop in time; its processes were killed."});
  if (status) *status = CurrentStatus(service->name);
  return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
}

}  // namespace platform::svcmgr
