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

namespace {

// Reaps every child that has ended without waiting; true when the service was one of them
// (its wait status in *status).
bool ReapEnded(pid_t service, int* status) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid == 0) return false;
    if (info.si_pid == service) {
      ::waitpid(service, status, 0);
      return true;
    }
    ::waitpid(info.si_pid, nullptr, 0);  // an orphan the service left, adopted here
  }
}

}  // namespace

int WatchService(pid_t service) {
  // The signals are taken one by one in this loop, never by a handler: a stop request is
  // passed on while the service is known unreaped (its pid is its own), and nothing depends
  // on when a handler would run (a sanitizer's runtime defers them to its next call).
  sigset_t taken = ForwardedSignals();
  ::sigaddset(&taken, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &taken, nullptr);
  // The look for ended children comes back each second even without a SIGCHLD: another
  // thread of this process (a sanitizer runtime's) that does not block it may take it.
  const timespec turn{1, 0};
  int status = 0;
  while (!ReapEnded(service, &status)) {
    siginfo_t info{};
    if (::sigtimedwait(&taken, &info, &turn) < 0) continue;  // the turn's end, or EINTR
    if (info.si_signo != SIGCHLD) ::kill(service, info.si_signo);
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
