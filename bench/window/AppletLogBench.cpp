// The applet's dialog opened on a very long activity log (50 MB, far beyond the 2 MB at
// which the service starts its log anew): how soon the dialog shows, and the process's
// peak memory. The dialog is the real module, opened through its Control Panel entry.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/treectrl.h>

#include "BenchSupport.h"
#include "applet/AppletIds.h"
#include "applet/AppletResources.h"
#include "applet/ControlPanel.h"
#include "window/AppletBenchService.h"
#include "window/WindowBench.h"

namespace windowbench {

namespace {

namespace fs = std::filesystem;
const double kLogMegabytes = std::getenv("BENCH_LOG_MB") ? std::atof(std::getenv("BENCH_LOG_MB")) : 50;

// Lines as the service writes them, one error line in fifty.
void WriteLog(const fs::path& log) {
  std::ofstream out(log, std::ios::binary);
  char line[160];
  for (long n = 0; out.tellp() < static_cast<std::streamoff>(kLogMegabytes * 1024 * 1024); ++n) {
    std::snprintf(line, sizeof line, "10/12/2026, 10:%02ld:%02ld\t%sindex file /data/Folder 1/Inv-2024_%06ld.pdf\r\n",
                  n / 60 % 60, n % 60, n % 50 == 0 ? ":error: " : "", n);
    out << line;
  }
}

}  // namespace

int RunAppletLogBench() {
  const fs::path root = fs::temp_directory_path() / ("applet-bench-" + std::to_string(::getpid()));
  const fs::path log = root / "PXIndexing.log";
  fs::create_directories(root);
  WriteLog(log);
  if (!InstallAppletService(root, log)) {
    std::printf("applet: cannot register the test service\n");
    return 1;
  }
  const fs::path module = fs::read_symlink("/proc/self/exe").parent_path() / mistlake::MODULE_FILE_NAME;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto applet = handle ? reinterpret_cast<APPLET_PROC>(dlsym(handle, CPL_ENTRY_NAME)) : nullptr;
  if (!applet) {
    std::printf("applet: cannot load %s\n", module.c_str());
    return 1;
  }

  const auto start = bench::Clock::now();
  // The toolkit as the host's process has it; the module uses it.
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  const double toolkitMemory = bench::PeakMemoryMb();

  double shown = -1;
  size_t rows = 0;
  wxTheApp->CallAfter([&] {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (!dialog || !dialog->IsModal()) continue;
      while (!dialog->IsShownOnScreen() && bench::Seconds(start) < 60) wxTheApp->Yield(true);
      dialog->Update();
      shown = bench::Seconds(start);
      if (auto* tree = dynamic_cast<wxTreeCtrl*>(dialog->FindWindow(mistlake::IDC_ACTIVITY_TREE)))
        rows = tree->GetCount();
      dialog->EndModal(wxID_CANCEL);
    }
  });
  applet(nullptr, CPL_INIT, 0, 0);
  applet(nullptr, CPL_DBLCLK, 0, 0);

  std::printf("applet: dialog shown on a %.0f MB log in %.3f s (target < 1 s), %zu rows\n", kLogMegabytes, shown, rows);
  const double peak = bench::PeakMemoryMb();
  std::printf(
      "applet: peak memory %.1f MB, of which the toolkit alone %.1f MB: the dialog and its log %.1f MB "
      "(target < 100 MB)\n",
      peak, toolkitMemory, peak - toolkitMemory);
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(root, ec);
  return shown >= 0 ? 0 : 1;
}

}  // namespace windowbench
