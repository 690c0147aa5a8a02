// The service manager's client calls: handles, records, start, controls and queries.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/safefile.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/uniquefd.h"

extern char** environ;

namespace svc = platform::svcmgr;

struct ServiceHandleData {
  static constexpr DWORD kMagic = 0x53564348;  // guards against stale or foreign pointers
  DWORD magic = kMagic;
  bool isManager = false;
  DWORD access = 0;
  std::string name;  // as registered
};

namespace {

constexpr int kStartTimeoutMs = 30000;
// A control must reach the service's handler within this time; then the client waits
// a little longer for the handler's answer (30 s in all, as Windows waits).
constexpr int kControlActByMs = 25000;
constexpr int kControlAnswerMs = 5000;

// Rights every user holds; anything else needs root or the database's owner.
constexpr DWORD kManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                     SC_MANAGER_QUERY_LOCK_STATUS;
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool Valid(SC_HANDLE h, bool manager) {
  return h != nullptr && h->magic == ServiceHandleData::kMagic && h->isManager == manager;
}

bool IsLocalMachine(const char* machine) {
  if (machine == nullptr || *machine == '\0') return true;
  std::string m(machine);
  while (!m.empty() && m[0] == '\\') m.erase(0, 1);
  if (m == "." || m == "localhost") return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return strcasecmp(m.c_str(), host) == 0;
}

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sends one control over the service's socket and reads the status it answers with.
// Only an answer from the process that runs the service counts: its user and pid as
// the status record has them, checked on the socket before anything is sent. The
// request says by when (monotonic clock, ms) the handler must have been reached; the
// service drops it after that, so a control reported as failed is not carried out later.
BOOL SendControl(const std::string& socketPath, const svc::StatusRecord& server, DWORD control,
                 SERVICE_STATUS* status) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) return Fail(ERROR_INVALID_NAME);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const long long actBy = MonotonicMs() + kControlActByMs;
  const long long giveUp = actBy + kControlAnswerMs;
  // connect() waits while the service's listen queue is full: not beyond the time allowed.
  timeval connectLimit{kControlActByMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail(errno == EAGAIN ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE);
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != server.owner ||
      peer.pid != server.pid)
    return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);  // someone else's socket: the service did not answer
  std::string request = "CONTROL " + std::to_string(control) + " " + std::to_string(actBy) + "\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return Fail(ERROR_SERVICE_NOT_ACTIVE);
  std::string reply;
  char buf[256];
  while (reply.find('\n') == std::string::npos && reply.size() < 1024) {
    const long long left = giveUp - MonotonicMs();
    pollfd p{fd.get(), POLLIN, 0};
    int r = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Fail(r == 0 ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE);
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  std::istringstream in(reply);
  DWORD error = 0;
  SERVICE_STATUS s;
  if (!(in >> error >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >>
        s.dwWin32ExitCode >> s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint))
    return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  if (status) *status = s;
  if (error != 0) return Fail(error);
  return TRUE;
}

// Environment of the launched service: the caller's, plus who it is.
std::vector<std::string> ServiceEnvironment(const std::string& name, const std::string& token,
                                            bool withReadyFd) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "VELTRANE_SVC_NAME=", 18) == 0 ||
        std::strncmp(*e, "VELTRANE_SVC_TOKEN=", 19) == 0 ||
        std::strncmp(*e, "VELTRANE_SVC_READY_FD=", 22) == 0)
      continue;
    env.emplace_back(*e);
  }
  env.push_back("VELTRANE_SVC_NAME=" + name);
  env.push_back("VELTRANE_SVC_TOKEN=" + token);
  if (withReadyFd) env.push_back("VELTRANE_SVC_READY_FD=3");
  return env;
}

