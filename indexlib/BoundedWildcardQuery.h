// A wildcard query whose terms are matched in time linear in the term times the pattern.
// The engine's own matcher backtracks at every '*', so a few stars against long terms
// take minutes while the library's lock holds every other catalogue.
#pragma once

#include "indexlib/Engine.h"

namespace indexmill {

class BoundedWildcardQuery : public lucene::search::WildcardQuery {
 public:
  explicit BoundedWildcardQuery(Term* pattern);
  Query* clone() const override;

 protected:
  lucene::search::FilteredTermEnum* getEnum(IndexReader* reader) override;
};

// True when the text matches the pattern: '?' stands for one character, '*' for any run.
bool WildcardMatches(const wchar_t* pattern, size_t patternLength, const wchar_t* text, size_t textLength);

}  // namespace indexmill
