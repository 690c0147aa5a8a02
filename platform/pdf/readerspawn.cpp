// The reader is made with clone(): it shares this process's memory and descriptor table
// until its first step gives it a table of its own with nothing open in it, so that its
// code never runs with a copy of any descriptor (a fork() child holds copies of all of
// them until it closes them; the kernel's own copy of the lowest ones lasts only within
// that first call). It then opens /dev/null for 0-2, connects a socket of its own to one
// this process listens on under a random abstract name, and runs the program. Locks
// (safefile::FileLock) are let go explicitly, so even that moment keeps none held.
#include "platform/pdf/readerspawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The exit code of a child that could not connect to the listener.
constexpr int kNoConnection = 126;

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  sockaddr_un address;
  socklen_t addressLength;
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
  // A new, empty table: none of the parent's descriptors is copied into it.
  if (::syscall(SYS_close_range, 0u, ~0u, CLOSE_RANGE_UNSHARE) != 0) ::syscall(SYS_exit_group, 127);
  if (::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR) != 0) ::syscall(SYS_exit_group, 127);
  ::syscall(SYS_dup3, 0, 1, 0);
  ::syscall(SYS_dup3, 0, 2, 0);
  // Without blocking: a stranger who found the listener's name and filled its queue makes
  // connect() fail at once instead of holding this child, and so the parent, for ever. The
  // parent then starts another child on another name (kNoConnection).
  if (::syscall(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0) != kSocketFd) ::syscall(SYS_exit_group, 127);
  if (::syscall(SYS_connect, kSocketFd, &plan.address, plan.addressLength) != 0)
    ::syscall(SYS_exit_group, kNoConnection);
  if (::syscall(SYS_fcntl, kSocketFd, F_SETFL, 0) != 0) ::syscall(SYS_exit_group, 127);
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

// A listening socket under a random abstract name, which nobody else can have taken.
UniqueFd Listen(sockaddr_un* address, socklen_t* length) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return listener;
  unsigned char random[12];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return UniqueFd();
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  int used = std::snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "pdftextkit-reader-%d-", ::getpid());
  for (const unsigned char byte : random) used += std::snprintf(address->sun_path + 1 + used, 3, "%02x", byte);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + used);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(address), *length) != 0 || ::listen(listener.get(), 4) != 0)
    return UniqueFd();
  return listener;
}

// The connection of process `child`; others that came (none should) are turned away. The
// child connects before its program starts, and clone() returns only then.
UniqueFd AcceptFrom(int listener, pid_t child) {
  for (;;) {
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EINTR) continue;
      return connection;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == child)
      return connection;
  }
}

#if defined(SPAWN_UNDER_TSAN)
// ThreadSanitizer takes every clone() for a fork() and cannot follow a child that shares its
// memory: its build forks, and the child closes what it inherited before its program runs.
pid_t ForkReader(const ChildPlan& plan, UniqueFd* socket) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  UniqueFd mine(ends[0]), theirs(ends[1]);
  const int childEnd = theirs.get();
  const pid_t child = ::fork();
  if (child == 0) {
    if (childEnd == kSocketFd)
      ::fcntl(kSocketFd, F_SETFD, 0);
    else if (::dup2(childEnd, kSocketFd) < 0)
      ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::syscall(SYS_close_range, kSocketFd + 1, ~0u, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    ::_exit(127);
  }
  if (child > 0) *socket = std::move(mine);
  return child;
}
#endif

// One child on a listener of its own; -2 when the child could not connect and has ended.
pid_t SpawnOnce(const std::string& program, const std::string& argument, UniqueFd* socket) {
  ChildPlan plan{};
  const UniqueFd listener = Listen(&plan.address, &plan.addressLength);
  if (!listener) return -1;
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  constexpr size_t kStackSize = 64 * 1024;
  std::vector<char> stack(kStackSize);
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
#if defined(SPAWN_UNDER_TSAN)
  const pid_t child = ForkReader(plan, socket);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return child;
#else
  // CLONE_VFORK: this thread waits until the child runs its program or ends.
  const pid_t child =
      ::clone(ChildMain, stack.data() + kStackSize, CLONE_VM | CLONE_FILES | CLONE_VFORK | SIGCHLD, &plan);
#endif
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return -1;
  *socket = AcceptFrom(listener.get(), child);
  if (*socket) return child;
  // clone() returned once the child ran its program or ended: without its connection it
  // has ended, or ends now.
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == kNoConnection ? -2 : -1;
}

}  // namespace

pid_t SpawnReader(const std::string& program, const std::string& argument, UniqueFd* socket) {
#if defined(SPAWN_UNDER_TSAN)
  return SpawnOnce(program, argument, socket);
#else
  // A stranger must find each new name before the child connects: a few names are enough.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const pid_t child = SpawnOnce(program, argument, socket);
    if (child != -2) return child;
  }
  return -1;
#endif
}

}  // namespace pdfreader
