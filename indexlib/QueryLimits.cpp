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
    return std::string("Query refused: ") + what + " (at most " + std::to_string(limit) + ")";
  };
  if (text.size() > kMaxQueryLength) return refuse("the text is too long", kMaxQueryLength);
  size_t depth = 0, clauses = 0, term = 0, wildcards = 0;
  std::wstring word;  // the word so far, outside quotes, to leave operators uncounted
  bool quoted = false;
  bool exclusiveRange = false;  // inside {...}, where the engine's lexer knows no escapes
  const auto endWord = [&] {
    if (IsOperator(word)) --clauses;
    word.clear();
    term = 0;
  };
  // A clause begins with each word, quoted phrase or group; a backslash escapes the next
  // character, as it does for the parser.
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (exclusiveRange) {
      // The engine's parser frees a pointer it did not allocate once a quoted bound of an
      // exclusive range has been read, whether or not the range then parses.
      if (c == L'"') return "Query refused: a quoted bound in an exclusive range";
      if (c == L'}') exclusiveRange = false;
      ++term;
    } else if (c == L'\\' && i + 1 < text.size()) {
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
      if (c == L'{') exclusiveRange = true;
      if ((c == L'*' || c == L'?') && ++wildcards > kMaxQueryWildcards)
        return refuse("too many wildcards", kMaxQueryWildcards);
    }
    if (clauses > kMaxQueryClauses + 1) return refuse("too many clauses", kMaxQueryClauses);
  }
  endWord();
  if (clauses > kMaxQueryClauses) return refuse("too many clauses", kMaxQueryClauses);
  return {};
}

std::wstring CollapsedStars(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  bool quoted = false;
  bool afterStar = false;  // the last character written is a wildcard star
  wchar_t rangeEnd = 0;    // the closing bracket while inside a range
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    const bool star = !rangeEnd && !quoted && c == L'*';
    if (rangeEnd) {
      if (c == rangeEnd) rangeEnd = 0;
    } else if (c == L'\\' && i + 1 < text.size()) {
      out += c;
      out += text[++i];
      afterStar = false;
      continue;
    } else if (c == L'"') {
      quoted = !quoted;
    } else if (star && afterStar) {
      continue;
    } else if (!quoted && (c == L'[' || c == L'{')) {
      rangeEnd = c == L'[' ? L']' : L'}';
    }
    out += c;
    afterStar = star;
  }
  return out;
}

}  // namespace indexmill
