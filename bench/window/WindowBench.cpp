// Window mode and the applet on an X display (scripts/bench.sh runs this under Xvfb).
// The applet's part runs in a child process of its own, so that its memory is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
  const bool appletOk = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
  const int windowMode = windowbench::RunWindowModeBench();
  return appletOk && windowMode == 0 ? 0 : 1;
}