std::vector<char*> CArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Everything that must hold before a start: the record, rights, nothing running.
BOOL CheckStartable(SC_HANDLE service, svc::ServiceRecord& record) {
  if (!Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & SERVICE_START) || !svc::CallerIsPrivileged()) return Fail(ERROR_ACCESS_DENIED);
  // The record says what runs, as whom: only from directories no one else can change.
  if (!svc::DirectoriesAreTrusted()) return Fail(ERROR_ACCESS_DENIED);
  auto r = svc::LiveRecord(service->name);
  if (!r || r->markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (r->startType == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  if (svc::SplitCommandLine(r->binaryPath).empty()) return Fail(ERROR_FILE_NOT_FOUND);
  if (!svc::EnsureDirectory(svc::RuntimeDirectory())) return Fail(ERROR_ACCESS_DENIED);
  if (svc::PathsOf(r->name).socket.size() >= sizeof(sockaddr_un::sun_path)) return Fail(ERROR_INVALID_NAME);
  record = *r;
  return TRUE;
}

SERVICE_STATUS InitialStatus(const svc::ServiceRecord& r) {
  SERVICE_STATUS s;
  s.dwServiceType = r.serviceType;
  s.dwCurrentState = SERVICE_START_PENDING;
  s.dwWaitHint = 2000;
  return s;
}

void ResetRuntimeFiles(const svc::ServicePaths& paths) {
  ::unlink(paths.history.c_str());
  ::unlink(paths.socket.c_str());
}

struct Pipe {
  UniqueFd read, write;
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.Reset(fds[0]);
    write.Reset(fds[1]);
    return true;
  }
};

}  // namespace

SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess) {
  if (!IsLocalMachine(machineName)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (databaseName && *databaseName && strcasecmp(databaseName, "ServicesActive") != 0) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!svc::DirectoriesAreTrusted() ||
      ((desiredAccess & ~kManagerReadRights) != 0 && !svc::CallerIsPrivileged())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* h = new ServiceHandleData;
  h->isManager = true;
  h->access = desiredAccess;
  return h;
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess) {
  if (!Valid(manager, true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (serviceName == nullptr || !svc::IsValidServiceName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  auto record = svc::LiveRecord(serviceName);
  if (!record) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if ((desiredAccess & ~kServiceReadRights) != 0 && !svc::CallerIsPrivileged()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* h = new ServiceHandleData;
  h->access = desiredAccess;
  h->name = record->name;
  return h;
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType,
                        DWORD errorControl, const char* binaryPathName) {
  if (!Valid(manager, true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE) || !svc::CallerIsPrivileged()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (serviceName == nullptr || !svc::IsValidServiceName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (binaryPathName == nullptr || svc::SplitCommandLine(binaryPathName).empty() ||
      (serviceType & SERVICE_WIN32) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (auto existing = svc::LiveRecord(serviceName)) {
    SetLastError(existing->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  std::string display = (displayName && *displayName) ? displayName : serviceName;
  for (const auto& other : svc::AllRecords()) {
    if (strcasecmp(other.displayName.c_str(), display.c_str()) == 0 ||
        strcasecmp(other.name.c_str(), display.c_str()) == 0) {
      SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
      return nullptr;
    }
  }
  svc::ServiceRecord r;
  r.name = serviceName;
  r.displayName = display;
  r.binaryPath = binaryPathName;
  r.serviceType = serviceType;
  r.startType = startType;
  r.errorControl = errorControl;
  if (!svc::WriteRecord(r)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* h = new ServiceHandleData;
  h->access = desiredAccess;
  h->name = r.name;
  return h;
}

BOOL DeleteService(SC_HANDLE service) {
  if (!Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & SERVICE_DELETE) || !svc::CallerIsPrivileged()) return Fail(ERROR_ACCESS_DENIED);
  auto record = svc::LiveRecord(service->name);
  if (!record || record->markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (svc::IsRunning(svc::CurrentStatus(record->name))) {
    // As Windows does: the record goes once the service has stopped; until then it
    // stays controllable and its name stays taken.
    record->markedForDelete = true;
    if (!svc::WriteRecord(*record)) return Fail(ERROR_ACCESS_DENIED);
    // It may have stopped meanwhile, before it could see the mark.
    svc::LiveRecord(record->name);
    return TRUE;
  }
  if (!svc::RemoveRecord(service->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr || handle->magic != ServiceHandleData::kMagic) return Fail(ERROR_INVALID_HANDLE);
  handle->magic = 0;
  delete handle;
  return TRUE;
}

BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv) {
  svc::ServiceRecord record;
  if (!CheckStartable(service, record)) return FALSE;
  svc::ServicePaths paths = svc::PathsOf(record.name);
  safefile::FileLock lock(paths.lock, safefile::FileLock::Exclusive);
  if (!lock.locked()) return Fail(ERROR_ACCESS_DENIED);
  if (svc::IsRunning(svc::CurrentStatus(record.name))) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  ResetRuntimeFiles(paths);

  // Everything the new process needs is prepared before fork: after it, the child
  // only makes system calls.
  std::string token = svc::NewToken();
  std::vector<std::string> args = svc::SplitCommandLine(record.binaryPath);
  std::vector<std::string> env = ServiceEnvironment(record.name, token, true);
  std::vector<char*> cargs = CArray(args), cenv = CArray(env);
  UniqueFd out = safefile::OpenRegular(paths.output, O_WRONLY | O_CREAT | O_APPEND, 0640);
  if (!out) return Fail(ERROR_ACCESS_DENIED);
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Pipe pidPipe, goPipe, readyPipe;
  if (!devnull || !pidPipe.Open() || !goPipe.Open() || !readyPipe.Open()) return Fail(ERROR_NOT_ENOUGH_MEMORY);

  pid_t mid = ::fork();
  if (mid == 0) {
    // Detach from the caller's session; the grandchild becomes the service.
    ::setsid();
    pid_t g = ::fork();
    if (g != 0) {
      (void)!::write(pidPipe.write.get(), &g, sizeof g);
      ::_exit(g > 0 ? 0 : 1);
    }
    char go = 0;
    if (::read(goPipe.read.get(), &go, 1) != 1) ::_exit(1);
    ::dup2(devnull.get(), 0);
    ::dup2(out.get(), 1);
    ::dup2(out.get(), 2);
    ::dup2(readyPipe.write.get(), 3);
    ::close_range(4, ~0U, 0);
    (void)!::chdir("/");
    ::execve(cargs[0], cargs.data(), cenv.data());
    int err = errno;
    char msg[1 + sizeof err];
    msg[0] = 'E';
    std::memcpy(msg + 1, &err, sizeof err);
    (void)!::write(3, msg, sizeof msg);
    ::_exit(127);
  }
  pidPipe.write.Reset();
  goPipe.read.Reset();
  readyPipe.write.Reset();
  out.Reset();
  devnull.Reset();
  pid_t child = -1;
  if (mid > 0) {
    int st = 0;
    ::waitpid(mid, &st, 0);
    if (::read(pidPipe.read.get(), &child, sizeof child) != sizeof child) child = -1;
  }
  if (child <= 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);

  svc::LaunchRecord launch;
  launch.pid = child;
  launch.startTime = svc::ProcessStartTime(child);
  launch.token = token;
  for (DWORD i = 0; i < argc && argv; ++i) launch.args.emplace_back(argv[i] ? argv[i] : "");
  SERVICE_STATUS pending = InitialStatus(record);
  bool written = svc::WriteLaunch(paths, launch) &&
                 svc::WriteStatus(paths, child, launch.startTime, pending);
  if (written) (void)!::write(goPipe.write.get(), "g", 1);
  goPipe.write.Reset();  // without the go byte, the child ends at once
  if (!written) return Fail(ERROR_ACCESS_DENIED);

  // Wait until the dispatcher serves controls, the program fails to run, or 30 s.
  char reply[1 + sizeof(int)] = {};
  size_t got = 0;
  DWORD error = ERROR_SERVICE_REQUEST_TIMEOUT;
  while (got < 1 || (reply[0] == 'E' && got < sizeof reply)) {
    pollfd p{readyPipe.read.get(), POLLIN, 0};
    if (::poll(&p, 1, kStartTimeoutMs) <= 0) break;
    ssize_t n = ::read(readyPipe.read.get(), reply + got, sizeof reply - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  readyPipe.read.Reset();
  if (got >= 1 && reply[0] == 'R') return TRUE;
  if (got == sizeof reply && reply[0] == 'E') {
    int err = 0;
    std::memcpy(&err, reply + 1, sizeof err);
    error = (err == ENOENT || err == ENOTDIR) ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    SERVICE_STATUS stopped = pending;
    stopped.dwCurrentState = SERVICE_STOPPED;
    stopped.dwWin32ExitCode = error;
    svc::WriteStatus(paths, child, launch.startTime, stopped);
  }
  return Fail(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  DWORD needed = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP: needed = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: needed = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: needed = SERVICE_INTERROGATE; break;
    default:
      if (control >= 128 && control <= 255) {
        needed = SERVICE_USER_DEFINED_CONTROL;
        break;
      }
      return Fail(ERROR_INVALID_SERVICE_CONTROL);
  }
  if (!(service->access & needed)) return Fail(ERROR_ACCESS_DENIED);
  std::optional<svc::StatusRecord> server;
  SERVICE_STATUS current = svc::CurrentStatus(service->name, server);
  if (status) *status = current;
  if (!server) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  return SendControl(svc::PathsOf(service->name).socket, *server, control, status);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!Valid(service, false) || status == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
  *status = svc::CurrentStatus(service->name);
  return TRUE;
}

BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config) {
  if (!Valid(service, false) || config == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & SERVICE_QUERY_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  auto r = svc::ReadRecord(service->name);
  if (!r) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  config->dwServiceType = r->serviceType;
  config->dwStartType = r->startType;
  config->dwErrorControl = r->errorControl;
  config->BinaryPathName = r->binaryPath.c_str();
  config->DisplayName = r->displayName.c_str();
  return TRUE;
}

BOOL EnumServicesStatus(SC_HANDLE manager, DWORD serviceType, DWORD serviceState,
                        std::vector<ENUM_SERVICE_STATUS>& services) {
  services.clear();
  if (!Valid(manager, true)) return Fail(ERROR_INVALID_HANDLE);
  if (!(manager->access & SC_MANAGER_ENUMERATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED);
  if (serviceState == 0 || (serviceState & ~SERVICE_STATE_ALL) != 0) return Fail(ERROR_INVALID_PARAMETER);
  auto records = svc::AllRecords();
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  for (const auto& r : records) {
    if ((r.serviceType & serviceType) == 0) continue;
    SERVICE_STATUS s = svc::CurrentStatus(r.name);
    DWORD filter = svc::IsRunning(s) ? SERVICE_ACTIVE : SERVICE_INACTIVE;
    if (!(serviceState & filter)) continue;
    ENUM_SERVICE_STATUS e;
    e.ServiceName = r.name.c_str();
    e.DisplayName = r.displayName.c_str();
    e.ServiceStatus = s;
    services.push_back(e);
  }
  return TRUE;
}

namespace platform::svcmgr {

BOOL ExecService(const char* serviceName, DWORD argc, const char** argv) {
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return FALSE;
  SC_HANDLE service = OpenService(manager, serviceName, SERVICE_START);
  CloseServiceHandle(manager);
  if (!service) return FALSE;
  ServiceRecord record;
  BOOL ok = CheckStartable(service, record);
  CloseServiceHandle(service);
  if (!ok) return FALSE;
  ServicePaths paths = PathsOf(record.name);
  {
    safefile::FileLock lock(paths.lock, safefile::FileLock::Exclusive);
    if (!lock.locked()) return Fail(ERROR_ACCESS_DENIED);
    if (IsRunning(CurrentStatus(record.name))) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    ResetRuntimeFiles(paths);
    LaunchRecord launch;
    launch.pid = ::getpid();
    launch.startTime = ProcessStartTime(launch.pid);
    launch.token = NewToken();
    for (DWORD i = 0; i < argc && argv; ++i) launch.args.emplace_back(argv[i] ? argv[i] : "");
    if (!WriteLaunch(paths, launch) ||
        !WriteStatus(paths, launch.pid, launch.startTime, InitialStatus(record)))
      return Fail(ERROR_ACCESS_DENIED);
    std::vector<std::string> args = SplitCommandLine(record.binaryPath);
    std::vector<std::string> env = ServiceEnvironment(record.name, launch.token, false);
    std::vector<char*> cargs = CArray(args), cenv = CArray(env);
    ::execve(cargs[0], cargs.data(), cenv.data());
  }
  SERVICE_STATUS stopped = InitialStatus(record);
  stopped.dwCurrentState = SERVICE_STOPPED;
  stopped.dwWin32ExitCode = ERROR_FILE_NOT_FOUND;
  WriteStatus(paths, ::getpid(), ProcessStartTime(::getpid()), stopped);
  return Fail(ERROR_FILE_NOT_FOUND);
}

}  // namespace platform::svcmgr
