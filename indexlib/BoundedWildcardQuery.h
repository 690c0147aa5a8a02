// Prefix and wildcard queries over any number of terms, matched in time linear in the term
// times the pattern. The engine's own forms rewrite into one clause per matching term and
// fail beyond 1,024 of them (a prefix such as "inv1*" meets thousands of invoice numbers),
// and its matcher backtracks at every '*', so a few stars against long terms took minutes
// while the library's lock held every other catalogue.
#pragma once

#include "indexlib/Engine.h"

#include <string>

namespace indexmill {

// The documents holding a term of the field that begins with the literal prefix and whose
// rest matches the pattern ('?' one character, '*' any run; an empty pattern matches only
// an empty rest, a pattern of "*" any rest). Every document scores the same (the query's
// boost): a filter over the term walk, without a clause per term, so no limit of terms.
Query* NewTermPatternQuery(const wchar_t* field, const std::wstring& prefix, const std::wstring& pattern);

// True when the text matches the pattern: '?' stands for one character, '*' for any run.
bool WildcardMatches(const wchar_t* pattern, size_t patternLength, const wchar_t* text, size_t textLength);

}  // namespace indexmill
