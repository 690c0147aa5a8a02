// StartService and ExecService: a registered service's program launched, and the start
// reported once its dispatcher serves controls.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/safefile.h"
#include "platform/svcmgr/Handles.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/svcmgr/Support.h"
#include "platform/uniquefd.h"

extern char** environ;

namespace svc = platform::svcmgr;
using svc::Fail;

namespace {

constexpr int kStartTimeoutMs = 30000;
// A start holds its service's start lock for at most kStartTimeoutMs and a moment: a
// lock held longer belongs to something else, and the start fails with a clear error.
constexpr int kStartLockWaitMs = kStartTimeoutMs + 5000;
// The launched program's end of the ready pipe, on which its dispatcher says 'R' (ready)
// or the program's failed exec says 'E' and its errno.
constexpr int kReadyFd = 3;

// Environment of the launched service: the caller's, plus who it is.
std::vector<std::string> ServiceEnvironment(const std::string& name, const std::string& token, bool withReadyFd) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "VELTRANE_SVC_NAME=", 18) == 0 || std::strncmp(*e, "VELTRANE_SVC_TOKEN=", 19) == 0 ||
        std::strncmp(*e, "VELTRANE_SVC_READY_FD=", 22) == 0)
      continue;
    env.emplace_back(*e);
  }
  env.push_back("VELTRANE_SVC_NAME=" + name);
  env.push_back("VELTRANE_SVC_TOKEN=" + token);
  if (withReadyFd) env.push_back("VELTRANE_SVC_READY_FD=" + std::to_string(kReadyFd));
  return env;
}

// The error of a start that could not write a file of the runtime directory: a full or
// read-only disk says so; anything else there (a link left in a file's place) is refused.
DWORD ErrorOfRunFile(int error) {
  const DWORD e = svc::ErrorOfFileFailure(error);
  return (e == ERROR_DISK_FULL || e == ERROR_WRITE_PROTECT) ? e : ERROR_ACCESS_DENIED;
}

