// The applet's configuration dialog: service fields and buttons, the two pages, Save and Close.
#include "applet/ui/DemoDlg.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <iterator>

#include "applet/AppletIds.h"
#include "applet/AppletImages.h"
#include "applet/ui/DialogUnits.h"
#include "applet/ui/FormRebuild.h"
#include "applet/ui/TabLog.h"
#include "applet/ui/TabMonitoring.h"
#include "applet/ui/Toolkit.h"
#include "applet/ui/WxText.h"

namespace mistlake::ui {

void MoveFocusOnFrom(wxWindow* control) {
  // A disabled control keeps the keyboard focus on GTK but gets no keys, so Escape
  // would no longer reach the dialog: the focus goes to the next control that takes it.
  const wxWindowList& siblings = control->GetParent()->GetChildren();
  auto at = siblings.Find(control);
  for (size_t n = 1; at != nullptr && n < siblings.size(); ++n) {
    at = at->GetNext() != nullptr ? at->GetNext() : siblings.GetFirst();
    wxWindow* next = at->GetData();
    if (next->IsEnabled() && next->IsShown() && next->CanAcceptFocus() && !next->IsTopLevel()) {
      next->SetFocus();
      return;
    }
  }
  control->GetParent()->SetFocus();
}

namespace {

const DialogItem kLayout[] = {
    {wxID_ANY, ControlKind::Group, "Service informations", 7, 5, 306, 64},
    {wxID_ANY, ControlKind::Label, "File:", 14, 18, 34, 8},
    {IDC_FILE, ControlKind::PathText, "", 50, 18, 200, 8},
    {wxID_ANY, ControlKind::Label, "Version", 14, 32, 34, 8},
    {IDC_VERSION, ControlKind::Text, "", 50, 32, 140, 8},
    {wxID_ANY, ControlKind::Label, "Status:", 14, 46, 34, 8},
    {IDC_STATUS, ControlKind::Text, "", 50, 46, 100, 8},
    {IDC_START, ControlKind::Button, "&Start", 256, 15, 50, 14},
    {IDC_STOP, ControlKind::Button, "S&top", 256, 32, 50, 14},
    {IDC_RESTART, ControlKind::Button, "&Restart", 256, 49, 50, 14},
    {IDC_REFRESH, ControlKind::Button, "R&efresh", 200, 49, 50, 14},
    {IDC_REBUILD, ControlKind::Button, "Re&build Catalogues", 7, 268, 84, 14},
    {IDC_SAVE, ControlKind::DefaultButton, "S&ave", 200, 268, 50, 14},
    {IDC_CLOSE, ControlKind::Button, "&Close", 263, 268, 50, 14},
};

// The dialog as the applet hands it to the Control Panel.
class ModalConfigDialog : public CAppletDialog {
 public:
  int DoModal() override {
    CDemoDlg dialog(nullptr);
    return dialog.ShowModal();
  }
};

std::unique_ptr<CAppletDialog> CreateConfigDialog() {
  if (!EnsureToolkit()) return nullptr;
  return std::make_unique<ModalConfigDialog>();
}

}  // namespace

const CRuntimeDialogClass CDemoDlg::RuntimeClass{"CDemoDlg", &CreateConfigDialog};

CDemoDlg::CTabApplet::CTabApplet(wxWindow* parent, const wxRect& rect)
    : wxNotebook(parent, IDC_TAB, rect.GetPosition(), rect.GetSize()) {
  m_monitoring = new UI_Tab_Monitoring(this);
  m_activity = new UI_Tab_Log(this);
  AddPage(m_monitoring, wxStripMenuCodes(kPageTexts[0]));
  AddPage(m_activity, wxStripMenuCodes(kPageTexts[1]));
  ShowTabLetters();
}

namespace {

// The label of a notebook's tab: wxWidgets sets it in a box, beside a room for a picture.
GtkLabel* TabLabel(GtkWidget* tab) {
  if (tab == nullptr || GTK_IS_LABEL(tab)) return tab == nullptr ? nullptr : GTK_LABEL(tab);
  if (!GTK_IS_CONTAINER(tab)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(tab));
  GtkLabel* label = nullptr;
  for (GList* c = children; c != nullptr && label == nullptr; c = c->next) label = TabLabel(GTK_WIDGET(c->data));
  g_list_free(children);
  return label;
}

}  // namespace

void CDemoDlg::CTabApplet::ShowTabLetters() {
  // wxWidgets takes the '&' out of a page's text on GTK, so the tab would show no letter:
  // the toolkit's label gets the text with its letter marked as GTK marks it ('_'). The
  // dialog still answers Alt and the letter itself (OnMnemonic).
  for (size_t page = 0; page < GetPageCount() && page < std::size(kPageTexts); ++page) {
    GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(GetHandle()), GetPage(page)->GetHandle());
    GtkLabel* label = TabLabel(tab);
    if (label == nullptr) continue;
    wxString marked;
    for (const char* c = kPageTexts[page]; *c != '\0'; ++c) {
      if (*c == '_') {
        marked += "__";
      } else if (*c == '&' && c[1] == '&') {
        marked += '&';
        ++c;
      } else {
        marked += *c == '&' ? '_' : *c;
      }
    }
    gtk_label_set_text_with_mnemonic(label, marked.utf8_str());
  }
}

