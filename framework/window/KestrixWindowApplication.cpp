// Window mode: starts the toolkit, shows the control dialog and turns the light loop
// that handles one event per turn and checks the watchdog until the dialog is closed.
#include "framework/window/KestrixWindowApplication.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include "framework/KestrixModule.h"
#include "framework/window/KestrixModuleDlg.h"
#include "framework/window/KestrixModuleDlgModel.h"
#include "framework/window/KestrixWxText.h"

namespace kestrix::window {

namespace {

// The application object of a window-mode run: the program has its own entry point,
// so nothing of the toolkit's own start-up (command-line parsing) applies.
class KestrixWindowApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The toolkit's state for one run: whether it runs, the loop that the dialogs' pumping
// works on, and the GUI thread. Guarded so that other threads' hand-offs never race
// the toolkit's end.
struct Toolkit {
  std::mutex mutex;
  bool running = false;
  std::thread::id guiThread;
  std::unique_ptr<wxGUIEventLoop> loop;
  std::unique_ptr<wxEventLoopActivator> activator;
};

Toolkit& TheToolkit() {
  static Toolkit toolkit;
  return toolkit;
}

int RunnerEntry(CKestrixModule& module, const CString& commandLine) {
  return RunWindowApplication(module, commandLine);
}

// Window mode is part of the library whenever the library is built with the toolkit.
// The framework's message box before any dialog exists (InitInstance's failures).
void MessageBoxEntry(const char* text, bool error) {
  const bool started = !IsGuiThread();
  if (started && !StartToolkit()) {
    std::fprintf(stderr, "%s\n", text);
    return;
  }
  wxMessageBox(ToWx(text), ToWx(CKestrixModule::GetModuleName()),
               wxOK | (error ? wxICON_ERROR : wxICON_INFORMATION));
  if (started) StopToolkit();
}

// Window mode is part of the library whenever the library is built with the toolkit.
[[maybe_unused]] const bool registered = [] {
  CKestrixModule::SetWindowModeRunner(&RunnerEntry);
  CKestrixModule::SetWindowModeMessageBox(&MessageBoxEntry);
  return true;
}();

}  // namespace

bool StartToolkit() {
  Toolkit& tk = TheToolkit();
  std::lock_guard<std::mutex> lock(tk.mutex);
  if (tk.running) return true;
  static char programName[] = "Kestrix";
  static char* argv[] = {programName, nullptr};
  int argc = 1;
  wxApp::SetInstance(new KestrixWindowApp);
  // On failure the toolkit deletes the application object itself.
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "Kestrix: cannot open the display for window mode (is DISPLAY set?)\n");
    return false;
  }
  if (!wxTheApp || !wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    std::fprintf(stderr, "Kestrix: cannot initialise the window toolkit\n");
    return false;
  }
  tk.loop = std::make_unique<wxGUIEventLoop>();
  tk.activator = std::make_unique<wxEventLoopActivator>(tk.loop.get());
  tk.guiThread = std::this_thread::get_id();
  tk.running = true;
  return true;
}

void StopToolkit() {
  Toolkit& tk = TheToolkit();
  {
    std::lock_guard<std::mutex> lock(tk.mutex);
    if (!tk.running) return;
    tk.running = false;
  }
  if (wxTheApp) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();  // deletes the windows destroyed meanwhile
    wxTheApp->OnExit();
  }
  tk.activator.reset();
  tk.loop.reset();
  wxEntryCleanup();
}

bool IsGuiThread() {
  Toolkit& tk = TheToolkit();
  std::lock_guard<std::mutex> lock(tk.mutex);
  return tk.running && tk.guiThread == std::this_thread::get_id();
}

void PumpOneEvent() {
  if (!IsGuiThread() || !wxTheApp) return;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop && loop->Pending()) loop->Dispatch();
  // What the toolkit queued for itself: hand-offs from other threads, deferred
  // deletions and the list controls' idle-time layout.
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

void RunOnGuiThread(std::function<void()> fn) {
  Toolkit& tk = TheToolkit();
  std::lock_guard<std::mutex> lock(tk.mutex);
  if (!tk.running || !wxTheApp) return;
  wxTheApp->CallAfter(std::move(fn));
}

int RunWindowApplication(CKestrixModule& module, const CString& commandLine) {
  const WindowModeSwitches switches = ParseWindowModeSwitches(commandLine);
  if (module.m_UseLogServer && switches.noLogServer) module.m_UseLogServer = FALSE;

  if (!StartToolkit()) return -1;

  auto* dlg = new (std::nothrow) CKestrixModuleDlg(nullptr, switches.autostart, switches.hidden);
  if (!dlg) {
    StopToolkit();
    return -1;
  }
  // The module owns its dialog from here on and deletes it when it goes.
  module.m_ModuleDlg = dlg;
  CKestrixModule::m_RunAsService = FALSE;

  dlg->DoModeless();

  CKestrixModule::WatchdogSupervision supervision;
  CKestrixModule::BeginWatchdogSupervision(supervision);
  while (!dlg->IsTerminated()) {
    // A worker the watchdog ended and did not restart can only be started again.
    const auto result = CKestrixModule::CheckWatchdog(supervision);
    if (result == CKestrixModule::WatchdogResult::ShowStopped ||
        result == CKestrixModule::WatchdogResult::RestartFailed)
      dlg->ShowStoppedState();
    // A worker that ended by itself (its module could not start, or failed) is stopped
    // here as the service's loop stops it, and Start is offered again.
    DWORD exitCode = 0;
    if (CKestrixModule::m_ThreadCurrentlyRunning && CKestrixModule::GetWorkerExitCode(exitCode) &&
        exitCode != STILL_ACTIVE) {
      module.StopModuleThread();
      dlg->ShowStoppedState();
    }
  }

  module.StopModuleThread();
  StopToolkit();
  return 0;
}

}  // namespace kestrix::window