// Everything that must hold before a start: the record, rights, nothing running.
BOOL CheckStartable(SC_HANDLE service, svc::ServiceRecord& record) {
  if (!svc::Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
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

// Under the start lock: fails when the service runs already; otherwise clears what its
// last run left behind.
BOOL ClaimStart(const safefile::FileLock& lock, const std::string& name, const svc::ServicePaths& paths) {
  if (!lock.locked()) return Fail(lock.timedOut() ? ERROR_SERVICE_DATABASE_LOCKED : ERROR_ACCESS_DENIED);
  if (svc::IsRunning(svc::CurrentStatus(name))) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  ::unlink(paths.history.c_str());
  ::unlink(paths.socket.c_str());
  return TRUE;
}

// A new launch's token and the arguments handed to the service-main function; the
// process is filled in once it exists.
svc::LaunchRecord NewLaunch(DWORD argc, const char** argv) {
  svc::LaunchRecord launch;
  launch.token = svc::NewToken();
  for (DWORD i = 0; i < argc && argv; ++i) launch.args.emplace_back(argv[i] ? argv[i] : "");
  return launch;
}

SERVICE_STATUS InitialStatus(const svc::ServiceRecord& r) {
  SERVICE_STATUS s;
  s.dwServiceType = r.serviceType;
  s.dwCurrentState = SERVICE_START_PENDING;
  s.dwWaitHint = 2000;
  return s;
}

// Records that the program could not be run, so that the service reads as stopped with
// that error rather than as aborted.
void WriteStartFailure(const svc::ServiceRecord& record, const svc::ServicePaths& paths, pid_t pid,
                       unsigned long long startTime, DWORD error) {
  SERVICE_STATUS stopped = InitialStatus(record);
  stopped.dwCurrentState = SERVICE_STOPPED;
  stopped.dwWin32ExitCode = error;
  svc::WriteStatus(paths, pid, startTime, stopped);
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

// What a launch needs, all prepared before fork: after it, the child only makes system
// calls. Filled in place (the C arrays point into the strings) and never moved.
struct LaunchPlan {
  std::vector<std::string> args, env;
  std::vector<char*> cargs, cenv;
  UniqueFd input, output;
  Pipe pidPipe;    // the middle process hands back the service's pid
  Pipe goPipe;     // the service runs its program only after a byte on it
  Pipe readyPipe;  // see kReadyFd

  LaunchPlan() = default;
  LaunchPlan(const LaunchPlan&) = delete;
  LaunchPlan& operator=(const LaunchPlan&) = delete;

  // 0, or the error of the start.
  DWORD Prepare(const svc::ServiceRecord& record, const svc::ServicePaths& paths, const std::string& token) {
    args = svc::SplitCommandLine(record.binaryPath);
    env = ServiceEnvironment(record.name, token, true);
    cargs = svc::CArray(args);
    cenv = svc::CArray(env);
    output = safefile::OpenRegular(paths.output, O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (!output) return ErrorOfRunFile(errno);
    // The documented mode, whatever the caller's umask.
    (void)::fchmod(output.get(), 0640);
    input.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input || !pidPipe.Open() || !goPipe.Open() || !readyPipe.Open()) return ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
};

// The service process: waits for the go byte, then runs the program with the plan's
// files as its standard ones; a failed exec reports its errno on the ready pipe.
[[noreturn]] void RunProgramWhenGo(LaunchPlan& plan) {
  // Only the launcher may hold the go pipe's write end: should it die before the go
  // byte, this read then ends, and with it this process and the start lock it shares.
  ::close(plan.goPipe.write.Release());
  char go = 0;
  if (::read(plan.goPipe.read.get(), &go, 1) != 1) ::_exit(1);
  ::dup2(plan.input.get(), 0);
  ::dup2(plan.output.get(), 1);
  ::dup2(plan.output.get(), 2);
  ::dup2(plan.readyPipe.write.get(), kReadyFd);
  ::close_range(kReadyFd + 1, ~0U, 0);
  (void)!::chdir("/");
  ::execve(plan.cargs[0], plan.cargs.data(), plan.cenv.data());
  int err = errno;
  char msg[1 + sizeof err];
  msg[0] = 'E';
  std::memcpy(msg + 1, &err, sizeof err);
  (void)!::write(kReadyFd, msg, sizeof msg);
  ::_exit(127);
}

// Launches the service detached from the caller's session (fork, setsid, fork again)
// and returns its pid, or -1. The service waits for the go byte.
pid_t LaunchDetached(LaunchPlan& plan) {
  pid_t mid = ::fork();
  if (mid == 0) {
    ::setsid();
    pid_t service = ::fork();
    if (service == 0) {
      // A process group of its own, which a stop that has to kill may end whole.
      ::setpgid(0, 0);
      RunProgramWhenGo(plan);
    }
    (void)!::write(plan.pidPipe.write.get(), &service, sizeof service);
    ::_exit(service > 0 ? 0 : 1);
  }
  // Only the child's ends stay open there, so that its exit or exec ends the reads here.
  plan.pidPipe.write.Reset();
  plan.goPipe.read.Reset();
  plan.readyPipe.write.Reset();
  plan.output.Reset();
  plan.input.Reset();
  pid_t service = -1;
  if (mid > 0) {
    int st = 0;
    ::waitpid(mid, &st, 0);
    if (::read(plan.pidPipe.read.get(), &service, sizeof service) != sizeof service) service = -1;
  }
  return service;
}

enum class Readiness { Ready, ExecFailed, NoAnswer };

// Waits until the dispatcher serves controls, the program fails to run (its errno in
// execErrno), or 30 s.
Readiness AwaitReady(UniqueFd readyRead, int& execErrno) {
  char reply[1 + sizeof(int)] = {};
  size_t got = 0;
  while (got < 1 || (reply[0] == 'E' && got < sizeof reply)) {
    pollfd p{readyRead.get(), POLLIN, 0};
    if (::poll(&p, 1, kStartTimeoutMs) <= 0) break;
    ssize_t n = ::read(readyRead.get(), reply + got, sizeof reply - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got >= 1 && reply[0] == 'R') return Readiness::Ready;
  if (got != sizeof reply || reply[0] != 'E') return Readiness::NoAnswer;
  std::memcpy(&execErrno, reply + 1, sizeof execErrno);
  return Readiness::ExecFailed;
}

}  // namespace

BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv) {
  svc::ServiceRecord record;
  if (!CheckStartable(service, record)) return FALSE;
  svc::ServicePaths paths = svc::PathsOf(record.name);
  safefile::FileLock lock(paths.lock, safefile::FileLock::Exclusive, 0600, kStartLockWaitMs);
  if (!ClaimStart(lock, record.name, paths)) return FALSE;

  svc::LaunchRecord launch = NewLaunch(argc, argv);
  LaunchPlan plan;
  if (DWORD error = plan.Prepare(record, paths, launch.token)) return Fail(error);
  launch.pid = LaunchDetached(plan);
  if (launch.pid <= 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  launch.startTime = svc::ProcessStartTime(launch.pid);
  bool written =
      svc::WriteLaunch(paths, launch) && svc::WriteStatus(paths, launch.pid, launch.startTime, InitialStatus(record));
  const int writeError = errno;
  if (written) (void)!::write(plan.goPipe.write.get(), "g", 1);
  plan.goPipe.write.Reset();  // without the go byte, the service ends at once
  if (!written) return Fail(ErrorOfRunFile(writeError));

  int execErrno = 0;
  switch (AwaitReady(std::move(plan.readyPipe.read), execErrno)) {
    case Readiness::Ready: return TRUE;
    case Readiness::NoAnswer: return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    case Readiness::ExecFailed: break;
  }
  DWORD error = (execErrno == ENOENT || execErrno == ENOTDIR) ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  WriteStartFailure(record, paths, launch.pid, launch.startTime, error);
  return Fail(error);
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
    safefile::FileLock lock(paths.lock, safefile::FileLock::Exclusive, 0600, kStartLockWaitMs);
    if (!ClaimStart(lock, record.name, paths)) return FALSE;
    LaunchRecord launch = NewLaunch(argc, argv);
    launch.pid = ::getpid();
    launch.startTime = ProcessStartTime(launch.pid);
    if (!WriteLaunch(paths, launch) || !WriteStatus(paths, launch.pid, launch.startTime, InitialStatus(record)))
      return Fail(ErrorOfRunFile(errno));
    std::vector<std::string> args = SplitCommandLine(record.binaryPath);
    std::vector<std::string> env = ServiceEnvironment(record.name, launch.token, false);
    std::vector<char*> cargs = CArray(args), cenv = CArray(env);
    // A process group of its own, whoever runs it (a script, cron, an ssh command): a
    // stop that has to kill then ends the service's processes and nothing of its
    // caller's. A session leader (as systemd runs it) leads its group already.
    if (::getpgrp() != ::getpid()) ::setpgid(0, 0);
    ::execve(cargs[0], cargs.data(), cenv.data());
  }
  WriteStartFailure(record, paths, ::getpid(), ProcessStartTime(::getpid()), ERROR_FILE_NOT_FOUND);
  return Fail(ERROR_FILE_NOT_FOUND);
}

}  // namespace platform::svcmgr
