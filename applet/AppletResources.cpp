// The applet's resources: string table, icon groups and version data.
#include "applet/AppletResources.h"

#include "applet/AppletImages.h"

namespace mistlake {

// An id outside the table gives an empty string rather than a failure; the name and caption ids
// return the same text.
CString LoadResourceString(int id) {
  switch (id) {
    case IDS_APPLET_NAME: return "Pella Vox Indexing Service";
    case IDS_APPLET_DESCRIPTION: return "Configures Pella Vox Indexing Service settings";
    case IDS_APPLET_CAPTION: return "Pella Vox Indexing Service";
    default: return "";
  }
}

// Returns the address of a function-local static, which lives until the program ends;
// IDI_APPLET_256 carries only the 32 pixel image with a null small slot, while IDI_APPLET_16
// carries both sizes.
HICON LoadResourceIcon(int id) {
  static const AppletIcon kLarge{IDI_APPLET_256, images::kAppletIcon32, nullptr};
  static const AppletIcon kBoth{IDI_APPLET_16, images::kAppletIcon32, images::kAppletIcon16};
  switch (id) {
    case IDI_APPLET_256: return &kLarge;
    case IDI_APPLET_16: return &kBoth;
    default: return nullptr;
  }
}

// The data is built once, on the first call, and the returned reference stays valid afterwards.
const VersionInfo& GetVersionInfo() {
  static const VersionInfo kInfo{"2.6",
                                 "2.6",
                                 "Extension library for PX Indexing Service",
                                 "Extension library for PX Indexing Service",
                                 "Mistlake.cpl",
                                 "Mistlake.cpl",
                                 "Mistlake"};
  return kInfo;
}

}  // namespace mistlake
