// A process of the test's own running beside it (a stranger, a processor hog): forked, it
// runs its work until ended, and it is ended (by its own id, and only it) when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

class ChildProcess {
 public:
  // `work` runs in the child and never returns into the test framework.
  template <typename Work>
  explicit ChildProcess(Work work) {
    pid_ = ::fork();
    if (pid_ == 0) {
      work();
      ::_exit(0);
    }
  }
  ~ChildProcess() { End(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
