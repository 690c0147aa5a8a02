// Window mode in a real window: a module started with -WINDOW -AUTOSTART shows its
// rows, its buttons drive the worker, Close stops it first; a screenshot is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "framework/KestrixModule.h"
#include "framework/window/KestrixModuleDlg.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using kestrix::window::IDC_CLOSE;
using kestrix::window::IDC_PAUSE;
using kestrix::window::IDC_RESUME;
using kestrix::window::IDC_START;
using kestrix::window::IDC_STOP;

// A module whose worker writes one trace row and one log row of each kind per turn.
class RowWritingModule : public CKestrixModule {
 public:
  RowWritingModule() : CKestrixModule(42, "Window Test Module", "", "Dunmere", "Kestrix") {
    m_ModuleDescription = "Writes rows for the window test";
    m_ModuleVersion = "1.2.3";
    m_ModuleAuthor = "the framework team";
    m_CopyrightNotice = "Test notice";
  }

  BOOL StartModule() override {
    TraceInfo("row writer started");
    startModuleCalls++;
    std::call_once(startedOnce, [this] { started.set_value(); });
    return failStart ? FALSE : TRUE;
  }
  BOOL RunModule() override {
    const int n = ++turns;
    if (n <= 600) {
      CString text;
      text.Format("work entry %d", n);
      static const CLogEntry::EventType kinds[] = {CLogEntry::MessageEvent, CLogEntry::SuccessEvent,
                                                   CLogEntry::WarningEvent, CLogEntry::ErrorEvent};
      if (writeLogs)
        WriteToLog(0, kinds[n % 4], text, CLogEntry::NoJobID, CLogEntry::NoUserID, CLogEntry::NoJobID,
                   CLogEntry::MessageLog, 0, 0);
      if (n % 10 == 0) TraceSuccess(text);
    }
    Sleep(5);
    return TRUE;
  }
  BOOL StopModule() override {
    stopModuleCalls++;
    return TRUE;
  }
  BOOL Initialize() override { return failInitialize ? FALSE : TRUE; }

  std::promise<void> started;
  std::once_flag startedOnce;
  std::atomic<int> startModuleCalls{0};
  std::atomic<int> turns{0};
  bool writeLogs = true;
  bool failStart = false;
  bool failInitialize = false;
  std::atomic<int> stopModuleCalls{0};
};

CKestrixModuleDlg* Dialog() {
  CKestrixModule* module = CKestrixModule::GetModule();
  return module ? dynamic_cast<CKestrixModuleDlg*>(module->m_ModuleDlg) : nullptr;
}

// Runs fn on the dialog's thread (which pumps the toolkit's queue each turn) and
// returns its result.
template <typename Fn>
auto OnGui(Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(fn);
  auto result = task.get_future();
  wxTheApp->CallAfter([&task] { task(); });
  return result.get();
}

