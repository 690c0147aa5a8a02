// StartService and ExecService: a registered service's program launched, and the start
// reported once its dispatcher serves controls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "platform/svcmgr/Watcher.h"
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
  Pipe pidPipe;     // the middle process hands back the service's pid
  Pipe goPipe;      // the service runs its program only after a byte on it
  Pipe readyPipe;   // see kReadyFd
  sigset_t mask{};  // the caller's signal mask, which the program gets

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
  ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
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

// The service's two processes as the launch hands them back.
struct Launched {
  pid_t service = -1, watcher = -1;
};

// The watcher (see Watcher.h): it starts the service, hands both pids back, and keeps
// none of the caller's descriptors while it watches.
[[noreturn]] void RunWatcher(LaunchPlan& plan) {
  svc::BecomeWatcher(&plan.mask);
  Launched pids{::fork(), ::getpid()};
  if (pids.service == 0) RunProgramWhenGo(plan);
  (void)!::write(plan.pidPipe.write.get(), &pids, sizeof pids);
  if (pids.service < 0) ::_exit(1);
  for (int fd = 0; fd < 3; ++fd) ::dup2(plan.input.get(), fd);
  ::close_range(3, ~0U, 0);
  // Ends as the service did, for whoever adopted it to learn how the service ended.
  svc::ExitAsService(svc::WatchService(pids.service));
}

// Launches the service detached from the caller's session (fork, setsid, fork the
// watcher, which forks the service). The service waits for the go byte.
Launched LaunchDetached(LaunchPlan& plan) {
  pid_t mid = ::fork();
  if (mid == 0) {
    ::setsid();
    if (::fork() == 0) RunWatcher(plan);
    ::_exit(0);
  }
  // Only the children's ends stay open there, so that their exit or exec ends the reads here.
  plan.pidPipe.write.Reset();
  plan.goPipe.read.Reset();
  plan.readyPipe.write.Reset();
  plan.output.Reset();
  plan.input.Reset();
  Launched pids;
  if (mid > 0) {
    int st = 0;
    ::waitpid(mid, &st, 0);
    if (::read(plan.pidPipe.read.get(), &pids, sizeof pids) != sizeof pids || pids.service <= 0) pids = Launched{};
  }
  return pids;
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
  const Launched pids = LaunchDetached(plan);
  if (pids.service <= 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  launch.pid = pids.service;
  launch.startTime = svc::ProcessStartTime(launch.pid);
  launch.watcher = pids.watcher;
  launch.watcherStartTime = svc::ProcessStartTime(pids.watcher);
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
  sigset_t mask;
  pid_t child = -1;
  {
    safefile::FileLock lock(paths.lock, safefile::FileLock::Exclusive, 0600, kStartLockWaitMs);
    if (!ClaimStart(lock, record.name, paths)) return FALSE;
    LaunchRecord launch = NewLaunch(argc, argv);
    std::vector<std::string> args = SplitCommandLine(record.binaryPath);
    std::vector<std::string> env = ServiceEnvironment(record.name, launch.token, false);
    std::vector<char*> cargs = CArray(args), cenv = CArray(env);
    Pipe go, failure;  // the go byte; the errno of a failed exec
    if (!go.Open() || !failure.Open()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // This process stays as the service's watcher, in the caller's process group, so
    // that a terminal's Ctrl-C and hang-up reach the service as its stop, and whatever
    // the service starts is ended with it. The service keeps the caller's standard files.
    BecomeWatcher(&mask);
    child = ::fork();
    if (child == 0) {
      ::close(go.write.Release());
      ::sigprocmask(SIG_SETMASK, &mask, nullptr);
      char byte = 0;
      if (::read(go.read.get(), &byte, 1) != 1) ::_exit(1);
      ::execve(cargs[0], cargs.data(), cenv.data());
      const int err = errno;
      (void)!::write(failure.write.get(), &err, sizeof err);
      ::_exit(127);
    }
    go.read.Reset();
    failure.write.Reset();
    if (child < 0) {
      ::sigprocmask(SIG_SETMASK, &mask, nullptr);
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    launch.pid = child;
    launch.startTime = ProcessStartTime(child);
    launch.watcher = ::getpid();
    launch.watcherStartTime = ProcessStartTime(launch.watcher);
    const bool written =
        WriteLaunch(paths, launch) && WriteStatus(paths, launch.pid, launch.startTime, InitialStatus(record));
    const int writeError = errno;
    if (written) (void)!::write(go.write.get(), "g", 1);
    go.write.Reset();  // without the go byte, the child ends at once
    int execErrno = 0;
    DWORD error = 0;
    if (!written)
      error = ErrorOfRunFile(writeError);
    else if (::read(failure.read.get(), &execErrno, sizeof execErrno) == sizeof execErrno)
      error = (execErrno == ENOENT || execErrno == ENOTDIR) ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    if (error != 0) {
      ::waitpid(child, nullptr, 0);
      if (written) WriteStartFailure(record, paths, launch.pid, launch.startTime, error);
      ::sigprocmask(SIG_SETMASK, &mask, nullptr);
      return Fail(error);
    }
  }
  ExitAsService(WatchService(child));
}

}  // namespace platform::svcmgr
