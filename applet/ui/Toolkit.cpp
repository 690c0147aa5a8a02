// Starting the GUI toolkit inside the applet module when its host has not, and messages.
#include "applet/ui/Toolkit.h"
#include "applet/ui/DialogUnits.h"
#include "applet/ui/WxText.h"

#include <algorithm>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The generic dialog builds on the declarations of <wx/msgdlg.h>.
#include <wx/generic/msgdlgg.h>

#include <gtk/gtk.h>
#include <unicode/uchar.h>

namespace mistlake::ui {

namespace {

bool g_ownToolkit = false;

// How many signs from the start of `line` fit in `width` in the window's font (one at
// least). The bound grows from a row's worth of signs and is then halved: a row costs a
// few measures of about its own length, however long the line (a path may take 4,095
// bytes).
size_t FittingLength(const wxWindow* window, const wxString& line, int width) {
  const auto fits = [&](size_t length) { return window->GetTextExtent(line.Left(length)).x <= width; };
  const size_t row = static_cast<size_t>(std::max(2, width / std::max(1, window->GetCharWidth())));
  size_t low = 1;  // fits, or is taken anyway
  size_t high = std::min(line.length(), row);
  while (fits(high)) {
    if (high == line.length()) return high;
    low = high;
    high = std::min(line.length(), high * 2);
  }
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  return low;
}

// Where a line too wide for `width` may break: at the last blank that fits, else after
// the last '/' that fits (a long path), else after as many characters as fit.
size_t BreakPoint(const wxWindow* window, const wxString& line, int width) {
  size_t fits = FittingLength(window, line, width);
  if (fits >= line.length()) return line.length();
  const size_t blank = line.Left(fits + 1).find_last_of(' ');
  if (blank != wxString::npos && blank > 0) return blank;
  const size_t slash = line.Left(fits).find_last_of('/');
  if (slash != wxString::npos && slash > 0) return slash + 1;
  // Never between the two signs of an escaped '&'.
  if (fits > 1 && line[fits - 1] == '&') --fits;
  return fits;
}

// The mark that sets a row in the direction of its paragraph, as the bidirectional
// algorithm finds it (its first strong letter outside isolates); none when the paragraph
// has no strong letter.
wxString DirectionMark(const wxString& paragraph) {
  int isolates = 0;
  for (const wxUniChar c : paragraph) {
    switch (u_charDirection(static_cast<UChar32>(c.GetValue()))) {
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE: ++isolates; break;
      case U_POP_DIRECTIONAL_ISOLATE:
        if (isolates > 0) --isolates;
        break;
      case U_LEFT_TO_RIGHT:
        if (isolates == 0) return wxString(wxUniChar(0x200E));  // LEFT-TO-RIGHT MARK
        break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        if (isolates == 0) return wxString(wxUniChar(0x200F));  // RIGHT-TO-LEFT MARK
        break;
      default: break;
    }
  }
  return wxString();
}

// The text with its lines broken to be no wider than `width` in the window's font. Each
// row is a paragraph of its own to the toolkit, which would give a row that begins with
// Hebrew or Arabic words (a folder's name) the other direction and alignment: the rows of
// a broken line begin with a mark of the line's own direction.
wxString WrapToWidth(const wxWindow* window, const wxString& text, int width) {
  wxString wrapped;
  wxString rest = text;
  while (true) {
    const size_t lineEnd = rest.find('\n');
    wxString line = lineEnd == wxString::npos ? rest : rest.Left(lineEnd);
    size_t at = BreakPoint(window, line, width);
    const wxString mark = at < line.length() ? DirectionMark(line) : wxString();
    for (; at < line.length(); at = BreakPoint(window, line, width)) {
      wrapped += mark + line.Left(at) + "\n";
      line = line.Mid(at);
      if (line.StartsWith(" ")) line = line.Mid(1);
    }
    wrapped += mark + line;
    if (lineEnd == wxString::npos) break;
    wrapped += "\n";
    rest = rest.Mid(lineEnd + 1);
  }
  return wrapped;
}

// The rows of the box's message, one text each (an empty line of the message is a space).
std::vector<wxStaticText*> MessageRows(wxDialog* box) {
  std::vector<wxStaticText*> rows;
  for (wxWindow* child : box->GetChildren()) {
    if (auto* text = dynamic_cast<wxStaticText*>(child)) rows.push_back(text);
  }
  return rows;
}

// A message too tall for the screen, even with its rows broken to the screen's width (a
// path may take 4,095 bytes, and a question names two), is shown whole in a scrolled,
// read-only text of the height the screen leaves, which breaks its rows itself: the
// reason that follows a long path is read by scrolling, and the path can be copied.
void ScrollMessage(wxGenericMessageDialog* box, const std::vector<wxStaticText*>& rows, int width, int room) {
  wxSizer* sizer = rows.front()->GetContainingSizer();
  if (sizer == nullptr) return;
  // What the box needs besides its text: the buttons, the margins, a frame of its own.
  const int overhead = box->GetSizer()->CalcMin().GetHeight() - sizer->CalcMin().GetHeight() +
                       box->GetSize().GetHeight() - box->GetClientSize().GetHeight();
  sizer->Clear(true);  // the rows, and the spaces that stand for empty lines
  auto* text = new wxTextCtrl(box, wxID_ANY, box->GetMessage(), wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP);
  // A scroll bar that always shows says that there is more to read; the text keeps off
  // the frame, as the rows it stands for did.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(text->GetHandle()), FALSE);
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(text->GetHandle())); GTK_IS_TEXT_VIEW(view)) {
    const int margin = box->GetCharWidth() / 2;
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), margin);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), margin);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), margin / 2);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), margin / 2);
  }
  text->SetMinSize(wxSize(width, std::max(room - overhead, box->GetCharHeight() * 3)));
  sizer->Add(text, wxSizerFlags().Expand());
  // The answer keeps the keyboard: Return and Escape answer, Tab reaches the text.
  text->MoveBeforeInTabOrder(box->GetChildren().GetFirst()->GetData());
  for (int id : {wxID_YES, wxID_OK}) {
    if (wxWindow* button = box->FindWindow(id)) {
      button->SetFocus();
      break;
    }
  }
}

