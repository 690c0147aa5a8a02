// ControlService: one control sent over the service's socket, and the status it answers.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <sstream>

#include "platform/svcmgr/Handles.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/svcmgr/Support.h"
#include "platform/uniquefd.h"

namespace svc = platform::svcmgr;
using svc::Fail;

namespace {

// A control must reach the service's handler within this time; then the client waits
// a little longer for the handler's answer (30 s in all, as Windows waits).
constexpr int kControlActByMs = 25000;
constexpr int kControlAnswerMs = 5000;
// A query that asks the service itself waits less: it only wants the state.
constexpr int kAskActByMs = 2000;
constexpr int kAskAnswerMs = 1000;

// The access right a control needs; 0 for a control that does not exist.
DWORD RightNeededFor(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    default: return (control >= 128 && control <= 255) ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Connects to the service's socket. Only the process that runs the service counts: its
// user and pid as the status record has them, checked before anything is sent. 0, or
// the error of the control.
DWORD ConnectToService(const std::string& socketPath, const svc::StatusRecord& server, UniqueFd& fd) {
  sockaddr_un addr;
  if (!svc::UnixAddress(socketPath, addr)) return ERROR_INVALID_NAME;
  fd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return ERROR_NOT_ENOUGH_MEMORY;
  // connect() waits while the service's listen queue is full: not beyond the time allowed.
  timeval connectLimit{kControlActByMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
  // The record says the service's process runs: a socket that is gone or refuses is a
  // service that does not answer, not one that never started.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != server.owner ||
      peer.pid != server.pid)
    return ERROR_SERVICE_REQUEST_TIMEOUT;  // someone else's socket: the service did not answer
  return 0;
}

// Reads the answer line until giveUp (monotonic ms). 0, or the error of the control.
DWORD ReadAnswer(int fd, long long giveUp, std::string& reply) {
  char buf[256];
  while (reply.find('\n') == std::string::npos && reply.size() < 1024) {
    const long long left = giveUp - svc::MonotonicMs();
    pollfd p{fd, POLLIN, 0};
    int r = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

// "<error> <the status's fields>"; false when the answer is not that.
bool ParseAnswer(const std::string& reply, DWORD& error, SERVICE_STATUS& s) {
  std::istringstream in(reply);
  return static_cast<bool>(in >> error >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >>
                           s.dwWin32ExitCode >> s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint);
}

// Sends one control and reads the status the service answers with. The request says by
// when (monotonic clock, ms) the handler must have been reached; the service drops it
// after that, so a control reported as failed is not carried out later.
BOOL SendControl(const std::string& socketPath, const svc::StatusRecord& server, DWORD control, SERVICE_STATUS* status,
                 int actByMs = kControlActByMs, int answerMs = kControlAnswerMs) {
  // The time allowed runs from here: connecting may take up part of it.
  const long long actBy = svc::MonotonicMs() + actByMs;
  UniqueFd fd;
  if (DWORD error = ConnectToService(socketPath, server, fd)) return Fail(error);
  std::string request = "CONTROL " + std::to_string(control) + " " + std::to_string(actBy) + "\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return Fail(ERROR_SERVICE_NOT_ACTIVE);
  std::string reply;
  if (DWORD error = ReadAnswer(fd.get(), actBy + answerMs, reply)) return Fail(error);
  DWORD error = 0;
  SERVICE_STATUS s;
  if (!ParseAnswer(reply, error, s)) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  if (status) *status = s;
  if (error != 0) return Fail(error);
  return TRUE;
}

}  // namespace

namespace platform::svcmgr {

std::optional<SERVICE_STATUS> AskServiceStatus(const std::string& serviceName, const StatusRecord& server) {
  // The answer carries the status the service holds even when it refuses the control
  // (START_PENDING, or STOPPED already); the state 0 is none.
  SERVICE_STATUS s;
  s.dwCurrentState = 0;
  const DWORD saved = GetLastError();
  SendControl(PathsOf(serviceName).socket, server, SERVICE_CONTROL_INTERROGATE, &s, kAskActByMs, kAskAnswerMs);
  SetLastError(saved);
  if (s.dwCurrentState == 0) return std::nullopt;
  return s;
}

}  // namespace platform::svcmgr

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!svc::Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  DWORD needed = RightNeededFor(control);
  if (needed == 0) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  if (!(service->access & needed)) return Fail(ERROR_ACCESS_DENIED);
  std::optional<svc::StatusRecord> server;
  SERVICE_STATUS current = svc::CurrentStatus(service->name, server);
  if (status) *status = current;
  if (!server) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  return SendControl(svc::PathsOf(service->name).socket, *server, control, status);
}
