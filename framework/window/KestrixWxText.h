// Framework texts (UTF-8 bytes) to the toolkit's strings.
#pragma once

#include <wx/string.h>

#include "platform/cstring.h"

namespace kestrix::window {

// Bytes that are not UTF-8 are shown one character per byte rather than dropped.
inline wxString ToWx(const CString& text) {
  wxString s = wxString::FromUTF8(text.GetString(), static_cast<size_t>(text.GetLength()));
  if (s.empty() && !text.IsEmpty()) s = wxString(text.GetString(), wxConvISO8859_1);
  return s;
}

}  // namespace kestrix::window
