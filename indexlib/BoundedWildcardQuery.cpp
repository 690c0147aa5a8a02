// Prefix and wildcard terms enumerated from the literal prefix and matched greedily, going
// back only to the last star: each term costs at most its length times the pattern's. The
// documents of every matching term are collected in one filter.
#include "indexlib/BoundedWildcardQuery.h"

#include <CLucene/search/ConstantScoreQuery.h>
#include <CLucene/util/BitSet.h>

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

using lucene::index::TermDocs;
using lucene::index::TermEnum;
using lucene::util::BitSet;

class TermPatternFilter : public lucene::search::Filter {
 public:
  TermPatternFilter(std::wstring field, std::wstring prefix, std::wstring pattern)
      : field_(std::move(field)), prefix_(std::move(prefix)), pattern_(std::move(pattern)) {}

  Filter* clone() const override { return _CLNEW TermPatternFilter(field_, prefix_, pattern_); }

  TCHAR* toString() override {
    const std::wstring text = field_ + L":" + prefix_ + pattern_;
    TCHAR* copy = _CL_NEWARRAY(TCHAR, text.size() + 1);
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  }

  // Terms come in order: the walk starts at the prefix and ends at the first term of
  // another field or prefix.
  BitSet* bits(IndexReader* reader) override {
    auto* bits = _CLNEW BitSet(reader->maxDoc());
    Term* start = _CLNEW Term(field_.c_str(), prefix_.c_str());
    TermEnum* terms = reader->terms(start);
    _CLDECDELETE(start);
    TermDocs* documents = reader->termDocs();
    try {
      do {
        Term* term = terms->term(false);
        if (!term || !InRun(term)) break;
        const size_t length = term->textLength();
        if (!WildcardMatches(pattern_.c_str(), pattern_.size(), term->text() + prefix_.size(), length - prefix_.size()))
          continue;
        documents->seek(term);
        while (documents->next()) bits->set(documents->doc());
      } while (terms->next());
    } catch (...) {
      Close(terms, documents);
      _CLDELETE(bits);
      throw;
    }
    Close(terms, documents);
    return bits;
  }

 private:
  bool InRun(Term* term) const {
    return std::wcscmp(term->field(), field_.c_str()) == 0 && term->textLength() >= prefix_.size() &&
           std::wmemcmp(term->text(), prefix_.c_str(), prefix_.size()) == 0;
  }

  static void Close(TermEnum* terms, TermDocs* documents) {
    terms->close();
    _CLDELETE(terms);
    documents->close();
    _CLDELETE(documents);
  }

  std::wstring field_;
  std::wstring prefix_;
  std::wstring pattern_;
};

}  // namespace

Query* NewTermPatternQuery(const wchar_t* field, const std::wstring& prefix, const std::wstring& pattern) {
  return _CLNEW lucene::search::ConstantScoreQuery(_CLNEW TermPatternFilter(field, prefix, pattern));
}

}  // namespace indexmill
