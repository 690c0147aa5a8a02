// A small module program for the framework's tests, run for real under the service
// manager. Its behaviour is chosen by switches in its command line (the service's
// binary path) and by its parameter file; it traces its calls so tests can follow them.
//
//   -startfails      StartModule returns FALSE
//   -startthrows     StartModule throws
//   -hangonce        the first worker's RunModule stops giving signs of life until the
//                    watchdog has started a new worker
//   -secondmodule    StartModule constructs a second module object
//   -mainserverdown  the session reports the main server unreachable
// Parameter file KestrixTestModule.PAR, section [Test]: WatchdogSeconds (sets the
// watchdog time-out directly, below the 30-s floor of SetWatchdogTimeout),
// RestartAfterWatchdog (Yes/No), BeatFile (RunModule writes its call count there).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "framework/KestrixModule.h"
#include "framework/KestrixSession.h"

namespace {

std::atomic<int> g_starts{0};
std::atomic<bool> g_hungOnce{false};

// A session whose main server is never reachable.
class CUnreachableSession : public CKestrixSession {
 public:
  BOOL Start(long, int, std::atomic<int>*) override {
    SetLastErrorInfo(ErrorMainServer, "main server unreachable", "CheckMainServerConnection()");
    return FALSE;
  }
};

CKestrixSession* CreateUnreachableSession() { return new CUnreachableSession; }

bool HasSwitch(const char* name) {
  CString line = AfxGetApp()->m_lpCmdLine;
  line.MakeLower();
  return line.Find(name) >= 0;
}

class CTestModule : public CKestrixModule {
 public:
  CTestModule() : CKestrixModule(77, "KestrixTestModule", "", "Dunmere", "Kestrix") {}

  BOOL StartModule() override {
    ++g_starts;
    TraceInfo("StartModule");
    int watchdog = GetParameterInt("Test", "WatchdogSeconds", 0);
    if (watchdog > 0) m_WatchdogTimeout = CTimeSpan(watchdog);
    m_RestartThreadAfterWatchdogDetection = GetParameterBool("Test", "RestartAfterWatchdog", TRUE);
    m_BeatFile = GetParameterString("Test", "BeatFile", "");
    if (HasSwitch("-secondmodule")) {
      CKestrixModule second(78, "SecondModule", "", "", "");
      TraceInfo("SecondModuleDone");
    }
    if (HasSwitch("-startthrows")) throw std::runtime_error("start failed");
    return HasSwitch("-startfails") ? FALSE : TRUE;
  }

  BOOL RunModule() override {
    if (HasSwitch("-hangonce") && !g_hungOnce.exchange(true)) {
      TraceInfo("Hanging");
      // No sign of life until the watchdog has started the next worker.
      while (g_starts < 2) Sleep(20);
      return TRUE;
    }
    m_Wake.Wait(20);
    ++m_Beats;
    if (!m_BeatFile.IsEmpty()) {
      if (FILE* f = std::fopen(m_BeatFile, "w")) {
        std::fprintf(f, "%d\n", m_Beats);
        std::fclose(f);
      }
    }
    return TRUE;
  }

  BOOL StopModule() override {
    TraceInfo("StopModule");
    return TRUE;
  }

 private:
  CEvent m_Wake{FALSE, FALSE};
  CString m_BeatFile;
  int m_Beats = 0;
};

CTestModule theModule;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-mainserverdown") == 0) CKestrixModule::m_SessionRuntimeClass = &CreateUnreachableSession;
  return AfxWinMain(argc, argv);
}
