// The applet's Activity page while the service writes and while it does not: during a
// 12-s burst of 200 lines a second, is the newest line shown in view at each second (a
// screenshot is kept for each); and the open dialog's CPU on an unchanged log of
// 100,000-character lines. The dialog is the real module, opened through its entry.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include "BenchSupport.h"
#include "applet/AppletIds.h"
#include "window/AppletBenchService.h"
#include "window/WindowBench.h"

namespace windowbench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

wxDialog* OpenDialog() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

// Lets the dialog's loop run for a while.
void Run(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(5ms);
  }
}

// The newest line the tree holds is drawn whole inside it.
bool NewestLineInView(wxTreeCtrl* tree) {
  const wxTreeItemId last = tree->GetLastChild(tree->GetRootItem());
  wxRect item;
  if (!last.IsOk() || !tree->GetBoundingRect(last, item, true)) return false;
  const wxRect client(tree->GetClientSize());
  return client.Contains(item.GetTopLeft()) && client.Contains(item.GetBottomLeft());
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Burst(const fs::path& log, const fs::path& pictures) {
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; writing; ++n) {
      out << "10/12/2026, 10:00:00\tindex file /data/Folder 1/Inv-2024_" << n << ".pdf\r\n" << std::flush;
      std::this_thread::sleep_until(start + n * 5ms);  // 200 lines a second
    }
  });
  int inView = 0;
  const int seconds = 12;
  wxDialog* dialog = OpenDialog();
  auto* tree = dialog ? dynamic_cast<wxTreeCtrl*>(dialog->FindWindow(mistlake::IDC_ACTIVITY_TREE)) : nullptr;
  for (int second = 1; tree && second <= seconds; ++second) {
    Run(1000ms);
    const bool shown = NewestLineInView(tree);
    inView += shown;
    const fs::path picture = pictures / ("burst-" + std::to_string(second) + ".png");
    (void)std::system(("/usr/bin/import -window root '" + picture.string() + "' 2>/dev/null").c_str());
  }
  writing = false;
  writer.join();
  std::printf(
      "applet: newest line in view in %d of %d one-second screenshots during a 200 lines/s burst "
      "(target %d of %d; pictures in %s)\n",
      inView, seconds, seconds, seconds, pictures.c_str());
}

}  // namespace

int RunAppletFollowBench() {
  const fs::path root = fs::temp_directory_path() / ("applet-follow-bench-" + std::to_string(::getpid()));
  const fs::path log = root / "PXIndexing.log";
  fs::create_directories(root / "pictures");
  const char* part = std::getenv("BENCH_APPLET_PART");  // "burst" or "long"; both when unset
  const bool longLines = part != nullptr && std::string(part) == "long";
  {
    std::ofstream out(log, std::ios::binary);
    if (longLines) {
      for (int n = 0; n < 15; ++n) out << "10/12/2026, 10:00:00\tindex " << std::string(100000, 'a' + n) << "\r\n";
    } else {
      for (int n = 0; n < 20; ++n) out << "10/12/2026, 10:00:00\tStarting " << n << "\r\n";
    }
  }
  APPLET_PROC applet = InstallAppletService(root, log) ? LoadApplet() : nullptr;
  if (!applet || !StartToolkit()) return 1;

  wxTimer end;  // ends the CPU measure: the dialog's own loop runs untouched meanwhile
  double cpu = 0;
  bench::Clock::time_point start;
  end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const double share = (CpuSeconds() - cpu) / bench::Seconds(start) * 100;
    std::printf(
        "applet: %.2f %% of a core with the dialog open for 20 s on an unchanged log of 100,000-character "
        "lines (target < 2 %%)\n",
        share);
    if (wxDialog* dialog = OpenDialog()) dialog->EndModal(wxID_CANCEL);
  });
  wxTheApp->CallAfter([&] {
    wxDialog* dialog = OpenDialog();
    if (!dialog) return;
    Run(3000ms);  // shown, first read done
    if (longLines) {
      cpu = CpuSeconds();
      start = bench::Clock::now();
      end.StartOnce(20000);
      return;
    }
    Burst(log, root / "pictures");
    dialog->EndModal(wxID_CANCEL);
  });
  applet(nullptr, CPL_INIT, 0, 0);
  applet(nullptr, CPL_DBLCLK, 0, 0);
  std::fflush(stdout);
  if (longLines) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return 0;
}

}  // namespace windowbench
