// The indexing service registered in a private store for the applet's benchmarks.
#include "window/AppletBenchService.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "applet/AppletResources.h"
#include "platform/svcmgr/ServiceManager.h"

namespace windowbench {

namespace fs = std::filesystem;

namespace {
constexpr const char* kServiceName = "Pella Vox Indexing Service";
}  // namespace

// Builds db, run, registry and svc under root, points the service store's environment variables at
// them before the manager is opened, and writes the config naming the log. It returns true only
// when CreateService yields a handle.
bool InstallAppletService(const fs::path& root, const fs::path& log) {
  for (const char* dir : {"db", "run", "registry", "svc"}) fs::create_directories(root / dir);
  setenv("VELTRANE_SVC_DB", (root / "db").c_str(), 1);
  setenv("VELTRANE_SVC_RUN", (root / "run").c_str(), 1);
  setenv("VELTRANE_REGISTRY_ROOT", (root / "registry").c_str(), 1);
  std::ofstream(root / "svc" / "VeltraneConfig.xml")
      << "<PXIndexingConfig><PathLogs>" << log.string() << "</PathLogs></PXIndexingConfig>";
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  // The path is quoted so that a root with spaces stays one argument ahead of -service.
  const std::string binary = "\"" + (root / "svc" / "Veltrane").string() + "\" -service";
  SC_HANDLE service = CreateService(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str());
  // Only success is reported, so the service handle is closed at once.
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

APPLET_PROC LoadApplet() {
  // The module is looked for beside the running executable, found through /proc/self/exe.
  const fs::path module = fs::read_symlink("/proc/self/exe").parent_path() / mistlake::MODULE_FILE_NAME;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::printf("applet: cannot load %s\n", module.c_str());
  // A missing entry symbol also yields null, but prints nothing.
  return handle ? reinterpret_cast<APPLET_PROC>(dlsym(handle, CPL_ENTRY_NAME)) : nullptr;
}

bool StartToolkit() {
  // Static so the arguments outlive this call while the toolkit runs.
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  wxApp::SetInstance(new wxApp());
  // CallOnInit runs only once wxEntryStart has succeeded.
  return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
}

}  // namespace windowbench
