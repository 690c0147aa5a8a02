// Conversions between the system's byte strings (UTF-8) and wide strings (UTF-32).
//
// File names on Linux are bytes, not necessarily UTF-8. Bytes that are not part
// of a valid UTF-8 sequence map to U+DC80..U+DCFF on the way to a wide string and
// back to the same byte on the way out, so every path survives a round trip.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring AnsiToWide(std::string_view bytes);
std::string WideToAnsi(std::wstring_view wide);

}  // namespace platform
