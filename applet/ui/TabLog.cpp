// The Activity page: follows the service's activity log in two trees.
#include "applet/ui/TabLog.h"

#include <string>
#include <utility>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include "applet/AppletIds.h"
#include "applet/AppletImages.h"
#include "applet/MonitoringSettings.h"
#include "applet/ui/DialogUnits.h"
#include "applet/ui/PathField.h"
#include "applet/ui/WxText.h"
#include "platform/encoding.h"

namespace mistlake::ui {

namespace {

const DialogItem kLayout[] = {
    {wxID_ANY, ControlKind::Label, "Warning and error", 5, 86, 150, 8},
    {wxID_ANY, ControlKind::Label, "Activity file &pah:", 5, 143, 62, 8},
    {IDC_LOG_PATH, ControlKind::Edit, "", 68, 141, 176, 13},
    {IDC_BROWSE_LOG, ControlKind::Button, "Ch&oose...", 248, 141, 42, 13},
};

// A plain line round each tree: GTK draws no sunken border round the toolkit's own tree.
constexpr long kTreeStyle = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SIMPLE;

wxTreeItemId ItemId(ILogTree::Item item) { return wxTreeItemId(reinterpret_cast<void*>(item)); }

// A log line holding bytes that are not UTF-8: the tree shows one replacement sign for
// each (drawn as it comes, such a byte would be three signs and a warning from pango at
// every redraw), and the line's bytes are kept here for the reader.
class RawLine : public wxTreeItemData {
 public:
  explicit RawLine(CString text) : text_(std::move(text)) {}
  const CString& Text() const { return text_; }
  void SetText(const CString& text) { text_ = text; }

 private:
  CString text_;
};

// The text as the tree shows it; false when it needed no replacement.
bool Displayable(const CString& text, wxString& shown) {
  std::wstring wide = platform::AnsiToWide(text.str());
  bool replaced = false;
  for (wchar_t& c : wide) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
      c = 0xFFFD;
      replaced = true;
    }
  }
  shown = wxString(wide);
  return replaced;
}

}  // namespace

UI_Tab_Log::CTreeLogCtrl::CTreeLogCtrl(wxWindow* parent, int id, const wxRect& rect)
    : wxTreeCtrl(parent, id, rect.GetPosition(), rect.GetSize(), kTreeStyle), m_images(16, 16, true, 2) {
  m_images.Add(wxBitmap(images::kTreeLine));
  m_images.Add(wxBitmap(images::kTreeError));
  SetImageList(&m_images);
  AddRoot(wxEmptyString);
  for (wxEventType type :
       {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
        wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE}) {
    Bind(type, &CTreeLogCtrl::OnScrolled, this);
  }
  Bind(wxEVT_MOUSEWHEEL, &CTreeLogCtrl::OnScrolled, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &CTreeLogCtrl::OnSelectionChanged, this);
}

void UI_Tab_Log::CTreeLogCtrl::OnSelectionChanged(wxTreeEvent& event) {
  event.Skip();
  if (m_changing) return;
  // A line chosen (by mouse or key) holds the page still only when choosing it scrolled
  // the tree away from its end (Home, Page Up): a click on a line in view reads it and
  // new lines still come. End, or a key that reaches the newest line, follows again.
  CallAfter(&CTreeLogCtrl::UpdateFollowing);
}

void UI_Tab_Log::CTreeLogCtrl::OnScrolled(wxEvent& event) {
  event.Skip();  // let the tree scroll first, then see where it stands
  // Only the user's scrolling may pause the page: a turn of the wheel, or the scroll bar
  // with a mouse button held. The toolkit also scrolls the tree by itself during its
  // first layout, which would otherwise read as the user scrolling away from the end.
  if (event.GetEventType() == wxEVT_MOUSEWHEEL || wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY)) {
    CallAfter(&CTreeLogCtrl::UpdateFollowing);
  }
}

void UI_Tab_Log::CTreeLogCtrl::UpdateFollowing() {
  // Scrolled to the end shows the last line whole, which may leave the position one
  // unit short of the limit.
  const int limit = GetScrollRange(wxVERTICAL) - GetScrollThumb(wxVERTICAL);
  m_follow = GetScrollPos(wxVERTICAL) >= limit - 1;
}

void UI_Tab_Log::CTreeLogCtrl::DeleteAllItems() {
  m_toSelect = NoItem;
  m_changing = true;
  DeleteChildren(GetRootItem());
  m_changing = false;
}

ILogTree::Item UI_Tab_Log::CTreeLogCtrl::InsertItem(const CString& text, int image, Item parent) {
  const wxTreeItemId under = parent == NoItem ? GetRootItem() : ItemId(parent);
  wxString shown;
  RawLine* raw = Displayable(text, shown) ? new RawLine(text) : nullptr;
  const wxTreeItemId item = AppendItem(under, shown, image, image, raw);
  return reinterpret_cast<Item>(item.GetID());
}

CString UI_Tab_Log::CTreeLogCtrl::GetItemText(Item item) const {
  if (auto* raw = dynamic_cast<RawLine*>(GetItemData(ItemId(item)))) return raw->Text();
  return FromWx(wxTreeCtrl::GetItemText(ItemId(item)));
}

