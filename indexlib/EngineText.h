// Strings between the library's byte strings (UTF-8, any bytes) and the engine's wide text.
// Free of the engine's headers, which clash with the platform layer's types.
#pragma once

#include <string>
#include <string_view>

namespace indexmill {

// Byte strings of the interface to the engine's wide strings and back (byte-exact).
std::wstring ToWide(const char* text);
// Wide text from elsewhere (a PDF's page text) in the engine's form.
std::wstring ToEngine(std::wstring_view wide);
std::string ToAnsi(const wchar_t* text);
// A new byte string, freed with delete[]; for strings that the interface hands back.
char* NewAnsi(const wchar_t* text);

}  // namespace indexmill