// Polls a condition on the dialog's thread until it holds; false after a minute.
bool WaitOnGui(const std::function<bool()>& condition) {
  for (int i = 0; i < 1200; ++i) {
    if (OnGui(condition)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void Press(int buttonID) {
  wxWindow* button = wxWindow::FindWindowById(buttonID, Dialog()->GetWindow());
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, buttonID);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

bool Enabled(int buttonID) {
  wxWindow* button = wxWindow::FindWindowById(buttonID, Dialog()->GetWindow());
  return button && button->IsEnabled();
}

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A screenshot of the whole screen; true when it shows more than a blank screen.
bool ScreenshotShowsSomething(const std::string& path) {
  std::filesystem::remove(path);
  if (std::system(("/usr/bin/import -window root " + path).c_str()) != 0) return false;
  const std::string colours = Capture("/usr/bin/convert " + path + " -format %k info:");
  return std::atoi(colours.c_str()) > 16;
}

// Each test runs with a registry store of its own (the framework's key is left empty,
// so the session takes its defaults and needs no servers).
class ControlDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    root_ = std::make_unique<testsupport::TempDir>("kestrix-window");
    env_.Set("VELTRANE_REGISTRY_ROOT", root_->str());
  }
  void TearDown() override {
    env_.Restore();
    root_.reset();
  }
  std::unique_ptr<testsupport::TempDir> root_;
  testsupport::ScopedEnv env_;
};

TEST_F(ControlDialogWindowTest, AutostartShowsRowsButtonsDriveTheWorkerAndCloseStopsIt) {
  RowWritingModule module;
  // With the log server (the log client stands in for one), so that the session ends
  // the log client it started when the module stops.
  module.m_lpCmdLine = "-window -autostart";
  auto started = module.started.get_future();

  std::atomic<bool> driverDone{false};
  std::thread driver([&] {
    started.wait();  // the toolkit runs and the worker writes rows

    // Rows arrive in both lists, with their pictures, and never beyond the lists' size.
    EXPECT_TRUE(WaitOnGui([] {
      auto* dlg = Dialog();
      return dlg && dlg->LogRows().Count() >= 40 && dlg->TraceRows().Count() >= 3;
    }));
    OnGui([] {
      auto* dlg = Dialog();
      EXPECT_LE(dlg->TraceRows().Count(), 64u);
      EXPECT_LE(dlg->LogRows().Count(), 512u);
      EXPECT_EQ(dlg->TraceRows().Row(0).text.Find("Initializing as processor"), 0);
      auto* list = static_cast<wxListCtrl*>(wxWindow::FindWindowById(21002, dlg->GetWindow()));
      EXPECT_EQ(static_cast<size_t>(list->GetItemCount()), dlg->LogRows().Count());
      EXPECT_TRUE(list->GetItemText(0, 1).StartsWith("work entry "));
      EXPECT_EQ(dlg->GetWindow()->GetTitle(), "Window Test Module");
      // Each list shows a useful number of rows, not two or three.
      auto* trace = static_cast<wxListCtrl*>(wxWindow::FindWindowById(21000, dlg->GetWindow()));
      EXPECT_GE(trace->GetCountPerPage(), 4);
      EXPECT_GE(list->GetCountPerPage(), 6);
      EXPECT_TRUE(dlg->GetWindow()->IsShown());
      return 0;
    });

    // Running: Stop, Pause and Close.
    OnGui([] {
      EXPECT_FALSE(Enabled(IDC_START));
      EXPECT_TRUE(Enabled(IDC_STOP));
      EXPECT_TRUE(Enabled(IDC_PAUSE));
      EXPECT_FALSE(Enabled(IDC_RESUME));
      EXPECT_TRUE(Enabled(IDC_CLOSE));
      return 0;
    });

    // The screenshot, kept in the build directory for the CI artifacts. The loop handles
    // one event per turn, so the first paint of a new window takes a few dozen turns.
    bool painted = false;
    for (int attempt = 0; attempt < 30 && !painted; ++attempt) {
      for (int turn = 0; turn < 10; ++turn) OnGui([] { return 0; });
      painted = ScreenshotShowsSomething(WINDOW_SCREENSHOT_PATH);
    }
    EXPECT_TRUE(painted) << "blank screenshot " << WINDOW_SCREENSHOT_PATH;

    // The about box from the window's menu, with the module's texts.
    OnGui([] {
      wxMenuBar* bar = Dialog()->GetWindow()->GetMenuBar();
      EXPECT_NE(bar, nullptr);
      if (bar) {
        EXPECT_EQ(bar->GetLabel(CKestrixModuleDlg::IDM_ABOUTBOX), "&About Window Test Module");
      }
      // Closed from within its own loop as soon as it shows.
      wxTheApp->CallAfter([] {
        for (wxWindow* w : wxTopLevelWindows) {
          auto* about = dynamic_cast<wxDialog*>(w);
          if (!about || !about->IsModal()) continue;
          EXPECT_EQ(about->GetTitle(), "About Window Test Module");
          auto* version = dynamic_cast<wxStaticText*>(about->FindWindow(21001));
          EXPECT_TRUE(version && version->GetLabel() == "Kestrix.Dll Version 2.0.0");
          auto* author = dynamic_cast<wxStaticText*>(about->FindWindow(21012));
          EXPECT_TRUE(author && author->GetLabel() == "Written by the framework team");
          about->EndModal(wxID_OK);
        }
      });
      wxCommandEvent about(wxEVT_MENU, CKestrixModuleDlg::IDM_ABOUTBOX);
      Dialog()->GetWindow()->GetEventHandler()->ProcessEvent(about);
      return 0;
    });

    // Pause, Resume, then Stop: the worker's StopModule runs, Start comes back.
    OnGui([] {
      Press(IDC_PAUSE);
      EXPECT_TRUE(Enabled(IDC_RESUME));
      EXPECT_FALSE(Enabled(IDC_STOP));
      Press(IDC_RESUME);
      EXPECT_TRUE(Enabled(IDC_PAUSE));
      return 0;
    });
    OnGui([&module] {
      Press(IDC_STOP);
      EXPECT_EQ(module.stopModuleCalls.load(), 1);
      EXPECT_TRUE(Enabled(IDC_START));
      EXPECT_FALSE(Enabled(IDC_STOP));
      EXPECT_FALSE(Enabled(IDC_PAUSE));
      EXPECT_TRUE(Enabled(IDC_CLOSE));
      return 0;
    });

    // Start again, then Close once the new worker runs: the module is stopped before
    // the dialog goes.
    const int turnsBefore = module.turns;
    OnGui([] {
      Press(IDC_START);
      EXPECT_TRUE(Enabled(IDC_STOP));
      return 0;
    });
    EXPECT_TRUE(WaitOnGui([&module, turnsBefore] { return module.turns > turnsBefore; }));
    OnGui([] {
      Press(IDC_CLOSE);
      return 0;
    });
    driverDone = true;
  });

  EXPECT_FALSE(module.InitInstance());
  driver.join();
  EXPECT_TRUE(driverDone);
  EXPECT_EQ(module.startModuleCalls.load(), 2);
  EXPECT_EQ(module.stopModuleCalls.load(), 2);
  EXPECT_FALSE(CKestrixModule::m_ThreadCurrentlyRunning.load());
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(Dialog()->IsTerminated());
}

TEST_F(ControlDialogWindowTest, HiddenAutostartRunsWithoutAVisibleWindow) {
  RowWritingModule module;
  // Traces only: a log write without the log server starts a log client that outlives
  // the session, and the test program could not end.
  module.writeLogs = false;
  module.m_lpCmdLine = "/WINDOW /AUTOSTART /HIDE /NOLOGSERVER";
  auto started = module.started.get_future();
  std::thread driver([&] {
    started.wait();
    EXPECT_TRUE(WaitOnGui([] { return Dialog()->TraceRows().Count() >= 4; }));
    OnGui([] {
      EXPECT_FALSE(Dialog()->GetWindow()->IsShown());
      Dialog()->OnClose();
      return 0;
    });
  });
  EXPECT_FALSE(module.InitInstance());
  driver.join();
  EXPECT_EQ(module.stopModuleCalls.load(), 1);
  EXPECT_FALSE(CKestrixModule::m_UseLogServer);
}

TEST_F(ControlDialogWindowTest, WorkerThatEndsByItselfIsStoppedAndStartIsOfferedAgain) {
  RowWritingModule module;
  module.failStart = true;
  module.m_lpCmdLine = "-WINDOW -AUTOSTART";
  auto started = module.started.get_future();
  std::thread driver([&] {
    started.wait();
    EXPECT_TRUE(WaitOnGui([] { return Enabled(IDC_START); }));
    OnGui([] {
      EXPECT_FALSE(Enabled(IDC_STOP));
      EXPECT_FALSE(Enabled(IDC_PAUSE));
      EXPECT_TRUE(Enabled(IDC_CLOSE));
      EXPECT_FALSE(CKestrixModule::m_ThreadCurrentlyRunning.load());
      const auto& rows = Dialog()->TraceRows();
      bool reported = false;
      for (size_t i = 0; i < rows.Count(); ++i)
        reported = reported ||
                   (rows.Row(i).text == "module cannot start" && rows.Row(i).picture == kestrix::window::ErrorPicture);
      EXPECT_TRUE(reported);
      Press(IDC_CLOSE);
      return 0;
    });
  });
  EXPECT_FALSE(module.InitInstance());
  driver.join();
  EXPECT_EQ(module.startModuleCalls.load(), 1);
  EXPECT_EQ(module.stopModuleCalls.load(), 0);
}

// Real input, as a user's hand gives it: through the X server, not through the toolkit.
class XInput {
 public:
  XInput() : display_(XOpenDisplay(nullptr)) {}
  ~XInput() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void Click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void Key(KeySym key) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// Escape in the open Help menu closes the menu, nothing else: the module keeps running
// and the window stays. Escape on the window itself still closes it, stopping the module.
TEST_F(ControlDialogWindowTest, EscapeInTheOpenMenuClosesOnlyTheMenu) {
  XInput input;
  ASSERT_TRUE(input.ok());
  RowWritingModule module;
  module.m_lpCmdLine = "-window -autostart";
  auto started = module.started.get_future();
  std::atomic<bool> menuOpen{false};
  std::thread driver([&] {
    started.wait();
    ASSERT_TRUE(WaitOnGui([] { return Dialog()->GetWindow() && Dialog()->GetWindow()->IsShownOnScreen(); }));
    const wxRect bar = OnGui([&menuOpen] {
      wxFrame* frame = Dialog()->GetWindow();
      frame->Bind(wxEVT_MENU_OPEN, [&menuOpen](wxMenuEvent& e) {
        menuOpen = true;
        e.Skip();
      });
      frame->Bind(wxEVT_MENU_CLOSE, [&menuOpen](wxMenuEvent& e) {
        menuOpen = false;
        e.Skip();
      });
      frame->Raise();
      return frame->GetMenuBar()->GetScreenRect();
    });
    for (int attempt = 0; attempt < 5 && !menuOpen; ++attempt) {
      input.Click(bar.x + 20, bar.y + bar.height / 2);
      WaitOnGui([&menuOpen] { return menuOpen.load(); });
    }
    ASSERT_TRUE(menuOpen) << "the Help menu did not open";
    input.Key(XK_Escape);
    EXPECT_TRUE(WaitOnGui([&menuOpen] { return !menuOpen; }));
    for (int turn = 0; turn < 5; ++turn) OnGui([] { return 0; });
    OnGui([&module] {
      EXPECT_NE(Dialog()->GetWindow(), nullptr) << "Escape in the menu closed the window";
      EXPECT_EQ(module.stopModuleCalls.load(), 0) << "Escape in the menu stopped the module";
      return 0;
    });

    // Escape on the window itself closes it.
    OnGui([] {
      wxFrame* frame = Dialog()->GetWindow();
      if (!frame) return 0;
      wxKeyEvent escape(wxEVT_CHAR_HOOK);
      escape.m_keyCode = WXK_ESCAPE;
      escape.SetEventObject(frame);
      frame->GetEventHandler()->ProcessEvent(escape);
      return 0;
    });
  });
  EXPECT_FALSE(module.InitInstance());
  driver.join();
  EXPECT_EQ(module.stopModuleCalls.load(), 1);
}

// A button clicked with the pointer that disables itself does not take Escape with it.
TEST_F(ControlDialogWindowTest, EscapeClosesTheWindowAfterAClickedButtonDisabledItself) {
  XInput input;
  ASSERT_TRUE(input.ok());
  RowWritingModule module;
  module.writeLogs = false;
  module.m_lpCmdLine = "-window -autostart";
  auto started = module.started.get_future();
  std::atomic<bool> closed{false};
  std::thread driver([&] {
    started.wait();
    ASSERT_TRUE(WaitOnGui([] { return Dialog()->GetWindow() && Dialog()->GetWindow()->IsShownOnScreen(); }));
    ASSERT_TRUE(WaitOnGui([] { return Enabled(IDC_STOP); }));
    const wxRect stop = OnGui([] {
      Dialog()->GetWindow()->Raise();
      return wxWindow::FindWindowById(IDC_STOP, Dialog()->GetWindow())->GetScreenRect();
    });
    input.Click(stop.x + stop.width / 2, stop.y + stop.height / 2);
    EXPECT_TRUE(WaitOnGui([] { return Enabled(IDC_START) && !Enabled(IDC_STOP); }));
    input.Key(XK_Escape);
    for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(closed) << "Escape did not close the window";
    if (!closed) {
      OnGui([] {
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(Dialog()->GetWindow());
        Dialog()->GetWindow()->GetEventHandler()->ProcessEvent(escape);
        return 0;
      });
    }
  });
  module.InitInstance();
  closed = true;
  driver.join();
}

// Calls `seen` with each modal dialog that shows, then closes it; on the GUI thread.
class ModalBoxWatch : public wxTimer {
 public:
  explicit ModalBoxWatch(std::function<void(wxDialog*)> seen) : seen_(std::move(seen)) {}
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxDialog*>(w);
      if (!box || !box->IsModal()) continue;
      seen_(box);
      box->EndModal(wxID_OK);
    }
  }

 private:
  std::function<void(wxDialog*)> seen_;
};

