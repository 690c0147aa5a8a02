// Window mode: starts the toolkit, shows the control dialog and turns the light loop
// that handles the toolkit's events and checks the watchdog every 100 ms until the
// dialog is closed.
#include "framework/window/KestrixWindowApplication.h"

#include <chrono>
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
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>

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
  // The toolkit is set up once per process: GTK keeps widgets of its own (the list
  // headers' renderer among them) that do not survive an end and a new start.
  bool initialised = false;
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
  ShowMessageBox(nullptr, text, wxOK | (error ? wxICON_ERROR : wxICON_INFORMATION));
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
  if (!tk.initialised) {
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
    tk.initialised = true;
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
  }
  tk.activator.reset();
  tk.loop.reset();
  // The toolkit itself stays set up until the process ends (see Toolkit::initialised).
}

bool IsGuiThread() {
  Toolkit& tk = TheToolkit();
  std::lock_guard<std::mutex> lock(tk.mutex);
  return tk.running && tk.guiThread == std::this_thread::get_id();
}

namespace {

// What the toolkit queued for itself: hand-offs from other threads, deferred deletions
// and the list controls' idle-time layout.
void ProcessQueuedWork() {
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

}  // namespace

void PumpPendingEvents() {
  if (!IsGuiThread() || !wxTheApp) return;
  // On GTK one toolkit event is far less than one Windows message (a paint comes in
  // several, a moving mouse sends a stream): every event waiting is handled. The bound
  // keeps a flood from holding the caller's turn for ever.
  const auto until = std::chrono::steady_clock::now() + kMostPumpTime;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  while (loop && loop->Pending() && std::chrono::steady_clock::now() < until) loop->Dispatch();
  ProcessQueuedWork();
}

void HandleEventsFor(std::chrono::milliseconds turn) {
  const auto until = std::chrono::steady_clock::now() + turn;
  if (!IsGuiThread() || !wxTheApp) {
    std::this_thread::sleep_until(until);
    return;
  }
  PumpPendingEvents();
  // The rest of the turn waits for the toolkit rather than sleeping blind, so that a
  // click or a repaint is handled when it comes, not at the next turn.
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop) {
      std::this_thread::sleep_until(until);
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    loop->DispatchTimeout(static_cast<unsigned long>(left > 0 ? left : 1));
    PumpPendingEvents();
  }
}

int ShowMessageBox(wxWindow* parent, const CString& text, long style) {
  wxGenericMessageDialog box(parent, ToWx(text), ToWx(CKestrixModule::GetModuleName()), style);
  if (style & wxYES_NO) box.SetEscapeId(wxID_NO);
  return box.ShowModal();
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
