// veltrane-setup: what the product's installer does for the service besides registering
// it: writes the registry value "FolderList" that names the folders-list file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Constants.h"
#include "platform/registry.h"
#include "platform/trusteddir.h"

namespace {

int Usage(const std::string& what) {
  std::fprintf(stderr,
               "veltrane-setup: %s\n"
               "usage: veltrane-setup set-folder-list <path of the folders-list file>\n"
               "       veltrane-setup get-folder-list\n",
               what.c_str());
  return 2;
}

// Why the registry could not be used: its root refused as untrusted, or the system's error.
std::string WhyRegistryFailed(int error) {
  const std::string root = platform::registry::Root().string();
  const std::string untrusted = platform::WhyUntrusted(root);
  if (!untrusted.empty()) return "the registry root " + root + " is refused: " + untrusted;
  return "registry root " + root + (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "set-folder-list") {
    if (argc != 3) return Usage("set-folder-list takes one path");
    // The service reads the path from its own working directory, not the caller's.
    if (argv[2][0] != '/') return Usage("set-folder-list takes the folders-list file by its absolute path");
    errno = 0;
    auto key = platform::registry::Key::Open(PX::OPTIONS_KEY, true);
    if (!key || !key->SetString(PX::FOLDER_LIST_VALUE, argv[2])) {
      const int error = errno;
      std::fprintf(stderr, "veltrane-setup: cannot write FolderList under %s (%s)\n", PX::OPTIONS_KEY,
                   WhyRegistryFailed(error).c_str());
      return 1;
    }
    return 0;
  }
  if (command == "get-folder-list") {
    if (argc != 2) return Usage("get-folder-list takes no argument");
    errno = 0;
    auto key = platform::registry::Key::Open(PX::OPTIONS_KEY, false);
    std::string value;
    if (!key || !key->GetString(PX::FOLDER_LIST_VALUE, value)) {
      const int error = errno;
      std::fprintf(stderr, "veltrane-setup: no FolderList under %s (%s)\n", PX::OPTIONS_KEY,
                   WhyRegistryFailed(error).c_str());
      return 1;
    }
    std::printf("%s\n", value.c_str());
    return 0;
  }
  return Usage(command.empty() ? "a command is needed" : "unknown command \"" + command + "\"");
}
