// Unicode compatibility normalisation (NFKC) of the text that catalogues are searched by:
// document text, invoice fields, tokenized paths and query text all pass through it, so a
// letter stored with a combining accent or a ligature meets the word as a keyboard types it.
#pragma once

#include <string>
#include <string_view>

namespace indexmill {

// NFKC of text in the engine's wide form (UTF-16 units). The stand-ins of bytes that are
// not UTF-8 (unpaired surrogates) pass unchanged, so stored byte strings survive.
std::wstring NormalizedText(std::wstring_view engineText);

// NormalizedText for query text: query syntax is what was typed as ASCII. A syntax
// character that only normalisation made (a fullwidth colon, question mark, bracket, quote,
// asterisk...) is escaped, so that it stays a character of its word or phrase.
std::wstring NormalizedQueryText(std::wstring_view engineText);

}  // namespace indexmill
