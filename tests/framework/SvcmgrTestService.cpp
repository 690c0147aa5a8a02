// A minimal service for the service manager's own tests: it reports RUNNING at once,
// takes STOP, PAUSE and CONTINUE, and prints one line to its standard output.
// With -stoptwice it ends as a forced stop does: STOPPED with 1003, then STOPPED with 0.
// With -hangafterstop its process never ends once it has reported STOPPED, as one whose
// abandoned worker holds up its exit.
// With -hangonstop it answers STOP with STOP_PENDING and then never moves on.
// With -helper <kind> <file> it first starts a helper process that waits (10 minutes at
// most) and writes the helper's pid to <file>: "child" stays its child, "setsid" and
// "setpgid" leave its session or group, "daemon" forks twice into a session of its own,
// "orphan" is left in its group by a parent that ends.
// With -stopself <vsc> it runs "<vsc> stop <its name>" once it runs.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/svcmgr/ServiceManager.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_stopped;
bool g_stop = false;
bool g_stopTwice = false;
bool g_hangAfterStop = false;
bool g_hangOnStop = false;
DWORD g_state = SERVICE_START_PENDING;
SERVICE_STATUS_HANDLE g_handle = nullptr;
const char* g_stopSelf = nullptr;

// Writes the pid whole to path (through a temporary name), with system calls only.
void WritePid(const std::string& path, pid_t pid) {
  const std::string text = std::to_string(pid) + "\n", temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
  ::rename(temporary.c_str(), path.c_str());
}

[[noreturn]] void Linger() {
  ::alarm(600);  // a helper a broken stop leaves behind ends by itself
  for (;;) ::pause();
}

// Starts the helper before anything else runs (single-threaded, so it may do anything
// after fork); returns once its pid is in the file.
void StartHelper(const std::string& kind, const std::string& pidFile) {
  const bool twice = kind == "daemon" || kind == "orphan";
  const pid_t child = ::fork();
  if (child != 0) {
    if (twice)
      ::waitpid(child, nullptr, 0);
    else
      WritePid(pidFile, child);
    return;
  }
  if (kind == "setsid" || kind == "daemon") ::setsid();
  if (kind == "setpgid") ::setpgid(0, 0);
  if (!twice) Linger();
  const pid_t grandchild = ::fork();
  if (grandchild == 0) Linger();
  WritePid(pidFile, grandchild);
  ::_exit(0);
}

void StopSelf(const char* name) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(g_stopSelf, g_stopSelf, "stop", name, static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

void Report(DWORD state, DWORD exitCode = 0) {
  g_state = state;
  SERVICE_STATUS s;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  s.dwWin32ExitCode = exitCode;
  SetServiceStatus(g_handle, &s);
}

void Handler(DWORD control) {
  std::lock_guard<std::mutex> lock(g_mutex);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING);
      g_stop = !g_hangOnStop;
      g_stopped.notify_all();
      break;
    case SERVICE_CONTROL_PAUSE: Report(SERVICE_PAUSED); break;
    case SERVICE_CONTROL_CONTINUE: Report(SERVICE_RUNNING); break;
    default: Report(g_state); break;
  }
}

void ServiceMain(DWORD, char** argv) {
  g_handle = RegisterServiceCtrlHandler(argv[0], Handler);
  if (g_handle == nullptr) return;
  std::unique_lock<std::mutex> lock(g_mutex);
  Report(SERVICE_RUNNING);
  std::printf("test service running\n");
  std::fflush(stdout);
  if (g_stopSelf) StopSelf(argv[0]);
  g_stopped.wait(lock, [] { return g_stop; });
  if (g_stopTwice) Report(SERVICE_STOPPED, 1003);
  Report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    g_stopTwice = g_stopTwice || std::strcmp(argv[i], "-stoptwice") == 0;
    g_hangAfterStop = g_hangAfterStop || std::strcmp(argv[i], "-hangafterstop") == 0;
    g_hangOnStop = g_hangOnStop || std::strcmp(argv[i], "-hangonstop") == 0;
    if (std::strcmp(argv[i], "-helper") == 0 && i + 2 < argc) {
      StartHelper(argv[i + 1], argv[i + 2]);
      i += 2;
    }
    if (std::strcmp(argv[i], "-stopself") == 0 && i + 1 < argc) g_stopSelf = argv[++i];
  }
  char name[] = "";
  SERVICE_TABLE_ENTRY table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  const BOOL served = StartServiceCtrlDispatcher(table);
  while (g_hangAfterStop) ::pause();
  return served ? 0 : 1;
}