void UI_Tab_Log::CTreeLogCtrl::SetItemText(Item item, const CString& text) {
  wxString shown;
  const bool replaced = Displayable(text, shown);
  // The item's data, once given, stays with it (the tree owns it): it takes the new text.
  if (auto* raw = dynamic_cast<RawLine*>(GetItemData(ItemId(item)))) {
    raw->SetText(text);
  } else if (replaced) {
    SetItemData(ItemId(item), new RawLine(text));
  }
  wxTreeCtrl::SetItemText(ItemId(item), shown);
}

void UI_Tab_Log::CTreeLogCtrl::SelectItem(Item item) { m_toSelect = item; }

void UI_Tab_Log::CTreeLogCtrl::ShowSelection() {
  if (m_toSelect == NoItem) return;
  const wxTreeItemId item = ItemId(m_toSelect);
  m_toSelect = NoItem;
  m_changing = true;
  wxTreeCtrl::SelectItem(item);
  EnsureVisible(item);
  m_changing = false;
}

UI_Tab_Log::UI_Tab_Log(wxWindow* parent) : wxPanel(parent, IDD_ACTIVITY), m_timer(this, ACTIVITY_TIMER_ID) {
  m_activityTree = new CTreeLogCtrl(this, IDC_ACTIVITY_TREE, DialogRect(this, 5, 4, 290, 79));
  m_errorTree = new CTreeLogCtrl(this, IDC_ERROR_TREE, DialogRect(this, 5, 96, 290, 42));
  CreateControls(this, kLayout);
  FindWindow(IDC_BROWSE_LOG)->SetToolTip("Choose the activity file");
  m_reader = std::make_unique<CActivityLogReader>(*m_activityTree, *m_errorTree);

  Bind(wxEVT_TIMER, &UI_Tab_Log::OnTimer, this);
  Bind(wxEVT_TREE_ITEM_EXPANDING, &UI_Tab_Log::OnItemExpanding, this);
  Bind(wxEVT_BUTTON, &UI_Tab_Log::OnBrowseLogFile, this, IDC_BROWSE_LOG);
  m_timer.Start(ACTIVITY_TIMER_MS);
}

UI_Tab_Log::~UI_Tab_Log() { m_timer.Stop(); }

void UI_Tab_Log::ReadActivityLog(const CString& path) {
  // Thawing redraws the trees whole, which costs much with very long lines: a log that
  // did not change is not read at all.
  if (m_reader->IsUnchanged(path)) return;
  {
    // A first read may add tens of thousands of lines: the trees are drawn once, after it.
    wxWindowUpdateLocker activityLock(m_activityTree);
    wxWindowUpdateLocker errorLock(m_errorTree);
    m_reader->ReadActivityLog(path);
  }
  m_activityTree->ShowSelection();
  m_errorTree->ShowSelection();
}

void UI_Tab_Log::LoadFromConfig(const CIndexingConfig* config) {
  if (config == nullptr) return;
  m_logPath = config->PathLogs;
  SetPathField(dynamic_cast<wxTextCtrl*>(FindWindow(IDC_LOG_PATH)), m_logPath);
  if (!m_logPath.IsEmpty()) RefreshLog();
}

void UI_Tab_Log::SaveToConfig(CIndexingConfig* config) {
  if (config == nullptr) return;
  config->PathLogs = GetPathField(dynamic_cast<wxTextCtrl*>(FindWindow(IDC_LOG_PATH)));
  m_logPath = config->PathLogs;
}

void UI_Tab_Log::RefreshLog() {
  if (m_logPath.IsEmpty()) return;
  m_activityTree->SetFollowing(true);
  m_errorTree->SetFollowing(true);
  ReadActivityLog(m_logPath);
  m_reader->SelectLastItems();
  m_activityTree->ShowSelection();
  m_errorTree->ShowSelection();
}

void UI_Tab_Log::OnTimer(wxTimerEvent& event) {
  if (m_activityTree->IsFollowing() && m_errorTree->IsFollowing() && !m_logPath.IsEmpty()) {
    ReadActivityLog(m_logPath);
  }
  event.Skip();
}

void UI_Tab_Log::OnItemExpanding(wxTreeEvent& event) {
  if (event.GetEventObject() == m_activityTree) m_activityTree->SetFollowing(false);
  if (event.GetEventObject() == m_errorTree) m_errorTree->SetFollowing(false);
  event.Skip();
}

void UI_Tab_Log::OnBrowseLogFile(wxCommandEvent&) {
  const CString path = ChooseLogFile();
  if (!path.IsEmpty()) SetPathField(dynamic_cast<wxTextCtrl*>(FindWindow(IDC_LOG_PATH)), path, true);
}

CString UI_Tab_Log::ChooseLogFile() {
  wxFileDialog dialog(this, wxFileSelectorPromptStr, wxEmptyString, "PXIndexing", "PXIndexing (*.log)|*.log",
                      wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return "";
  return FinishChosenFile(FromWx(dialog.GetPath()), ".log");
}

}  // namespace mistlake::ui
