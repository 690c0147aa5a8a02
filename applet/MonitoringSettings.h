// The Monitoring page's values and their exchange with the configuration record.
#pragma once

#include "common/IndexingConfig.h"
#include "platform/cstring.h"

namespace mistlake {

struct MonitoringSettings {
  static constexpr int PLACE_ARCHIVE = 0;
  static constexpr int PLACE_DIRECTORY = 1;

  CString FoldersList;
  int Place = PLACE_ARCHIVE;
  CString CataloguesDirectory;
  BOOL DisableMonitoring = FALSE;
  int Priority = PRIORITY_MEDIUM;

  // The directory edit and its "..." button are usable for a chosen directory only.
  bool DirectoryEnabled() const { return Place == PLACE_DIRECTORY; }

  // A null record changes nothing.
  void LoadFromConfig(const CIndexingConfig* config);
  void SaveToConfig(CIndexingConfig* config) const;
};

// A path confirmed in a file chooser: a network mount's path gets its network name,
// a name without extension that names no existing file gets the default one (".xml",
// ".log").
CString FinishChosenFile(const CString& path, const char* defaultExtension);

}  // namespace mistlake
