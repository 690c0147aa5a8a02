// The rebuild dialog: asks, runs the rebuild on its own thread, shows its progress.
#include "applet/ui/FormRebuild.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "applet/AppletIds.h"
#include "applet/ui/DialogUnits.h"
#include "applet/ui/Toolkit.h"
#include "applet/ui/WxText.h"

namespace mistlake::ui {

namespace {

const DialogItem kLayout[] = {
    {wxID_ANY, ControlKind::Label, "Are you sure that you want to rebuild all catalogues ?", 7, 7, 206, 8},
    {IDC_REBUILD_STATUS, ControlKind::CentredText, "", 7, 36, 206, 8},
    {IDC_REBUILD_YES, ControlKind::DefaultButton, "&Yes", 52, 52, 50, 14},
    {IDC_REBUILD_NO, ControlKind::Button, "&No", 118, 52, 50, 14},
};

}  // namespace

UI_Form_Rebuild::UI_Form_Rebuild(const CIndexingConfig* config, wxWindow* parent)
    : wxDialog(parent, IDD_REBUILD, "Rebuild Catalogues"), m_config(config), m_timer(this, REBUILD_TIMER_ID) {
  SetClientSize(DialogSize(this, 220, 73));
  const wxRect bar = DialogRect(this, 7, 21, 206, 10);
  m_progress = new wxGauge(this, IDC_PROGRESS, 100, bar.GetPosition(), bar.GetSize());
  CreateControls(this, kLayout);
  SetEscapeId(IDC_REBUILD_NO);
  Bind(wxEVT_BUTTON, &UI_Form_Rebuild::OnYes, this, IDC_REBUILD_YES);
  Bind(wxEVT_BUTTON, &UI_Form_Rebuild::OnNo, this, IDC_REBUILD_NO);
  Bind(wxEVT_TIMER, &UI_Form_Rebuild::OnTimer, this);
  Bind(wxEVT_CLOSE_WINDOW, &UI_Form_Rebuild::OnClose, this);
  CentreOnParent();
}

UI_Form_Rebuild::~UI_Form_Rebuild() {
  m_timer.Stop();
  // The rebuild uses this dialog until it returns.
  if (m_worker.joinable()) m_worker.join();
}

void UI_Form_Rebuild::OnYes(wxCommandEvent&) {
  if (m_worker.joinable()) return;
  FindWindow(IDC_REBUILD_YES)->Disable();
  FindWindow(IDC_REBUILD_NO)->Disable();
  m_worker = std::thread([this] {
    if (m_config != nullptr) {
      CRebuildCatalogues rebuild(*m_config, *this, &m_cancel);
      m_failure = rebuild.RebuildCatalogues();
      m_cancelled = rebuild.WasCancelled();
    }
    m_done = 1;
  });
  m_timer.Start(REBUILD_TIMER_MS);
}

void UI_Form_Rebuild::OnNo(wxCommandEvent&) {
  if (!IsRunning()) {
    EndModal(wxID_CANCEL);
  } else if (m_cancellable) {
    // While the service is being stopped, No ends the wait; nothing is deleted then.
    m_cancel = true;
    FindWindow(IDC_REBUILD_NO)->Disable();
  }
}

void UI_Form_Rebuild::OnTimer(wxTimerEvent& event) {
  if (m_done == 1) {
    m_timer.Stop();
    if (m_worker.joinable()) m_worker.join();
    // A cancel is what the user chose, not a fault.
    if (!m_failure.IsEmpty())
      ShowMessageBox(this, m_failure, m_cancelled ? MessageIcon::Information : MessageIcon::Error, false);
    EndModal(wxID_OK);
  }
  event.Skip();
}

void UI_Form_Rebuild::OnClose(wxCloseEvent& event) {
  // Closing while the rebuild runs would free what it still uses.
  if (IsRunning() && event.CanVeto()) {
    if (m_cancellable) m_cancel = true;  // the close box ends the wait for the stop, as No does
    event.Veto();
    return;
  }
  event.Skip();
}

void UI_Form_Rebuild::SetRange(int lower, int upper) {
  CallAfter([this, lower, upper] { m_progress->SetRange(upper - lower > 0 ? upper - lower : 1); });
}

void UI_Form_Rebuild::SetPos(int position) {
  CallAfter([this, position] { m_progress->SetValue(position); });
}

void UI_Form_Rebuild::SetStep(int step) {
  CallAfter([this, step] { m_step = step; });
}

void UI_Form_Rebuild::StepIt() {
  CallAfter([this] {
    const int next = m_progress->GetValue() + m_step;
    m_progress->SetValue(next <= m_progress->GetRange() ? next : m_progress->GetRange());
  });
}

void UI_Form_Rebuild::AllowCancel(bool allow) {
  m_cancellable = allow;
  CallAfter([this, allow] {
    wxWindow* no = FindWindow(IDC_REBUILD_NO);
    no->Enable(allow && !m_cancel);
    // Yes, disabled, still holds the focus and would take no key: No takes it, so that
    // Escape ends the wait as No does.
    if (no->IsEnabled()) no->SetFocus();
  });
}

void UI_Form_Rebuild::SetStatusText(const CString& text) {
  // A catalogue's name, as it stands: an '&' in it marks no letter.
  const wxString label = Shown(ToWx(text));
  CallAfter([this, label] {
    if (auto* status = dynamic_cast<wxControl*>(FindWindow(IDC_REBUILD_STATUS))) status->SetLabelText(label);
  });
}

}  // namespace mistlake::ui
