// The control dialog of window mode on wxWidgets: a fixed layout in dialog units, two
// report lists over bounded row models, the worker's buttons and the about entry.
#include "framework/window/KestrixModuleDlg.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "framework/window/KestrixModuleAboutDlg.h"
#include "framework/window/KestrixPictures.h"
#include "framework/window/KestrixWindowApplication.h"
#include "framework/window/KestrixWxText.h"
#include "platform/sync.h"

using namespace kestrix::window;

namespace {

constexpr int IDC_TRACE_LIST = 21000;
constexpr int IDC_LOG_LIST = 21002;
constexpr int IDC_MODULE_ICON = 21013;
// A list row on GTK is taller against the dialog unit than on Windows: the trace list gets
// this many units more, so that it shows four rows rather than two or three, and
// everything below it (and the window) moves down by as much.
constexpr int kTraceListExtra = 12;
constexpr int kDialogWidth = 295;
constexpr int kDialogHeight = 182 + kTraceListExtra;

// A report list that shows a row model; the model is the only copy of the rows.
class RowListCtrl : public wxListCtrl {
 public:
  RowListCtrl(wxWindow* parent, int id, const RowListModel& rows, const wxPoint& pos, const wxSize& size)
      : wxListCtrl(parent, id, pos, size, wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxBORDER_SUNKEN),
        rows_(rows) {}

  wxString OnGetItemText(long item, long column) const override {
    if (item < 0 || static_cast<size_t>(item) >= rows_.Count()) return wxString();
    const ListRow& row = rows_.Row(static_cast<size_t>(item));
    return ToWx(column == 0 ? row.time : row.text);
  }
  int OnGetItemImage(long item) const override {
    if (item < 0 || static_cast<size_t>(item) >= rows_.Count()) return -1;
    return rows_.Row(static_cast<size_t>(item)).picture;
  }

  // Shows the model after rows were added (and the oldest possibly dropped).
  void Sync() {
    Freeze();
    SetItemCount(static_cast<long>(rows_.Count()));
    if (rows_.Count() > 0) {
      RefreshItems(0, static_cast<long>(rows_.Count()) - 1);
      EnsureVisible(static_cast<long>(rows_.Count()) - 1);
    }
    Thaw();
  }

 private:
  const RowListModel& rows_;
};

// Shows the rows other threads handed over, on the GUI thread.
void FlushCurrentDialog() {
  CKestrixModule* module = CKestrixModule::GetModule();
  if (!module) return;
  if (auto* dlg = dynamic_cast<CKestrixModuleDlg*>(module->m_ModuleDlg)) dlg->FlushPendingRows();
}

}  // namespace

// The top-level window. A frame rather than a dialog, since only a frame carries a
// menu bar, which holds the about entry here.
class CKestrixModuleDlg::Window : public wxFrame {
 public:
  explicit Window(CKestrixModuleDlg& owner) : owner_(&owner) {}

  ~Window() override {
    // The lists use the image list until they go.
    DestroyChildren();
    if (owner_) owner_->OnWindowGone();
  }

  // The dialog object lets go of its window, which may be deleted later.
  void Detach() {
    owner_ = nullptr;
    // The lists show the dialog object's rows: empty them before that object may go.
    traceList->SetItemCount(0);
    logList->SetItemCount(0);
  }

