// NFKC through ICU, on the engine's UTF-16 units.
#include "indexlib/TextNormalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cwchar>

namespace indexmill {

namespace {

const icu::Normalizer2* Nfkc() {
  static const icu::Normalizer2* const nfkc = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  return nfkc;
}

}  // namespace

std::wstring NormalizedText(std::wstring_view engineText) {
  // Below U+00A0 every character is its own NFKC form: most text leaves here.
  const bool plain =
      std::all_of(engineText.begin(), engineText.end(), [](wchar_t c) { return static_cast<unsigned long>(c) < 0xA0; });
  const icu::Normalizer2* nfkc = Nfkc();
  if (plain || !nfkc) return std::wstring(engineText);
  const std::u16string copy(engineText.begin(), engineText.end());
  const icu::UnicodeString units(false, copy.data(), static_cast<int32_t>(copy.size()));  // read-only alias
  // Unpaired surrogates have no decomposition and combine with nothing: they stay as they are.
  UErrorCode status = U_ZERO_ERROR;
  if (nfkc->isNormalized(units, status) && U_SUCCESS(status)) return std::wstring(engineText);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfkc->normalize(units, status);
  if (U_FAILURE(status)) return std::wstring(engineText);
  const char16_t* buffer = normalized.getBuffer();
  return std::wstring(buffer, buffer + normalized.length());
}

std::wstring NormalizedQueryText(std::wstring_view engineText) {
  const icu::Normalizer2* nfkc = Nfkc();
  if (!nfkc) return std::wstring(engineText);
  // Every character the engine's query parser reads as syntax, in any position.
  const auto isSyntax = [](wchar_t c) {
    return c != 0 && c < 0x80 && std::wcschr(L"\"\\:?*[](){}~^!+-&|", c) != nullptr;
  };
  std::wstring out;
  // Pieces end where normalisation cannot join across: each is normalised on its own.
  size_t start = 0;
  for (size_t i = 1; i <= engineText.size(); ++i) {
    if (i < engineText.size()) {
      const auto unit = static_cast<char16_t>(engineText[i]);
      const auto previous = static_cast<char16_t>(engineText[i - 1]);
      if (U16_IS_TRAIL(unit) && U16_IS_LEAD(previous)) continue;
      UChar32 code = unit;
      if (U16_IS_LEAD(unit) && i + 1 < engineText.size() && U16_IS_TRAIL(static_cast<char16_t>(engineText[i + 1])))
        code = U16_GET_SUPPLEMENTARY(unit, static_cast<char16_t>(engineText[i + 1]));
      if (!nfkc->hasBoundaryBefore(code)) continue;
    }
    const std::wstring_view piece = engineText.substr(start, i - start);
    const std::wstring normalized = NormalizedText(piece);
    for (const wchar_t c : normalized) {
      // Syntax is what was typed as such: one that only normalisation made is text.
      if (isSyntax(c) && piece.find(c) == std::wstring_view::npos) out += L'\\';
      out += c;
    }
    start = i;
  }
  return out;
}

}  // namespace indexmill
