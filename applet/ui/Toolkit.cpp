// Starting the GUI toolkit inside the applet module when its host has not, and messages.
#include "applet/ui/Toolkit.h"
#include "applet/ui/WxText.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// The generic dialog builds on the declarations of <wx/msgdlg.h>.
#include <wx/generic/msgdlgg.h>

namespace mistlake::ui {

namespace {

bool g_ownToolkit = false;

// Where a line too wide for `width` may break: at the last blank that fits, else after
// the last '/' that fits (a long path), else after as many characters as fit.
size_t BreakPoint(const wxWindow* window, const wxString& line, int width) {
  size_t fits = 1;
  while (fits < line.length() && window->GetTextExtent(line.Left(fits + 1)).x <= width) ++fits;
  if (fits >= line.length()) return line.length();
  const size_t blank = line.Left(fits + 1).find_last_of(' ');
  if (blank != wxString::npos && blank > 0) return blank;
  const size_t slash = line.Left(fits).find_last_of('/');
  if (slash != wxString::npos && slash > 0) return slash + 1;
  // Never between the two signs of an escaped '&'.
  if (fits > 1 && line[fits - 1] == '&') --fits;
  return fits;
}

// The text with its lines broken to be no wider than `width` in the window's font.
wxString WrapToWidth(const wxWindow* window, const wxString& text, int width) {
  wxString wrapped;
  wxString rest = text;
  while (true) {
    const size_t lineEnd = rest.find('\n');
    wxString line = lineEnd == wxString::npos ? rest : rest.Left(lineEnd);
    while (window->GetTextExtent(line).x > width) {
      const size_t at = BreakPoint(window, line, width);
      if (at >= line.length()) break;
      wrapped += line.Left(at) + "\n";
      line = line.Mid(at);
      if (line.StartsWith(" ")) line = line.Mid(1);
    }
    wrapped += line;
    if (lineEnd == wxString::npos) break;
    wrapped += "\n";
    rest = rest.Mid(lineEnd + 1);
  }
  return wrapped;
}

// The toolkit's message box sets each line of its text on one row, however long: here
// the rows are broken to a width that the screen holds, and the box is fitted again, so
// that a long message (a path, the reason a file cannot be written) reads whole.
void FitToScreen(wxDialog* box) {
  const int display = wxDisplay(box).GetClientArea().GetWidth();
  const int width = std::min(display * 3 / 5, box->GetCharWidth() * 80);
  for (wxWindow* child : box->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    if (text == nullptr) continue;
    text->SetLabel(WrapToWidth(text, text->GetLabel(), width));
    text->SetMinSize(wxDefaultSize);
    text->InvalidateBestSize();
    text->SetInitialSize();
  }
  if (wxSizer* sizer = box->GetSizer()) {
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
  // The toolkit's own message dialog: a window of this process like any other.
  wxGenericMessageDialog box(parent, ToWx(text), "Mistlake", style);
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
