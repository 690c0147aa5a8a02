// What one catalogue document holds: the base fields of a file, its modification stamp, and
// which file names count as invoice XML files.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "indexlib/Engine.h"

namespace indexmill {

// The file's last-write time as 14 characters: "%.4d%.2d%.2d%.2d%.2d%.2d" over the UTC
// broken-down year (counted from 1900), month (from 0), day, hour, minute and second.
// Stored catalogues compare these texts, so the odd form stays. "00000000000000" when the
// time cannot be read.
std::string ModificationStamp(const char* path);
// The same stamp of a last-write time already read (seconds since the epoch).
std::string ModificationStampOf(time_t seconds);

// A new document with `pathUnTokenized`, `path` and `modificationDate` of the file.
std::unique_ptr<Document> NewBaseDocument(const char* path);

// Adds a stored, tokenized field.
void AddTokenized(Document& doc, const wchar_t* name, const std::wstring& value);

// True when the characters after the path's last "." (one at least) begin "XML" in any case.
bool IsInvoiceXmlFileName(const char* path);

}  // namespace indexmill
