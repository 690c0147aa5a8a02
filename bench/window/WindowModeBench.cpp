// Window mode under X: how soon the control window is painted after the program opens it,
// and how soon a click on Pause or Resume shows its effect, with the mouse still and while
// it moves. Clicks are real pointer input (XTest); what shows is read from the screen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>

#include "BenchSupport.h"
#include "framework/KestrixModule.h"
#include "framework/window/KestrixModuleDlg.h"
#include "window/WindowBench.h"
#include "window/XScreen.h"

namespace windowbench {

namespace {

using namespace std::chrono_literals;
constexpr const char* kTitle = "Window Bench Module";

// A module whose worker writes rows all the time, as a busy one does.
class RowWritingModule : public CKestrixModule {
 public:
  RowWritingModule() : CKestrixModule(42, kTitle, "", "Dunmere", "Kestrix") {}
  BOOL StartModule() override { return TRUE; }
  BOOL RunModule() override {
    const int n = ++turns_;
    if (n % 20 == 0) {
      CString text;
      text.Format("work entry %d", n);
      WriteToLog(0, CLogEntry::MessageEvent, text, CLogEntry::NoJobID, CLogEntry::NoUserID, CLogEntry::NoJobID,
                 CLogEntry::MessageLog, 0, 0);
      if (n % 200 == 0) TraceSuccess(text);
    }
    Sleep(5);
    return TRUE;
  }
  BOOL StopModule() override { return TRUE; }

 private:
  std::atomic<int> turns_{0};
};

CKestrixModuleDlg* Dialog() {
  CKestrixModule* module = CKestrixModule::GetModule();
  return module ? dynamic_cast<CKestrixModuleDlg*>(module->m_ModuleDlg) : nullptr;
}

// Runs fn on the dialog's thread and returns its result.
template <typename Fn>
auto OnGui(Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(fn);
  auto result = task.get_future();
  wxTheApp->CallAfter([&task] { task(); });
  return result.get();
}

Rect ScreenRectOf(int id) {
  return OnGui([id] {
    const wxRect r = wxWindow::FindWindowById(id, Dialog()->GetWindow())->GetScreenRect();
    return Rect{r.x, r.y, r.width, r.height};
  });
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Clicks one button and waits until the other one's pixels change (it is enabled or
// disabled by the handler); seconds, or -1 after 20 s.
double ClickAndSee(const XScreen& screen, const Rect& target, const Rect& watched) {
  const std::vector<unsigned> before = screen.Pixels(watched);
  const auto start = bench::Clock::now();
  screen.Click(target.x + target.width / 2, target.y + target.height / 2);
  while (bench::Seconds(start) < 20) {
    if (screen.Pixels(watched) != before) return bench::Seconds(start);
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// The pointer wanders over the window for a while, as a hand on the mouse does.
void Wander(const XScreen& screen, const Rect& window, std::chrono::milliseconds length) {
  const auto start = bench::Clock::now();
  for (int i = 0; bench::Clock::now() - start < length; ++i) {
    screen.MovePointer(window.x + 20 + (i * 7) % (window.width - 40), window.y + 20 + (i * 3) % (window.height / 2));
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int RunWindowModeBench() {
  const std::filesystem::path registry =
      std::filesystem::temp_directory_path() / ("window-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(registry);
  setenv("VELTRANE_REGISTRY_ROOT", registry.c_str(), 1);

  RowWritingModule module;
  module.m_lpCmdLine = "-window -autostart";
  const auto opened = bench::Clock::now();
  bool measured = false;

  std::thread driver([&] {
    XScreen screen;
    Rect window;
    while (screen.ok() && window.width == 0 && bench::Seconds(opened) < 30) {
      window = screen.FindWindow(kTitle);
      std::this_thread::sleep_for(1ms);
    }
    while (window.width > 0 && PaintedShare(screen.Pixels(window)) < 0.6 && bench::Seconds(opened) < 30)
      std::this_thread::sleep_for(1ms);
    const double firstPaint = bench::Seconds(opened);
    if (window.width == 0) {
      std::printf("window mode: the control window did not show\n");
      OnGui([] {
        if (Dialog()) Dialog()->OnClose();
        return 0;
      });
      return;
    }

    const Rect pause = ScreenRectOf(kestrix::window::IDC_PAUSE);
    const Rect resume = ScreenRectOf(kestrix::window::IDC_RESUME);
    std::vector<double> still, moving;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * i));  // any moment of a turn
      still.push_back(ClickAndSee(screen, i % 2 ? resume : pause, i % 2 ? pause : resume));
    }
    for (int i = 0; i < 6; ++i) {
      Wander(screen, window, 400ms);
      moving.push_back(ClickAndSee(screen, i % 2 ? resume : pause, i % 2 ? pause : resume));
    }
    measured = window.width > 0;
    std::printf("window mode: first paint %.3f s (target < 0.5 s)\n", firstPaint);
    std::printf("window mode: click to visible, median %.0f ms, worst %.0f ms (target < 150 ms)\n",
                Median(still) * 1000, *std::max_element(still.begin(), still.end()) * 1000);
    std::printf("window mode: click to visible while the mouse moves, median %.0f ms, worst %.0f ms\n",
                Median(moving) * 1000, *std::max_element(moving.begin(), moving.end()) * 1000);
    std::fflush(stdout);
    OnGui([] {
      Dialog()->OnClose();
      return 0;
    });
  });

  module.InitInstance();
  driver.join();
  std::error_code ec;
  std::filesystem::remove_all(registry, ec);
  return measured ? 0 : 1;
}

}  // namespace windowbench
