// Several real processes doing the same work at once, for tests of files that processes
// share. The children are forked and released together through a pipe, so that their
// work overlaps; each ends with _exit and never returns into the test framework.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace testsupport {

// Runs `work(index)` in `count` child processes started together; `work` returns true
// on success. True when every child exited with success.
template <typename Work>
bool RunInProcesses(int count, Work work) {
  int gate[2];
  if (::pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (int index = 0; index < count; ++index) {
    const pid_t child = ::fork();
    if (child < 0) break;
    if (child == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      ::_exit(work(index) ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // end of file on the gate releases every child at once
  bool allDone = static_cast<int>(children.size()) == count;
  for (pid_t child : children) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) allDone = false;
  }
  return allDone;
}

}  // namespace testsupport
