// UTF-8 <-> UTF-32 with escaped bytes for invalid input.
#include "platform/encoding.h"

namespace platform {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t ValidSequence(std::string_view s, size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else
    return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Reject overlong forms, surrogates and values past U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  out = cp;
  return len;
}

}  // namespace

// Both directions write through a pointer into a string sized beforehand, with a short
// way for ASCII: documents' texts go through here whole, several times on their way into
// the catalogue.
std::wstring AnsiToWide(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');  // never more characters than bytes
  wchar_t* to = out.data();
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      *to++ = static_cast<wchar_t>(byte);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = ValidSequence(bytes, i, cp);
    if (len == 0) {
      *to++ = static_cast<wchar_t>(kEscapeBase + byte);
      ++i;
    } else {
      *to++ = static_cast<wchar_t>(cp);
      i += len;
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

std::string WideToAnsi(std::wstring_view wide) {
  size_t size = 0;
  for (const wchar_t wc : wide) {
    const auto cp = static_cast<char32_t>(wc);
    size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  std::string out(size, '\0');
  char* to = out.data();
  for (const wchar_t wc : wide) {
    const auto cp = static_cast<char32_t>(wc);
    if (cp < 0x80) {
      *to++ = static_cast<char>(cp);
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      *to++ = static_cast<char>(cp - kEscapeBase);
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      *to++ = '?';
    } else if (cp < 0x800) {
      *to++ = static_cast<char>(0xC0 | (cp >> 6));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (cp >> 12));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (cp >> 18));
      *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

}  // namespace platform
