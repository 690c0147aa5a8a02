// Texts between the system's byte strings and the toolkit: byte-exact both ways, so a
// path holding bytes that are not UTF-8 (legal in Linux file names) shows in a control
// and comes back from it unchanged.
#pragma once

#include <wx/string.h>

#include "platform/cstring.h"
#include "platform/encoding.h"

namespace mistlake::ui {

inline wxString ToWx(const CString& text) { return wxString(platform::AnsiToWide(text.str())); }

inline CString FromWx(const wxString& text) { return CString(platform::WideToAnsi(text.ToStdWstring())); }

}  // namespace mistlake::ui
