// Page text in reading order (poppler's own text tool's order), hyphen splits joined.
#include "platform/pdf/pagetext.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <locale.h>
#include <clocale>
#include <cwctype>

namespace pdftext {
namespace {

// Letter classes of every script, whatever locale the process runs in.
locale_t UnicodeLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

bool IsHyphen(wchar_t c) { return c == L'-' || c == 0x2010 || c == 0x00AD; }
bool IsLetter(wchar_t c) { return iswalpha_l(static_cast<wint_t>(c), UnicodeLocale()) != 0; }
bool IsLowerLetter(wchar_t c) { return iswlower_l(static_cast<wint_t>(c), UnicodeLocale()) != 0; }

// The smallest document poppler opens without a complaint (offsets exact: no repair, no
// error message): a catalogue without pages.
const char kEmptyPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
    "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000052 00000 n \n"
    "trailer<</Size 3/Root 1 0 R>>\nstartxref\n96\n%%EOF\n";

}  // namespace

std::unique_ptr<poppler::document> KeepTablesBuilt() {
  return std::unique_ptr<poppler::document>(poppler::document::load_from_raw_data(kEmptyPdf, sizeof kEmptyPdf - 1));
}

void JoinLineEndHyphens(std::wstring& text) {
  size_t out = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const wchar_t c = text[i];
    if (IsHyphen(c) && out > 0 && IsLetter(text[out - 1])) {
      size_t next = i + 1;
      if (next < n && text[next] == L'\r') ++next;
      if (next < n && text[next] == L'\n' && next + 1 < n && IsLowerLetter(text[next + 1])) {
        i = next;  // drop the hyphen and the line end; the next word's letters follow
        continue;
      }
    }
    text[out++] = c;
  }
  text.resize(out);
}

std::wstring ReadingOrderText(const poppler::page& page, size_t maxChars) {
  std::wstring text;
  {
    // poppler's own buffer is freed before the joining, so only one copy is ever kept.
    const poppler::ustring utf16 = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
    text.reserve(std::min(utf16.size(), maxChars));
    for (size_t i = 0; i < utf16.size() && text.size() < maxChars; ++i) {
      char32_t c = utf16[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      }
      text += static_cast<wchar_t>(c);
    }
  }
  JoinLineEndHyphens(text);
  // poppler ends a page with a line end and a form feed: page breaks are the caller's business.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'\f')) text.pop_back();
  return text;
}

}  // namespace pdftext
