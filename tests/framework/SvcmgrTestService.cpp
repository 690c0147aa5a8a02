// A minimal service for the service manager's own tests: it reports RUNNING at once,
// takes STOP, PAUSE and CONTINUE, and prints one line to its standard output.
// With -stoptwice it ends as a forced stop does: STOPPED with 1003, then STOPPED with 0.
// With -hangafterstop its process never ends once it has reported STOPPED, as one whose
// abandoned worker holds up its exit.
// With -hangonstop it answers STOP with STOP_PENDING and then never moves on.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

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
  }
  char name[] = "";
  SERVICE_TABLE_ENTRY table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  const BOOL served = StartServiceCtrlDispatcher(table);
  while (g_hangAfterStop) ::pause();
  return served ? 0 : 1;
}
