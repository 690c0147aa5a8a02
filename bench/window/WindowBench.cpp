// Window mode and the applet on an X display (scripts/bench.sh runs this under Xvfb).
// The applet's part runs in a child process of its own, so that its memory is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "window/WindowBench.h"

int main() {
  if (!std::getenv("DISPLAY")) {
    std::printf("window bench: skipped, no X display (run under xvfb-run)\n");
    return 0;
  }
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(windowbench::RunAppletLogBench());
  int status = 0;
  const bool appletOk =
      child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The Activity page, each part in a process of its own (one toolkit start per process).
  bool followOk = true;
  for (const char* part : {"burst", "long"}) {
    std::fflush(stdout);
    const pid_t follower = ::fork();
    if (follower == 0) {
      setenv("BENCH_APPLET_PART", part, 1);
      ::_exit(windowbench::RunAppletFollowBench());
    }
    followOk = followOk && follower > 0 && ::waitpid(follower, &status, 0) == follower && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
  }
  const int windowMode = windowbench::RunWindowModeBench();
  return appletOk && followOk && windowMode == 0 ? 0 : 1;
}