  bool Build(wxWindow* parent) {
    if (!Create(parent, wxID_ANY, "Dunmere-Kestrix Module", wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX))
      return false;
    panel_ = new wxPanel(this, wxID_ANY);
    panel_->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    auto at = [this](int x, int y) { return panel_->ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return panel_->ConvertDialogToPixels(wxSize(w, h)); };

    new wxStaticText(panel_, wxID_ANY,
                     "Trace entries (recorded in NT Applications Event Log when run as service) :", at(7, 3),
                     size(281, 10));
    traceList = new RowListCtrl(panel_, IDC_TRACE_LIST, owner_->traceRows_, at(7, 14), size(281, 45 + kTraceListExtra));
    const int below = kTraceListExtra;
    new wxStaticText(panel_, wxID_ANY, "Log entries (recorded by the Dunmere-Kestrix Log Server) :", at(7, 62 + below),
                     size(281, 10));
    logList = new RowListCtrl(panel_, IDC_LOG_LIST, owner_->logRows_, at(7, 73 + below), size(281, 83));

    const int iconSize = std::min(size(20, 20).x, size(20, 20).y) >= 32 ? 32 : 16;
    new wxStaticBitmap(panel_, wxID_ANY, FrameworkEmblem(iconSize), at(7, 157 + below), size(20, 20));
    moduleIcon = new wxStaticBitmap(panel_, IDC_MODULE_ICON, wxNullBitmap, at(31, 158 + below), size(20, 20));

    start = new wxButton(panel_, IDC_START, "Start", at(55, 161 + below), size(42, 14));
    stop = new wxButton(panel_, IDC_STOP, "Stop", at(98, 161 + below), size(42, 14));
    pause = new wxButton(panel_, IDC_PAUSE, "Pause", at(148, 161 + below), size(42, 14));
    resume = new wxButton(panel_, IDC_RESUME, "Resume", at(191, 161 + below), size(42, 14));
    close = new wxButton(panel_, IDC_CLOSE, "Close", at(244, 161 + below), size(44, 14));
    SetDefaultItem(close);

    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
          if (owner_) owner_->OnStartButton();
        },
        IDC_START);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
          if (owner_) owner_->OnStopButton();
        },
        IDC_STOP);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
          if (owner_) owner_->OnPauseButton();
        },
        IDC_PAUSE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
          if (owner_) owner_->OnResumeButton();
        },
        IDC_RESUME);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
          if (owner_) owner_->OnOK();
        },
        IDC_CLOSE);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent& e) {
          if (owner_) owner_->OnSysCommand(e.GetId());
        },
        CKestrixModuleDlg::IDM_ABOUTBOX, CKestrixModuleDlg::IDM_ABOUTBOX + 15);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
      if (owner_) owner_->OnClose();
    });

    // Escape on the window closes it, as in any dialog; Escape in an open menu only
    // closes the menu (an accelerator would take that key from the menu too).
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      if (e.GetKeyCode() == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE && !menuOpen_) {
        if (owner_) owner_->OnCancel();
        return;
      }
      e.Skip();
    });
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
      menuOpen_ = true;
      e.Skip();
    });
    Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
      menuOpen_ = false;
      e.Skip();
    });

    SetClientSize(size(kDialogWidth, kDialogHeight));
    return true;
  }

  void AddAboutEntry(const wxString& text) {
    auto* menu = new wxMenu;
    menu->Append(CKestrixModuleDlg::IDM_ABOUTBOX, text);
    auto* bar = new wxMenuBar;
    bar->Append(menu, "&Help");
    SetMenuBar(bar);
    // The menu bar takes room from the client area: give it back.
    SetClientSize(panel_->ConvertDialogToPixels(wxSize(kDialogWidth, kDialogHeight)));
  }

  void SetPictures(wxImageList* pictures) {
    pictures_.reset(pictures);
    traceList->SetImageList(pictures_.get(), wxIMAGE_LIST_SMALL);
    logList->SetImageList(pictures_.get(), wxIMAGE_LIST_SMALL);
  }

  RowListCtrl* traceList = nullptr;
  RowListCtrl* logList = nullptr;
  wxStaticBitmap* moduleIcon = nullptr;
  wxButton* start = nullptr;
  wxButton* stop = nullptr;
  wxButton* pause = nullptr;
  wxButton* resume = nullptr;
  wxButton* close = nullptr;

 private:
  CKestrixModuleDlg* owner_;
  wxPanel* panel_ = nullptr;
  bool menuOpen_ = false;
  std::unique_ptr<wxImageList> pictures_;
};

CKestrixModuleDlg::CKestrixModuleDlg(wxWindow* /*parent*/, int autostart, int hidden)
    : autostart_(autostart), hidden_(hidden) {}

CKestrixModuleDlg::~CKestrixModuleDlg() {
  // The module deletes its dialog at the very end; a window still open goes first.
  if (window_) {
    Window* window = window_;
    window_ = nullptr;
    window->Detach();
    delete window;
  }
}