// A failed Start shows its error box with the error picture, and only an OK button.
TEST_F(ControlDialogWindowTest, AFailedStartShowsAnErrorBoxWithItsPicture) {
  RowWritingModule module;
  module.failInitialize = true;
  module.writeLogs = false;
  module.m_lpCmdLine = "-window -nologserver";
  std::thread driver([&] {
    // The dialog object exists once the toolkit runs.
    for (int i = 0; i < 600 && (!wxTheApp || !Dialog()); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(WaitOnGui([] { return Dialog()->GetWindow() && Dialog()->GetWindow()->IsShown(); }));
    bool checked = false;
    // Looks at the box once it shows (Start traces, and so pumps, before it shows it).
    ModalBoxWatch watch([&checked](wxDialog* box) {
      checked = true;
      bool picture = false;
      for (wxWindow* child : box->GetChildren()) {
        auto* bitmap = dynamic_cast<wxStaticBitmap*>(child);
        picture = picture || (bitmap && bitmap->GetBitmap().IsOk() && bitmap->GetBitmap().GetWidth() >= 16);
      }
      EXPECT_TRUE(picture) << "the error box shows no picture";
      EXPECT_EQ(box->GetTitle(), "Window Test Module");
    });
    OnGui([&watch] {
      watch.Start(50);
      Press(IDC_START);
      EXPECT_TRUE(Enabled(IDC_START));
      EXPECT_TRUE(Enabled(IDC_CLOSE));
      return 0;
    });
    EXPECT_TRUE(checked) << "no error box of the toolkit's windows was shown";
    OnGui([&watch] {
      watch.Stop();
      Press(IDC_CLOSE);
      return 0;
    });
  });
  EXPECT_FALSE(module.InitInstance());
  driver.join();
}

// Without a display window mode cannot start: the program ends with a failure status
// instead of waiting for a window nobody sees. Checked in a fresh copy of this test
// program, since a toolkit once started keeps its display for the whole process.
TEST(ControlDialogWithoutDisplayTest, WindowModeFailsCleanly) {
  if (!std::getenv("KESTRIX_TEST_NO_DISPLAY_CHILD")) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY KESTRIX_TEST_NO_DISPLAY_CHILD=1 '" + self +
                                "' --gtest_filter=ControlDialogWithoutDisplayTest.WindowModeFailsCleanly";
    const std::string output = Capture(command + " 2>&1; echo status=$?");
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_NE(output.find("status=0"), std::string::npos) << output;
    return;
  }
  testsupport::TempDir root("kestrix-window");
  testsupport::ScopedEnv registryRoot("VELTRANE_REGISTRY_ROOT", root.str());
  {
    RowWritingModule module;
    module.m_lpCmdLine = "-WINDOW -AUTOSTART";
    EXPECT_FALSE(module.InitInstance());
    EXPECT_EQ(module.m_nExitCode, 1);
    EXPECT_EQ(module.startModuleCalls.load(), 0);
  }
}

}  // namespace
