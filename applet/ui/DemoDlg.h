// The applet's configuration dialog: service fields and buttons, the two pages, Save and Close.
#pragma once

#include <wx/dialog.h>
#include <wx/notebook.h>

#include "applet/ConfigDialogLogic.h"
#include "applet/ControlPanelApp.h"

namespace mistlake::ui {

class UI_Tab_Monitoring;

// Gives the keyboard focus, held by a control just disabled, to the next one that takes it.
void MoveFocusOnFrom(wxWindow* control);
class UI_Tab_Log;

class CDemoDlg : public wxDialog, private IConfigDialogView {
 public:
  // What the applet creates when it is opened.
  static const CRuntimeDialogClass RuntimeClass;

  explicit CDemoDlg(wxWindow* parent);

  // The tab control with its two pages: Monitoring first, Activity second.
  class CTabApplet : public wxNotebook {
   public:
    CTabApplet(wxWindow* parent, const wxRect& rect);
    // The pages' texts with the letters that choose them (Alt and the letter).
    static constexpr const char* kPageTexts[] = {"&Monitoring", "Acti&vity"};

    UI_Tab_Monitoring* Monitoring() const { return m_monitoring; }
    UI_Tab_Log* Activity() const { return m_activity; }

   private:
    // Each tab shows the letter of its text, underlined while Alt is held.
    void ShowTabLetters();

    UI_Tab_Monitoring* m_monitoring;
    UI_Tab_Log* m_activity;
  };

 private:
  void OnTabChange(wxBookCtrlEvent& event);
  // Alt and a letter that chooses a page or the field after a label; false when none does.
  bool OnMnemonic(wxChar key);

  // The dialog's window, as its logic drives it.
  void SetControlText(int id, const CString& text) override;
  void EnableControl(int id, bool enable) override;
  void ShowMessage(const CString& text, MessageIcon icon) override;
  bool AskYesNo(const CString& text) override;
  void SetWaitCursor(bool wait) override;
  void LoadMonitoringPage(const CIndexingConfig& config) override;
  void SaveMonitoringPage(CIndexingConfig& config) override;
  void LoadActivityPage(const CIndexingConfig& config) override;
  void SaveActivityPage(CIndexingConfig& config) override;
  void RefreshActivityPage() override;
  void ShowRebuildDialog(const CIndexingConfig& config) override;

  CConfigDialogLogic m_logic;
  CTabApplet* m_tab = nullptr;
};

}  // namespace mistlake::ui
