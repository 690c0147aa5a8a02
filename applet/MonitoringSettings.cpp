// The Monitoring page's values and their exchange with the configuration record.
#include "applet/MonitoringSettings.h"

#include <filesystem>
#include <system_error>

#include "common/Tool_FileSystem.h"

namespace mistlake {

void MonitoringSettings::LoadFromConfig(const CIndexingConfig* config) {
  if (config == nullptr) return;
  FoldersList = config->PathFoldersList;
  Priority = config->Priority;
  DisableMonitoring = config->DisableMonitoring;
  if (config->UsesArchiveCatalogues()) {
    Place = PLACE_ARCHIVE;
    CataloguesDirectory.Empty();
  } else {
    Place = PLACE_DIRECTORY;
    CataloguesDirectory = config->PathCatalogues;
  }
}

void MonitoringSettings::SaveToConfig(CIndexingConfig* config) const {
  if (config == nullptr) return;
  config->PathFoldersList = FoldersList;
  config->DisableMonitoring = DisableMonitoring;
  if (Place == PLACE_DIRECTORY) {
    config->PathCatalogues = CataloguesDirectory;  // as typed; the reader adds the separator
  } else {
    config->SetArchiveCatalogues();
  }
  config->Priority = Priority;
}

CString FinishChosenFile(const CString& path, const char* defaultExtension) {
  if (path.IsEmpty()) return path;
  CTool_FileSystem tool;
  CString result = tool.GetUNCPath(path);
  // A typed name without extension gets the default one; a file chosen as it exists
  // is kept, whatever its name.
  std::error_code ec;
  if (tool.GetExtension(result).IsEmpty() && !std::filesystem::is_regular_file(path.str(), ec)) {
    result += defaultExtension;
  }
  return result;
}

}  // namespace mistlake
