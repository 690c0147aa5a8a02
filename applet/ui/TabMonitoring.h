// The Monitoring page: folders-list file, catalogue place, monitoring switch, priority.
#pragma once

#include <wx/panel.h>

#include "applet/MonitoringSettings.h"
#include "common/IndexingConfig.h"

namespace mistlake::ui {

class UI_Tab_Monitoring : public wxPanel {
 public:
  explicit UI_Tab_Monitoring(wxWindow* parent);

  void LoadFromConfig(const CIndexingConfig* config);
  void SaveToConfig(CIndexingConfig* config);

  // The page's values as the controls hold them.
  MonitoringSettings ReadControls() const;

 private:
  void ShowSettings(const MonitoringSettings& settings);
  void OnPlaceChanged(wxCommandEvent& event);
  void OnBrowseFoldersList(wxCommandEvent& event);
  void OnBrowseCatalogues(wxCommandEvent& event);
  CString ChooseFoldersListFile();
  CString BrowseForFolder();
  void EnableDirectory(bool enable);
};

}  // namespace mistlake::ui
