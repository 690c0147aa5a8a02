// Wildcard terms enumerated from the pattern's literal prefix and matched greedily, going
// back only to the last star: each term costs at most its length times the pattern's.
#include "indexlib/BoundedWildcardQuery.h"

#include <cwchar>

namespace indexmill {

bool WildcardMatches(const wchar_t* pattern, size_t patternLength, const wchar_t* text, size_t textLength) {
  size_t p = 0, t = 0;
  size_t star = patternLength, resume = 0;  // the last star seen and where its run ends
  while (t < textLength) {
    if (p < patternLength && (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < patternLength && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (star != patternLength) {
      // Earlier stars never need another try: the last one can take up any extra text.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == L'*') ++p;
  return p == patternLength;
}

namespace {

class WildcardTerms : public lucene::search::FilteredTermEnum {
 public:
  WildcardTerms(IndexReader* reader, const Term* pattern) : field_(pattern->field()), pattern_(pattern->text()) {
    prefixLength_ = pattern_.find_first_of(L"*?");
    if (prefixLength_ == std::wstring::npos) prefixLength_ = pattern_.size();
    Term* start = _CLNEW Term(pattern->field(), pattern_.substr(0, prefixLength_).c_str());
    setEnum(reader->terms(start));
    _CLDECDELETE(start);
  }
  float_t difference() override { return 1.0f; }
  const char* getObjectName() const override { return "WildcardTerms"; }

 protected:
  bool termCompare(Term* term) override {
    // Terms come in order: the first of another field or prefix ends the run.
    const wchar_t* text = term->text();
    const size_t length = term->textLength();
    if (std::wcscmp(term->field(), field_.c_str()) != 0 || length < prefixLength_ ||
        std::wmemcmp(text, pattern_.c_str(), prefixLength_) != 0) {
      ended_ = true;
      return false;
    }
    return WildcardMatches(pattern_.c_str() + prefixLength_, pattern_.size() - prefixLength_, text + prefixLength_,
                           length - prefixLength_);
  }
  bool endEnum() override { return ended_; }

 private:
  std::wstring field_;
  std::wstring pattern_;
  size_t prefixLength_ = 0;
  bool ended_ = false;
};

}  // namespace

BoundedWildcardQuery::BoundedWildcardQuery(Term* pattern) : WildcardQuery(pattern) {}

// The engine's copy shares the pattern term without a reference of its own, so a copy
// (a boolean query copies its clauses while rewriting them) read it after it was freed.
Query* BoundedWildcardQuery::clone() const {
  Query* copy = _CLNEW BoundedWildcardQuery(getTerm(false));
  copy->setBoost(getBoost());
  return copy;
}

lucene::search::FilteredTermEnum* BoundedWildcardQuery::getEnum(IndexReader* reader) {
  return _CLNEW WildcardTerms(reader, getTerm(false));
}

}  // namespace indexmill
