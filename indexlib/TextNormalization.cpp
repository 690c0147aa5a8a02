// NFKC through ICU, on the engine's UTF-16 units.
#include "indexlib/TextNormalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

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
  const bool plain = std::all_of(engineText.begin(), engineText.end(),
                                 [](wchar_t c) { return static_cast<unsigned long>(c) < 0xA0; });
  const icu::Normalizer2* nfkc = Nfkc();
  if (plain || !nfkc) return std::wstring(engineText);
  icu::UnicodeString units;
  units.getBuffer(static_cast<int32_t>(engineText.size()));
  units.releaseBuffer(0);
  for (const wchar_t c : engineText) units.append(static_cast<char16_t>(c));
  // Unpaired surrogates have no decomposition and combine with nothing: they stay as they are.
  UErrorCode status = U_ZERO_ERROR;
  if (nfkc->isNormalized(units, status) && U_SUCCESS(status)) return std::wstring(engineText);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfkc->normalize(units, status);
  if (U_FAILURE(status)) return std::wstring(engineText);
  std::wstring out;
  out.reserve(static_cast<size_t>(normalized.length()));
  for (int32_t i = 0; i < normalized.length(); ++i) out += static_cast<wchar_t>(normalized.charAt(i));
  return out;
}

}  // namespace indexmill
