// The watcher process of a running service: see Watcher.h.
#include "platform/svcmgr/Watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform::svcmgr {
namespace {

volatile sig_atomic_t g_forwardTo = 0;

void Forward(int signal) {
  const int saved = errno;
  const pid_t service = g_forwardTo;
  // Still this process's child, not reaped: the pid is the service's.
  if (service > 0) ::kill(service, signal);
  errno = saved;
}

// Writes "/proc/<pid>/stat" into path (at least 32 bytes).
void StatPath(pid_t pid, char* path) {
  static const char head[] = "/proc/";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0 && n < 15);
  char* out = path;
  for (const char* c = head; *c; ++c) *out++ = *c;
  while (n > 0) *out++ = digits[--n];
  for (const char* c = "/stat"; *c; ++c) *out++ = *c;
  *out = '\0';
}

// The parent of a live process, or 0 when it has ended (a zombie) or cannot be read.
pid_t LiveParent(pid_t pid) {
  char path[32];
  StatPath(pid, path);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return 0;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const char* close = nullptr;
  for (ssize_t i = 0; i < n; ++i)
    if (stat[i] == ')') close = stat + i;
  if (close == nullptr || close + 4 >= stat + n) return 0;
  const char state = close[2];
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  pid_t parent = 0;
  for (const char* c = close + 4; c < stat + n && *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
  return parent;
}

// Sends SIGKILL to every live child of this process; how many there were.
int KillLiveChildren() {
  const pid_t self = ::getpid();
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int killed = 0;
  alignas(dirent64) char entries[4096];
  for (ssize_t n; (n = ::getdents64(proc, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      pid_t pid = 0;
      const char* c = e->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || pid == self) continue;
      if (LiveParent(pid) == self && ::kill(pid, SIGKILL) == 0) ++killed;
    }
  }
  ::close(proc);
  return killed;
}

// Kills the children, reaps them, and again for the orphans their deaths hand over,
// until no child is left.
void EndLeftovers() {
  for (;;) {
    const int killed = KillLiveChildren();
    const pid_t reaped = ::waitpid(-1, nullptr, killed > 0 ? 0 : WNOHANG);
    if (reaped < 0 && errno == ECHILD) return;
    if (reaped == 0) {
      // A child between its end and its zombie: it is reaped at the next turn.
      const timespec moment{0, 10 * 1000 * 1000};
      ::nanosleep(&moment, nullptr);
    }
  }
}

}  // namespace

sigset_t ForwardedSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGHUP);
  return set;
}

void BecomeWatcher(sigset_t* previous) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const sigset_t forwarded = ForwardedSignals();
  ::sigprocmask(SIG_BLOCK, &forwarded, previous);
}

int WatchService(pid_t service) {
  const sigset_t forwarded = ForwardedSignals();
  struct sigaction sa {};
  sa.sa_handler = Forward;
  sa.sa_mask = forwarded;
  sa.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &sa, nullptr);
  g_forwardTo = service;
  sigset_t waiting;
  ::sigprocmask(SIG_BLOCK, nullptr, &waiting);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigdelset(&waiting, signal);

  int status = 0;
  for (;;) {
    // Signals are passed on only while waiting: once the service has ended (and is left
    // unreaped by WNOWAIT), none can reach a process that took its pid.
    siginfo_t info{};
    ::sigprocmask(SIG_SETMASK, &waiting, nullptr);
    const int r = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    ::sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_pid == service) {
      g_forwardTo = 0;
      ::waitpid(service, &status, 0);
      break;
    }
    ::waitpid(info.si_pid, nullptr, 0);  // an orphan the service left, adopted here
  }
  EndLeftovers();
  return status;
}

void ExitAsService(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    // The service's crash is the service's: this copy leaves no core of its own.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
  }
  ::_exit(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1);
}

}  // namespace platform::svcmgr
