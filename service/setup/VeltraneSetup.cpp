// veltrane-setup: what the product's installer does for the service besides registering
// it: writes the registry value "FolderList" that names the folders-list file.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Constants.h"
#include "platform/registry.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: veltrane-setup set-folder-list <path of the folders-list file>\n"
               "       veltrane-setup get-folder-list\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "set-folder-list") == 0) {
    auto key = platform::registry::Key::Open(PX::OPTIONS_KEY, true);
    if (!key || !key->SetString(PX::FOLDER_LIST_VALUE, argv[2])) {
      std::fprintf(stderr, "veltrane-setup: cannot write FolderList under %s (registry root %s)\n", PX::OPTIONS_KEY,
                   platform::registry::Root().c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "get-folder-list") == 0) {
    auto key = platform::registry::Key::Open(PX::OPTIONS_KEY, false);
    std::string value;
    if (!key || !key->GetString(PX::FOLDER_LIST_VALUE, value)) return 1;
    std::printf("%s\n", value.c_str());
    return 0;
  }
  return Usage();
}
