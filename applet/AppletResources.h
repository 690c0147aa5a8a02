// The applet's resources: string table, icon groups and version data, kept as constants.
#pragma once

#include "applet/ControlPanel.h"
#include "platform/cstring.h"

namespace mistlake {

constexpr int IDS_APPLET_NAME = 3000;
constexpr int IDS_APPLET_DESCRIPTION = 3001;
constexpr int IDS_APPLET_CAPTION = 3002;
constexpr int IDI_APPLET_256 = 3001;
constexpr int IDI_APPLET_16 = 3002;
constexpr int IDB_TREE_IMAGES = 142;

// The string of that id, or "" when the table holds none.
CString LoadResourceString(int id);
// The icon group of that id, or null.
HICON LoadResourceIcon(int id);

// The module's version data.
struct VersionInfo {
  const char* FileVersion;
  const char* ProductVersion;
  const char* FileDescription;
  const char* Comments;
  const char* InternalName;
  const char* OriginalFilename;
  const char* ProductName;
};
const VersionInfo& GetVersionInfo();

// The module's own file name; the host loads it by this name.
constexpr const char* MODULE_FILE_NAME = "Mistlake.cpl";
// The program that opens the applet; it lies beside the module.
constexpr const char* HOST_FILE_NAME = "MistlakeHost";

}  // namespace mistlake