wxFrame* CKestrixModuleDlg::GetWindow() const { return window_; }

void CKestrixModuleDlg::DoModeless() {
  guiThread_ = std::this_thread::get_id();
  auto window = std::make_unique<Window>(*this);
  if (!window->Build(nullptr)) return;
  window_ = window.release();
  if (wxTheApp) wxTheApp->SetTopWindow(window_);  // the application's main window
  terminated_ = false;
  OnInitDialog();
  if (window_) window_->Show(!hidden_);
  PumpPendingEvents();
}

void CKestrixModuleDlg::OnInitDialog() {
  if (!window_) return;
  window_->SetTitle(ToWx(CKestrixModule::GetModuleName()));

  // A module's own icon is a wxIcon it points to; otherwise the framework's.
  wxIconBundle icons = ModuleIcons();
  if (auto* moduleIcon = static_cast<const wxIcon*>(CKestrixModule::GetModuleIcon())) icons = wxIconBundle(*moduleIcon);

  const CString aboutText = AboutMenuText(KestrixLoadString(IDS_ABOUT), CKestrixModule::GetModuleName());
  if (!aboutText.IsEmpty()) window_->AddAboutEntry(ToWx(aboutText));

  window_->SetIcons(icons);
  const wxSize iconArea = window_->moduleIcon->GetSize();
  wxBitmap iconBitmap;
  iconBitmap.CopyFromIcon(icons.GetIcon(iconArea.y >= 32 ? 32 : 16, wxIconBundle::FALLBACK_NEAREST_LARGER));
  window_->moduleIcon->SetBitmap(iconBitmap);

  ApplyButtons(StoppedState());

  window_->SetPictures(CreateRowPictures());
  for (wxListCtrl* list : {static_cast<wxListCtrl*>(window_->traceList), static_cast<wxListCtrl*>(window_->logList)}) {
    list->InsertColumn(0, "Time", wxLIST_FORMAT_LEFT, TimeColumnWidth(list->GetTextExtent("88:88:88").x));
    list->InsertColumn(1, "Message", wxLIST_FORMAT_LEFT, MessageColumnWidth(list->GetTextExtent("A").x));
  }

  if (autostart_) OnStartButton();
}

void CKestrixModuleDlg::Terminate() {
  if (window_) {
    Window* window = window_;
    window_ = nullptr;
    window->Detach();
    window->Hide();
    window->Destroy();  // deleted by the toolkit once the current handler has returned
  }
  terminated_ = true;
}

BOOL CKestrixModuleDlg::IsTerminated() {
  FlushPendingRows();
  HandleEventsFor(std::chrono::milliseconds(100));
  return terminated_ ? TRUE : FALSE;
}

void CKestrixModuleDlg::OnWindowGone() {
  window_ = nullptr;
  terminated_ = true;
}

void CKestrixModuleDlg::Trace(int mode, const char* text) {
  ListRow row = MakeRow(CTime::GetCurrentTime(), TracePicture(mode), text);
  if (std::this_thread::get_id() != guiThread_) {
    if (pendingTrace_.Push(std::move(row))) RunOnGuiThread(&FlushCurrentDialog);
    return;
  }
  FlushPendingRows();
  AddRow(true, std::move(row));
  PumpPendingEvents();
}

void CKestrixModuleDlg::Log(CLogEntry::EventType eventType, const char* message) {
  ListRow row = MakeRow(CTime::GetCurrentTime(), LogPicture(eventType), message);
  if (std::this_thread::get_id() != guiThread_) {
    if (pendingLog_.Push(std::move(row))) RunOnGuiThread(&FlushCurrentDialog);
    return;
  }
  FlushPendingRows();
  AddRow(false, std::move(row));
  PumpPendingEvents();
}

void CKestrixModuleDlg::FlushPendingRows() {
  for (ListRow& row : pendingTrace_.Take()) AddRow(true, std::move(row));
  for (ListRow& row : pendingLog_.Take()) AddRow(false, std::move(row));
}

void CKestrixModuleDlg::AddRow(bool traceList, ListRow row) {
  // Without a window the row has nowhere to go, as before the dialog exists.
  if (!window_) return;
  (traceList ? traceRows_ : logRows_).Add(std::move(row));
  static_cast<RowListCtrl*>(traceList ? window_->traceList : window_->logList)->Sync();
}

