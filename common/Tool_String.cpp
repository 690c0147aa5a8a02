// CTool_String: byte strings to wide strings and back, byte-exact.
#include "common/Tool_String.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/encoding.h"

void SysFreeString(BSTR text) { std::free(text); }

BSTR CTool_String::AnsiToBSTR(const char* text) {
  if (!text) return nullptr;
  std::wstring wide;
  try {
    wide = platform::AnsiToWide(text);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A C allocation so the string can cross into any caller that frees it with SysFreeString.
  auto* out = static_cast<BSTR>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return out;
}

CString CTool_String::BSTRToString(const wchar_t* text) {
  if (!text) return CString();
  return CString(platform::WideToAnsi(text));
}
