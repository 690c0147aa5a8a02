// String conversions between the system's byte strings and wide (COM-style) strings.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

#ifndef VELTRANE_BSTR_DEFINED
#define VELTRANE_BSTR_DEFINED
// A wide string allocated for the caller; free it with SysFreeString.
using BSTR = wchar_t*;
#endif

// Frees a string from CTool_String::AnsiToBSTR; NULL is harmless.
void SysFreeString(BSTR text);

class CTool_String {
 public:
  CTool_String() = default;
  ~CTool_String() = default;

  // The whole text as a newly allocated wide string owned by the caller; NULL when
  // the text is NULL or the allocation fails. Bytes that are not UTF-8 survive the trip.
  BSTR AnsiToBSTR(const char* text);
  // The wide string back in bytes; NULL gives an empty string.
  CString BSTRToString(const wchar_t* text);
};
