// Finds and opens the window-mode library.
#include "framework/WindowModeLoader.h"

#include <dlfcn.h>

#include <filesystem>

namespace kestrix {

namespace {

// Opens one candidate; the library stays loaded for the life of the process (the
// toolkit registers types that cannot be undone), so the handle is never closed.
bool Open(const std::string& name, std::string& errors) {
  if (dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return true;
  const char* error = dlerror();
  if (!errors.empty()) errors += "; ";
  errors += error ? error : name + ": cannot be loaded";
  return false;
}

// The directory that holds the Kestrix library, empty when the loader cannot tell.
std::filesystem::path KestrixDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadWindowModeLibrary), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

}  // namespace

std::string LoadWindowModeLibrary() {
  std::string errors;
  const std::filesystem::path dir = KestrixDirectory();
  if (!dir.empty() && Open((dir / kWindowModeLibrary).string(), errors)) return {};
  if (Open(kWindowModeLibrary, errors)) return {};
  return errors;
}

}  // namespace kestrix