CDemoDlg::CDemoDlg(wxWindow* parent)
    : wxDialog(parent, IDD_CONFIGURATION, "PX Indexing Service Configuration:"), m_logic(*this) {
  SetIcon(wxIcon(images::kAppletIcon32));
  FitFontToScreen(this, 320, 288);
  SetClientSize(DialogSize(this, 320, 288));
  // A fixed layout: with its size fixed the window manager offers no maximising.
  SetSizeHints(GetSize(), GetSize());
  CreateControls(this, kLayout);
  m_tab = new CTabApplet(this, DialogRect(this, 7, 75, 306, 187));
  m_tab->SetSelection(1);  // the dialog opens on the Activity page

  SetEscapeId(IDC_CLOSE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.Refresh(); }, IDC_REFRESH);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.OnStart(); }, IDC_START);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.OnStop(); }, IDC_STOP);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.OnRestart(); }, IDC_RESTART);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.OnSave(); }, IDC_SAVE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.OnRebuild(); }, IDC_REBUILD);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); }, IDC_CLOSE);
  m_tab->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CDemoDlg::OnTabChange, this);
  // Ctrl+PgUp and Ctrl+PgDn switch pages wherever the focus is: the trees would take them.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_CONTROL && (key == WXK_PAGEUP || key == WXK_PAGEDOWN)) {
      m_tab->AdvanceSelection(key == WXK_PAGEDOWN);
      return;
    }
    if (event.GetModifiers() == wxMOD_ALT && OnMnemonic(event.GetUnicodeKey())) return;
    event.Skip();
  });

  m_logic.OnInitDialog();
  CentreOnScreen();
  // Told once the dialog shows, over it.
  CallAfter([this] { m_logic.TellUnreadSettings(); });
}

namespace {

// The letter a label marks with '&' (as lower case); 0 when it marks none.
wxChar MnemonicOf(const wxString& label) {
  wxString shown;  // the index counts in the text without its '&' signs
  const int at = wxControl::FindAccelIndex(label, &shown);
  return at == wxNOT_FOUND ? 0 : static_cast<wxChar>(wxTolower(shown[static_cast<size_t>(at)]));
}

}  // namespace

bool CDemoDlg::OnMnemonic(wxChar key) {
  // Buttons, radio buttons and check boxes answer their letters themselves; the tabs and
  // the labels in front of the fields are answered here: GTK gives a label's letter to no
  // field of ours, and shows the tabs' texts as they are.
  if (key == 0) return false;
  const wxChar letter = static_cast<wxChar>(wxTolower(key));
  for (size_t page = 0; page < m_tab->GetPageCount(); ++page) {
    if (MnemonicOf(CTabApplet::kPageTexts[page]) == letter) {
      m_tab->SetSelection(page);
      return true;
    }
  }
  wxWindow* page = m_tab->GetCurrentPage();
  if (page == nullptr) return false;
  for (wxWindow* child : page->GetChildren()) {
    auto* label = dynamic_cast<wxStaticText*>(child);
    if (label != nullptr && label->IsShownOnScreen() && MnemonicOf(label->GetLabel()) == letter) {
      MoveFocusOnFrom(label);  // the field that follows it
      return true;
    }
  }
  return false;
}

void CDemoDlg::OnTabChange(wxBookCtrlEvent& event) {
  if (wxWindow* page = m_tab->GetCurrentPage()) {
    page->SetFocus();
    // GTK selects a text wholly when it takes the focus: entering the page selects nothing.
    CallAfter([] {
      if (auto* text = dynamic_cast<wxTextCtrl*>(FindFocus())) text->SetInsertionPointEnd();
    });
  }
  event.Skip();
}

void CDemoDlg::SetControlText(int id, const CString& text) {
  // A path or a state, as it stands: an '&' in it marks no letter.
  if (auto* control = dynamic_cast<wxControl*>(FindWindow(id))) control->SetLabelText(Shown(ToWx(text)));
}

void CDemoDlg::EnableControl(int id, bool enable) {
  wxWindow* control = FindWindow(id);
  if (control == nullptr) return;
  const bool hadFocus = FindFocus() == control;
  control->Enable(enable);
  if (hadFocus && !enable) MoveFocusOnFrom(control);
}

void CDemoDlg::ShowMessage(const CString& text, MessageIcon icon) { ShowMessageBox(this, text, icon, false); }

bool CDemoDlg::AskYesNo(const CString& text) { return ShowMessageBox(this, text, MessageIcon::Question, true); }

void CDemoDlg::SetWaitCursor(bool wait) {
  if (wait) {
    wxBeginBusyCursor();
  } else if (wxIsBusy()) {
    wxEndBusyCursor();
  }
}

void CDemoDlg::LoadMonitoringPage(const CIndexingConfig& config) { m_tab->Monitoring()->LoadFromConfig(&config); }

void CDemoDlg::SaveMonitoringPage(CIndexingConfig& config) { m_tab->Monitoring()->SaveToConfig(&config); }

void CDemoDlg::LoadActivityPage(const CIndexingConfig& config) { m_tab->Activity()->LoadFromConfig(&config); }

void CDemoDlg::SaveActivityPage(CIndexingConfig& config) { m_tab->Activity()->SaveToConfig(&config); }

void CDemoDlg::RefreshActivityPage() { m_tab->Activity()->RefreshLog(); }

void CDemoDlg::ShowRebuildDialog(const CIndexingConfig& config) {
  UI_Form_Rebuild rebuild(&config, this);
  rebuild.ShowModal();
}

}  // namespace mistlake::ui
