// UTF-8 test text in another character set, as a Windows program would write a file.
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace testsupport {

// The text in `charset` (any name iconv knows: "windows-1252", "UTF-16LE", ...).
inline std::string FromUtf8(const std::string& utf8, const char* charset) {
  iconv_t cd = ::iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter to ") + charset);
  std::string in = utf8, out(utf8.size() * 4 + 8, '\0');
  char* from = in.data();
  char* to = out.data();
  size_t fromLeft = in.size(), toLeft = out.size();
  const size_t done = ::iconv(cd, &from, &fromLeft, &to, &toLeft);
  ::iconv_close(cd);
  if (done == static_cast<size_t>(-1)) throw std::runtime_error(std::string("cannot write the text in ") + charset);
  out.resize(out.size() - toLeft);
  return out;
}

}  // namespace testsupport
