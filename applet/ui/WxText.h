// Texts between the system's byte strings and the toolkit: byte-exact both ways, so a
// path holding bytes that are not UTF-8 (legal in Linux file names) shows in a control
// and comes back from it unchanged.
#pragma once

#include <string>

#include <wx/string.h>

#include "platform/cstring.h"
#include "platform/encoding.h"

namespace mistlake::ui {

inline wxString ToWx(const CString& text) { return wxString(platform::AnsiToWide(text.str())); }

// A text as a control shows it without giving it back: each byte that is not UTF-8
// (carried as U+DC80..U+DCFF) as one replacement sign, as the path fields and log trees
// show it. GTK would otherwise be handed a sequence that is not UTF-8, which pango warns
// about at every redraw.
inline wxString Shown(const wxString& text) {
  std::wstring shown = text.ToStdWstring();
  for (wchar_t& c : shown) {
    if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;
  }
  return wxString(shown);
}

inline CString FromWx(const wxString& text) { return CString(platform::WideToAnsi(text.ToStdWstring())); }

}  // namespace mistlake::ui
