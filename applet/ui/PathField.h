// A text field holding a path, which may hold bytes that are not UTF-8 (legal in Linux
// file names): each such byte shows as one replacement sign, as in the log trees (drawn
// as it comes, GTK would show three signs for it and count the caret wrong), and the
// field gives the bytes back as long as their signs stay in it.
#pragma once

#include "platform/cstring.h"

class wxTextCtrl;

namespace mistlake::ui {

// Shows text in the field; sendEvent as SetValue does, else as ChangeValue.
void SetPathField(wxTextCtrl* field, const CString& text, bool sendEvent = false);
// The field's text, with the bytes its replacement signs stand for.
CString GetPathField(const wxTextCtrl* field);

}  // namespace mistlake::ui
