// Opens the applet module beside this program and drives it as a Control Panel does.
//
// MistlakeHost [parameters]: loads "Mistlake.cpl" by that name from this program's
// directory, initialises it, inquires its applets, hands the parameters to the first
// applet (CPL_STARTWPARMS) and opens it (CPL_DBLCLK) unless it took them itself, then
// stops and unloads it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "applet/AppletResources.h"
#include "applet/ControlPanel.h"

namespace {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string dir(path);
  const size_t slash = dir.rfind('/');
  return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string module = ProgramDirectory() + "/" + mistlake::MODULE_FILE_NAME;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "MistlakeHost: cannot load %s: %s\n", module.c_str(), dlerror());
    return 1;
  }
  auto applet = reinterpret_cast<APPLET_PROC>(dlsym(handle, CPL_ENTRY_NAME));
  if (applet == nullptr) {
    std::fprintf(stderr, "MistlakeHost: %s exports no %s\n", module.c_str(), CPL_ENTRY_NAME);
    dlclose(handle);
    return 1;
  }

  int result = 1;
  if (applet(nullptr, CPL_INIT, 0, 0) != 0) {
    const LONG count = applet(nullptr, CPL_GETCOUNT, 0, 0);
    for (LONG i = 0; i < count; ++i) {
      NEWCPLINFO info{};
      info.dwSize = sizeof(info);
      if (applet(nullptr, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&info)) != 0 || info.szName[0] == '\0') {
        CPLINFO basic{};
        applet(nullptr, CPL_INQUIRE, i, reinterpret_cast<LPARAM>(&basic));
      }
    }
    if (count > 0) {
      std::string parameters;
      for (int i = 1; i < argc; ++i) {
        if (i > 1) parameters += ' ';
        parameters += argv[i];
      }
      bool opened = false;
      if (!parameters.empty()) {
        opened = applet(nullptr, CPL_STARTWPARMS, 0, reinterpret_cast<LPARAM>(parameters.c_str())) != 0;
        if (opened) result = 0;
      }
      if (!opened) result = applet(nullptr, CPL_DBLCLK, 0, 0) == 0 ? 0 : 1;
      for (LONG i = 0; i < count; ++i) applet(nullptr, CPL_STOP, i, 0);
    }
    applet(nullptr, CPL_EXIT, 0, 0);
  } else {
    std::fprintf(stderr, "MistlakeHost: the applet refused to start\n");
  }
  dlclose(handle);
  return result;
}
