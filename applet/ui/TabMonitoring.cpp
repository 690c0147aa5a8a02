// The Monitoring page: folders-list file, catalogue place, monitoring switch, priority.
#include "applet/ui/TabMonitoring.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "applet/AppletIds.h"
#include "applet/ui/DialogUnits.h"
#include "applet/ui/PathField.h"
#include "applet/ui/WxText.h"

namespace mistlake::ui {

namespace {

// Each row gives a control's id, kind and label, then its left, top, width and height in dialog
// units; the '&' in a label marks its keyboard mnemonic.
const DialogItem kLayout[] = {
    {wxID_ANY, ControlKind::Group, "Paths", 5, 4, 290, 38},
    {wxID_ANY, ControlKind::Label, "&Folders list (Pellavox Folders.xml)", 12, 14, 200, 8},
    {IDC_FOLDERS_LIST, ControlKind::Edit, "", 12, 24, 230, 13},
    {IDC_BROWSE_FOLDERS_LIST, ControlKind::Button, "Ch&oose...", 246, 24, 42, 13},
    {wxID_ANY, ControlKind::Group, "Catalogues place", 5, 46, 290, 68},
    {IDC_PLACE_ARCHIVE, ControlKind::FirstRadio, "In the Archive director&y of each folder", 12, 57, 250, 10},
    {IDC_PLACE_DIRECTORY, ControlKind::Radio, "In the follo&wing directory :", 12, 70, 250, 10},
    {IDC_CATALOGUES, ControlKind::Edit, "", 12, 82, 230, 13},
    {IDC_BROWSE_CATALOGUES, ControlKind::Button, "C&hoose...", 246, 82, 42, 13},
    {IDC_DISABLE_MONITORING, ControlKind::Check, "Disable mo&nitoring files (only for files shared by SAMBA)", 12, 99,
     276, 10},
    {wxID_ANY, ControlKind::Group, "Priority", 5, 118, 290, 28},
    {IDC_PRIORITY_LOW, ControlKind::FirstRadio, "&Low", 12, 130, 60, 10},
    {IDC_PRIORITY_MEDIUM, ControlKind::Radio, "Med&ium", 80, 130, 60, 10},
    {IDC_PRIORITY_HIGH, ControlKind::Radio, "Hi&gh", 148, 130, 60, 10},
};

// The index of a button here is the priority value itself (0 low, 1 medium, 2 high): ReadControls
// stores the index and ShowSettings looks the button up by the value.
const int kPriorityIds[] = {IDC_PRIORITY_LOW, IDC_PRIORITY_MEDIUM, IDC_PRIORITY_HIGH};

// Null when no child has that id or it is of another kind; callers use the result at once, so
// every id asked for must be in kLayout with a matching kind.
template <typename T>
T* Control(const wxWindow* page, int id) {
  return dynamic_cast<T*>(page->FindWindow(id));
}

// Read through GetPathField so that a replacement sign shown for a byte that is not UTF-8 gives
// that byte back in the saved path.
CString TextOf(const wxTextCtrl* edit) { return GetPathField(edit); }

}  // namespace

UI_Tab_Monitoring::UI_Tab_Monitoring(wxWindow* parent) : wxPanel(parent, IDD_MONITORING) {
  CreateControls(this, kLayout);
  // Said to a screen reader too: GTK reads a button's tooltip as its description.
  FindWindow(IDC_BROWSE_FOLDERS_LIST)->SetToolTip("Choose the folders-list file");
  FindWindow(IDC_BROWSE_CATALOGUES)->SetToolTip("Choose the directory of the catalogues");
  Bind(wxEVT_RADIOBUTTON, &UI_Tab_Monitoring::OnPlaceChanged, this, IDC_PLACE_ARCHIVE);
  Bind(wxEVT_RADIOBUTTON, &UI_Tab_Monitoring::OnPlaceChanged, this, IDC_PLACE_DIRECTORY);
  Bind(wxEVT_BUTTON, &UI_Tab_Monitoring::OnBrowseFoldersList, this, IDC_BROWSE_FOLDERS_LIST);
  Bind(wxEVT_BUTTON, &UI_Tab_Monitoring::OnBrowseCatalogues, this, IDC_BROWSE_CATALOGUES);
  // Shows the default settings at once, so that each radio set has a checked button and the
  // catalogue field's enabled state fits it before any configuration is loaded.
  ShowSettings(MonitoringSettings());
}

MonitoringSettings UI_Tab_Monitoring::ReadControls() const {
  MonitoringSettings s;
  s.FoldersList = TextOf(Control<wxTextCtrl>(this, IDC_FOLDERS_LIST));
  // Only a checked directory button gives PLACE_DIRECTORY; every other state is saved as the
  // archive place.
  s.Place = Control<wxRadioButton>(this, IDC_PLACE_DIRECTORY)->GetValue() ? MonitoringSettings::PLACE_DIRECTORY
                                                                          : MonitoringSettings::PLACE_ARCHIVE;
  s.CataloguesDirectory = TextOf(Control<wxTextCtrl>(this, IDC_CATALOGUES));
  s.DisableMonitoring = Control<wxCheckBox>(this, IDC_DISABLE_MONITORING)->GetValue() ? TRUE : FALSE;
  // Medium stays when no priority button is checked; otherwise the index of the checked one wins,
  // e.g. High checked gives i = 2.
  s.Priority = PRIORITY_MEDIUM;
  for (int i = 0; i < 3; ++i) {
    if (Control<wxRadioButton>(this, kPriorityIds[i])->GetValue()) s.Priority = i;
  }
  return s;
}

void UI_Tab_Monitoring::ShowSettings(const MonitoringSettings& s) {
  SetPathField(Control<wxTextCtrl>(this, IDC_FOLDERS_LIST), s.FoldersList);
  SetPathField(Control<wxTextCtrl>(this, IDC_CATALOGUES), s.CataloguesDirectory);
  Control<wxCheckBox>(this, IDC_DISABLE_MONITORING)->SetValue(s.DisableMonitoring != FALSE);
  Control<wxRadioButton>(this, s.DirectoryEnabled() ? IDC_PLACE_DIRECTORY : IDC_PLACE_ARCHIVE)->SetValue(true);
  // A stored priority outside 0..2, such as 5 or -1, is shown as medium, which keeps the index
  // into kPriorityIds in range.
  const int priority = (s.Priority >= 0 && s.Priority <= 2) ? s.Priority : PRIORITY_MEDIUM;
  Control<wxRadioButton>(this, kPriorityIds[priority])->SetValue(true);
  // The catalogue directory field and its button are usable only while the directory place is
  // chosen.
  EnableDirectory(s.DirectoryEnabled());
}

void UI_Tab_Monitoring::EnableDirectory(bool enable) {
  Control<wxTextCtrl>(this, IDC_CATALOGUES)->Enable(enable);
  Control<wxButton>(this, IDC_BROWSE_CATALOGUES)->Enable(enable);
}

void UI_Tab_Monitoring::LoadFromConfig(const CIndexingConfig* config) {
  if (config == nullptr) return;
  MonitoringSettings s;
  s.LoadFromConfig(config);
  ShowSettings(s);
}

void UI_Tab_Monitoring::SaveToConfig(CIndexingConfig* config) { ReadControls().SaveToConfig(config); }

// Both place buttons land here; reading the controls, not the event, gives the same answer
// whichever one fired.
void UI_Tab_Monitoring::OnPlaceChanged(wxCommandEvent&) { EnableDirectory(ReadControls().DirectoryEnabled()); }

void UI_Tab_Monitoring::OnBrowseFoldersList(wxCommandEvent&) {
  const CString path = ChooseFoldersListFile();
  // An empty path means the chooser was cancelled and the field is left as it was; otherwise the
  // change is sent as an event, as typing would.
  if (!path.IsEmpty()) SetPathField(Control<wxTextCtrl>(this, IDC_FOLDERS_LIST), path, true);
}

void UI_Tab_Monitoring::OnBrowseCatalogues(wxCommandEvent&) {
  const CString path = BrowseForFolder();
  if (!path.IsEmpty()) SetPathField(Control<wxTextCtrl>(this, IDC_CATALOGUES), path, true);
}

CString UI_Tab_Monitoring::ChooseFoldersListFile() {
  wxFileDialog dialog(this, wxFileSelectorPromptStr, wxEmptyString, "Pellavox Folders",
                      "Pella Vox Folder (*.xml)|*.xml", wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return "";
  return FinishChosenFile(FromWx(dialog.GetPath()), ".xml");
}

CString UI_Tab_Monitoring::BrowseForFolder() {
  // Only an existing directory can be chosen; cancelling returns an empty string, which the caller
  // takes as no choice.
  wxDirDialog dialog(this, wxEmptyString, wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return "";
  return FromWx(dialog.GetPath());
}

}  // namespace mistlake::ui
