// Base catalogue documents, modification stamps and the invoice XML file name test.
#include "indexlib/CatalogueDocument.h"

#include "indexlib/TextNormalization.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace indexmill {

std::string ModificationStamp(const char* path) {
  struct stat st {};
  // A null path or a failed stat yields the all-zero stamp instead of throwing.
  if (!path || ::stat(path, &st) != 0) return "00000000000000";
  return ModificationStampOf(st.st_mtime);
}

std::string ModificationStampOf(time_t seconds) {
  struct tm tm {};
  // gmtime_r gives UTC fields, so the stamp does not depend on the host's time zone.
  if (!::gmtime_r(&seconds, &tm)) return "00000000000000";
  char stamp[64];
  // The fields go in raw: a tm_year of 99 prints as "0099" and tm_mon counts from 0, matching the
  // form stored catalogues compare.
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d%.2d%.2d%.2d", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return stamp;
}

void AddTokenized(Document& doc, const wchar_t* name, const std::wstring& value) {
  doc.add(*_CLNEW Field(name, value.c_str(), Field::STORE_YES | Field::INDEX_TOKENIZED));
}

std::unique_ptr<Document> NewBaseDocument(const char* path) {
  auto doc = std::make_unique<Document>();
  const std::wstring widePath = ToWide(path);
  // The exact path is stored untokenized as well, so one file's document can be matched as a whole
  // term.
  doc->add(*_CLNEW Field(kFieldPathUnTokenized, widePath.c_str(), Field::STORE_YES | Field::INDEX_UNTOKENIZED));
  // Searched by path phrases, whose query text is normalised.
  AddTokenized(*doc, kFieldPath, NormalizedText(widePath));
  AddTokenized(*doc, kFieldModificationDate, ToWide(ModificationStamp(path).c_str()));
  return doc;
}

bool IsInvoiceXmlFileName(const char* path) {
  static const char kXml[] = "XML";
  if (!path) return false;
  const char* dot = nullptr;
  int matched = 0;
  // The dot is the last '.' whose following characters have all matched "XML" so far; any mismatch
  // clears it.
  for (const char* p = path; *p; ++p) {
    if (*p == '.') {
      dot = p;
      matched = 0;
    } else if (dot) {
      if (matched < 3 && std::toupper(static_cast<unsigned char>(*p)) == kXml[matched]) {
        ++matched;
      } else {
        dot = nullptr;
        matched = 0;
      }
    }
  }
  // A trailing dot, as in "a.", leaves nothing after it and gives false.
  return dot && dot[1] != '\0';
}

}  // namespace indexmill