// The toolkit's message box sets each line of its text on one row, however long: here
// the rows are broken to a width that the screen holds, and the box is fitted again, so
// that a long message (a path, the reason a file cannot be written) reads whole. What is
// still taller than the screen is scrolled.
void FitToScreen(wxGenericMessageDialog* box) {
  const wxRect screen = wxDisplay(box).GetClientArea();
  const int width = std::min(screen.GetWidth() * 3 / 5, box->GetCharWidth() * 80);
  // Room for the window manager's frame, as for the dialog.
  const int room = screen.GetHeight() - kWindowFrame;
  const std::vector<wxStaticText*> rows = MessageRows(box);
  for (wxStaticText* text : rows) {
    text->SetLabel(WrapToWidth(text, text->GetLabel(), width));
    text->SetMinSize(wxDefaultSize);
    text->InvalidateBestSize();
    text->SetInitialSize();
  }
  wxSizer* sizer = box->GetSizer();
  if (sizer == nullptr) return;
  box->SetMinSize(wxDefaultSize);
  sizer->SetSizeHints(box);
  if (!rows.empty() && box->GetSize().GetHeight() > room) {
    ScrollMessage(box, rows, width, room);
    box->SetMinSize(wxDefaultSize);
    sizer->SetSizeHints(box);
  }
  box->CentreOnParent();
}

}  // namespace

bool EnsureToolkit() {
  if (wxTheApp != nullptr) return true;
  static int argc = 1;
  static char name[] = "Mistlake";
  static char* argv[] = {name, nullptr};
  // Messages of the toolkit go to standard error: without a display, a message box
  // holding them would abort the host.
  delete wxLog::SetActiveTarget(new wxLogStderr());
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    wxEntryCleanup();
    return false;
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return false;
  }
  g_ownToolkit = true;
  return true;
}

void ShutdownToolkit() {
  if (!g_ownToolkit) return;
  g_ownToolkit = false;
  wxTheApp->OnExit();
  wxEntryCleanup();
}

bool ShowMessageBox(wxWindow* parent, const CString& text, MessageIcon icon, bool yesNo) {
  long style = yesNo ? wxYES_NO : wxOK;
  switch (icon) {
    case MessageIcon::Information: style |= wxICON_INFORMATION; break;
    case MessageIcon::Error: style |= wxICON_ERROR; break;
    case MessageIcon::Question: style |= wxICON_QUESTION; break;
  }
  // The toolkit's own message dialog: a window of this process like any other. Its rows
  // are made and measured from the text as it shows (a byte that is not UTF-8 as one sign).
  wxGenericMessageDialog box(parent, Shown(ToWx(text)), "Mistlake", style);
  // Without a Cancel button the toolkit would take Escape and the close box as the
  // affirmative answer: here they mean No, and only Yes is a yes.
  if (yesNo) box.SetEscapeId(wxID_NO);
  box.Bind(wxEVT_INIT_DIALOG, [&box](wxInitDialogEvent& event) {
    FitToScreen(&box);
    event.Skip();
  });
  return box.ShowModal() == wxID_YES;
}

}  // namespace mistlake::ui
