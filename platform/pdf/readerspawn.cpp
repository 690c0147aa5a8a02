// The reader is made with clone(): it shares this process's memory and descriptor table
// until its first step gives it a table of its own holding only the descriptors up to its
// end of a socket pair made for it (the kernel copies no others), and its second step closes
// those below its end, so that its code never runs with a copy of any descriptor above its
// own and holds the lower ones only between two system calls (a fork() child holds copies of
// all of them until it closes them). Its end then goes to kSocketFd, /dev/null to 0-2, and
// the program runs. The pair is the only way to the reader: no name, nothing another process
// can connect to, and no step of the start waits for anyone. Locks (safefile::FileLock) are
// let go explicitly, so even that moment keeps none held. The reader may run on any
// processor, whichever one the starting process keeps to.
#include "platform/pdf/readerspawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/pdf/readerprotocol.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
#define SPAWN_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SPAWN_UNDER_TSAN 1
#endif
#endif

namespace pdfreader {
namespace {

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int childEnd;  // the child's end of the pair, in the table it shares at first
  cpu_set_t everyProcessor;
};

// Runs in the child while it shares the parent's memory: plain system calls only, no
// allocation, nothing a sanitizer or another thread of the parent could be disturbed by.
#if defined(__clang__)
__attribute__((unused, no_sanitize("address", "thread", "undefined")))
#else
__attribute__((unused, no_sanitize_address, no_sanitize_thread, no_sanitize_undefined))
#endif
int ChildMain(void* argument) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
  const unsigned end = static_cast<unsigned>(plan.childEnd);
  // A new table with the descriptors up to the child's end only; then those below it go.
  if (::syscall(SYS_close_range, end + 1, ~0u, CLOSE_RANGE_UNSHARE) != 0) ::syscall(SYS_exit_group, 127);
  if (end > 0 && ::syscall(SYS_close_range, 0u, end - 1, 0u) != 0) ::syscall(SYS_exit_group, 127);
  if (end != kSocketFd) {
    if (::syscall(SYS_dup3, end, kSocketFd, 0) != kSocketFd) ::syscall(SYS_exit_group, 127);
    ::syscall(SYS_close, end);
  } else if (::syscall(SYS_fcntl, kSocketFd, F_SETFD, 0) != 0) {
    ::syscall(SYS_exit_group, 127);
  }
  // Only kSocketFd is open: /dev/null becomes 0, then 1 and 2.
  if (::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR) != 0) ::syscall(SYS_exit_group, 127);
  ::syscall(SYS_dup3, 0, 1, 0);
  ::syscall(SYS_dup3, 0, 2, 0);
  // Not the service's one processor: a reader spinning on a hostile PDF must not slow the
  // service and every other folder's reader down (the kernel keeps it within its cpuset).
  ::syscall(SYS_sched_setaffinity, 0, sizeof plan.everyProcessor, &plan.everyProcessor);
  // The parent's handlers are not the program's: every signal back to its default, then
  // unblocked (the parent blocked them all around the clone).
  unsigned long long defaults[4] = {0, 0, 0, 0};  // the kernel's sigaction: SIG_DFL, no flags
  for (int signal = 1; signal < 65; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::syscall(SYS_rt_sigaction, signal, defaults, nullptr, 8);
  const unsigned long long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  ::syscall(SYS_exit_group, 127);
  return 127;
}

#if defined(SPAWN_UNDER_TSAN)
// ThreadSanitizer takes every clone() for a fork() and cannot follow a child that shares its
// memory: its build forks, and the child closes what it inherited before its program runs.
pid_t ForkReader(const ChildPlan& plan) {
  const int childEnd = plan.childEnd;
  const pid_t child = ::fork();
  if (child == 0) {
    if (childEnd == kSocketFd)
      ::fcntl(kSocketFd, F_SETFD, 0);
    else if (::dup2(childEnd, kSocketFd) < 0)
      ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::syscall(SYS_close_range, kSocketFd + 1, ~0u, 0);
    ::sched_setaffinity(0, sizeof plan.everyProcessor, &plan.everyProcessor);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    ::_exit(127);
  }
  return child;
}
#endif

}  // namespace

pid_t SpawnReader(const std::string& program, const std::string& argument, UniqueFd* socket) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  UniqueFd mine(ends[0]);
  const UniqueFd theirs(ends[1]);  // closed here once the child has its own copy
  ChildPlan plan{};
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.childEnd = theirs.get();
  CPU_ZERO(&plan.everyProcessor);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &plan.everyProcessor);
  constexpr size_t kStackSize = 64 * 1024;
  std::vector<char> stack(kStackSize);
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
#if defined(SPAWN_UNDER_TSAN)
  const pid_t child = ForkReader(plan);
#else
  // CLONE_VFORK: this thread waits until the child runs its program or ends, which takes no
  // one else's doing.
  const pid_t child =
      ::clone(ChildMain, stack.data() + kStackSize, CLONE_VM | CLONE_FILES | CLONE_VFORK | SIGCHLD, &plan);
#endif
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return -1;
  *socket = std::move(mine);
  return child;
}

}  // namespace pdfreader