void CKestrixModuleDlg::ShowStoppedState() { ApplyButtons(StoppedState()); }

void CKestrixModuleDlg::BeginWaitCursor() {
  if (!IsGuiThread()) return;
  ++busyCursors_;
  wxBeginBusyCursor();
}

void CKestrixModuleDlg::EndWaitCursor() {
  if (!IsGuiThread() || busyCursors_ == 0) return;
  --busyCursors_;
  wxEndBusyCursor();
}

void CKestrixModuleDlg::PumpOneMessage() {
  if (!IsGuiThread()) return;
  FlushPendingRows();
  PumpPendingEvents();
}

bool CKestrixModuleDlg::AskYesNo(const char* text) {
  // Nobody to ask once the toolkit has gone: the caller then ends the worker.
  if (!IsGuiThread()) return false;
  return ShowMessageBox(window_, text, wxYES_NO | wxICON_ERROR) == wxID_YES;
}

void CKestrixModuleDlg::ApplyButtons(const ButtonStates& states) {
  buttons_ = states;
  if (!window_) return;
  wxWindow* focused = wxWindow::FindFocus();
  window_->start->Enable(states.start);
  window_->stop->Enable(states.stop);
  window_->pause->Enable(states.pause);
  window_->resume->Enable(states.resume);
  window_->close->Enable(states.close);
  // A button disabled while it has the keyboard focus leaves the window without one
  // (or keeps it, getting no keys), so Escape would no longer reach the window: the
  // focus goes to the first button still enabled.
  wxWindow* buttons[] = {window_->start, window_->stop, window_->pause, window_->resume, window_->close};
  const bool isButton = std::find(std::begin(buttons), std::end(buttons), focused) != std::end(buttons);
  const bool lostFocus = focused == nullptr || (isButton && !focused->IsEnabled());
  if (!lostFocus) return;
  for (wxWindow* button : buttons) {
    if (button->IsEnabled()) {
      button->SetFocus();
      return;
    }
  }
}

void CKestrixModuleDlg::RunCommand(DlgCommand command) {
  ApplyButtons(BusyState());
  CKestrixModule* module = CKestrixModule::GetModule();
  BOOL done = FALSE;
  if (module) {
    switch (command) {
      case DlgCommand::Start: done = module->StartModuleThread(); break;
      case DlgCommand::Stop: done = module->StopModuleThread(); break;
      case DlgCommand::Pause: done = module->PauseModuleThread(); break;
      case DlgCommand::Resume: done = module->ResumeModuleThread(); break;
    }
  }
  if (!done) ShowMessageBox(window_, KestrixLoadString(FailureMessageId(command)), wxOK | wxICON_ERROR);
  ApplyButtons(StatesAfter(command, done));
}

void CKestrixModuleDlg::OnStartButton() { RunCommand(DlgCommand::Start); }
void CKestrixModuleDlg::OnStopButton() { RunCommand(DlgCommand::Stop); }
void CKestrixModuleDlg::OnPauseButton() { RunCommand(DlgCommand::Pause); }
void CKestrixModuleDlg::OnResumeButton() { RunCommand(DlgCommand::Resume); }

void CKestrixModuleDlg::OnClose() {
  // The module always stops before its dialog goes.
  OnStopButton();
  Terminate();
}

void CKestrixModuleDlg::OnSysCommand(int commandID) {
  if (commandID < IDM_ABOUTBOX || commandID > IDM_ABOUTBOX + 15) return;
  CKestrixModuleAboutDlg about(window_);
  about.m_ModuleName = CKestrixModule::GetModuleName();
  about.m_ModuleDescription = CKestrixModule::GetModuleDescription();
  about.m_ModuleVersion = CKestrixModule::GetModuleVersion();
  about.m_ModuleAuthor = CKestrixModule::GetModuleAuthor();
  about.m_CopyrightNotice = CKestrixModule::GetCopyrightNotice();
  about.m_ModuleIcon = CKestrixModule::GetModuleIcon();
  about.DoModal();
}
