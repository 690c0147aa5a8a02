// Starting the GUI toolkit inside the applet module when its host has not, and messages.
#pragma once

#include "applet/ConfigDialogLogic.h"
#include "platform/cstring.h"

class wxWindow;

namespace mistlake::ui {

// The toolkit runs (started here when nobody had); false without a display.
bool EnsureToolkit();
// Ends the toolkit when this module started it.
void ShutdownToolkit();

// The applet's message box; answers true for Yes.
bool ShowMessageBox(wxWindow* parent, const CString& text, MessageIcon icon, bool yesNo);

}  // namespace mistlake::ui
