// The limits a query text must keep before it meets the engine's query parser.
#include "indexlib/QueryLimits.h"

#include <cwctype>

namespace indexmill {

namespace {

bool IsOperator(const std::wstring& word) {
  return word == L"AND" || word == L"OR" || word == L"NOT" || word == L"&&" || word == L"||";
}

}  // namespace

std::string QueryTextRefusal(const std::wstring& text) {
  const auto refuse = [](const char* what, size_t limit) {
    return std::string("Query refused: ") + what + " (at most " + std::to_string(limit) + ")\n";
  };
  if (text.size() > kMaxQueryLength) return refuse("the text is too long", kMaxQueryLength);
  size_t depth = 0, clauses = 0, term = 0;
  std::wstring word;  // the word so far, outside quotes, to leave operators uncounted
  bool quoted = false;
  const auto endWord = [&] {
    if (IsOperator(word)) --clauses;
    word.clear();
    term = 0;
  };
  // A clause begins with each word, quoted phrase or group; a backslash escapes the next
  // character, as it does for the parser.
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\\' && i + 1 < text.size()) {
      if (term++ == 0) ++clauses;
      ++term;
      word += L'\\';
      ++i;
    } else if (c == L'"') {
      if (!quoted && term++ == 0) ++clauses;
      word += c;
      quoted = !quoted;
    } else if (quoted) {
      ++term;
    } else if (std::iswspace(static_cast<wint_t>(c)) || c == L'(' || c == L')') {
      endWord();
      if (c == L'(') {
        ++clauses;
        if (++depth > kMaxQueryNesting) return refuse("too deeply nested", kMaxQueryNesting);
      } else if (c == L')' && depth > 0) {
        --depth;
      }
    } else {
      if (term++ == 0) ++clauses;
      if (word.size() < 4) word += c;
    }
    if (term > kMaxQueryTermLength) return refuse("a word or phrase is too long", kMaxQueryTermLength);
    if (clauses > kMaxQueryClauses + 1) return refuse("too many clauses", kMaxQueryClauses);
  }
  endWord();
  if (clauses > kMaxQueryClauses) return refuse("too many clauses", kMaxQueryClauses);
  return {};
}

}  // namespace indexmill
