// A service program for the applet's tests: starts at once, stops at once, and notes
// in "events.log" beside its registered path what it saw (starts, and whether the stop
// marker was there when it was asked to stop). With a file "refuse-stop" beside it, it
// refuses STOP until it receives the user control 128; with a file "stop-slowly", it
// takes STOP but stays stopping until that control.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/svcmgr/ServiceManager.h"

namespace {

std::string g_directory;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::mutex g_mutex;
std::condition_variable g_stopRequested;
bool g_stop = false;
bool g_acceptStop = true;
bool g_stopSlowly = false;
constexpr DWORD kAcceptStopControl = 128;

void Note(const std::string& line) {
  if (FILE* f = std::fopen((g_directory + "/events.log").c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void Report(DWORD state) {
  SERVICE_STATUS status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = (state == SERVICE_RUNNING && g_acceptStop) ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_status, &status);
}

void Handler(DWORD control) {
  if (control == kAcceptStopControl) {
    g_acceptStop = true;
    if (!g_stopSlowly) {
      Report(SERVICE_RUNNING);
      return;
    }
    g_stopSlowly = false;  // the stop taken before ends now
  } else if (control != SERVICE_CONTROL_STOP) {
    return;
  } else {
    Report(SERVICE_STOP_PENDING);
    if (g_stopSlowly) return;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stop = true;
  g_stopRequested.notify_all();
}

void ServiceMain(DWORD, char**) {
  g_status = RegisterServiceCtrlHandler("Pella Vox Indexing Service", Handler);
  if (g_status == nullptr) return;
  // As the indexing service does: a marker left from before does not stop a new run.
  std::error_code ec;
  std::filesystem::remove(g_directory + "/_stop_", ec);
  Note("start");
  g_acceptStop = !std::filesystem::exists(g_directory + "/refuse-stop");
  g_stopSlowly = std::filesystem::exists(g_directory + "/stop-slowly");
  Report(SERVICE_RUNNING);
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_stopRequested.wait(lock, [] { return g_stop; });
  }
  Note(std::filesystem::exists(g_directory + "/_stop_") ? "stop marker=yes" : "stop marker=no");
  Report(SERVICE_STOPPED);
}

}  // namespace

int main(int, char** argv) {
  const std::string self = argv[0];
  const size_t slash = self.rfind('/');
  g_directory = slash == std::string::npos ? "." : self.substr(0, slash);
  static const SERVICE_TABLE_ENTRY table[] = {{"Pella Vox Indexing Service", &ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcher(table) ? 0 : 1;
}
