// Starting the GUI toolkit inside the applet module when its host has not, and messages.
#include "applet/ui/Toolkit.h"
#include "applet/ui/WxText.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

// The generic dialog builds on the declarations of <wx/msgdlg.h>.
#include <wx/generic/msgdlgg.h>

namespace mistlake::ui {

namespace {

bool g_ownToolkit = false;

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
  return box.ShowModal() == wxID_YES;
}

}  // namespace mistlake::ui
