// INI files with the lookup and default rules of Windows' profile functions:
// section and key names match without regard to letter case, values are trimmed and
// lose one pair of surrounding quotes, a missing file, section or key gives the default.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"

namespace platform::ini {

CString GetString(const char* section, const char* key, const char* defaultValue, const char* path);
// The leading number of the value (decimal, or hexadecimal after "0x"), or the default.
int GetInt(const char* section, const char* key, int defaultValue, const char* path);
// Writes or replaces one value, creating the file and section when needed.
// A null value removes the key; a null key removes the section.
bool WriteString(const char* section, const char* key, const char* value, const char* path);

std::vector<CString> SectionNames(const char* path);
// The section's key=value pairs in file order.
std::vector<std::pair<CString, CString>> Section(const char* section, const char* path);

}  // namespace platform::ini
