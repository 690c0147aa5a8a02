// The engine's query parser with the writer's analyzer and the bounded wildcard query.
#include "indexlib/QueryParsing.h"

#include "indexlib/BoundedWildcardQuery.h"
#include "indexlib/GroupQuery.h"
#include "indexlib/QuerySyntax.h"
#include "indexlib/RepeatedWordPhraseQuery.h"

#include <CLucene/search/ConstantScoreQuery.h>
#include <CLucene/search/RangeQuery.h>

#include <string>
#include <vector>

namespace indexmill {

namespace {

// The engine's fuzzy query copies its term with one reference too many, and a boolean query
// copies its clauses while rewriting: the term then stayed behind after every search.
// This one copies itself through its constructor.
class WholeCopyFuzzyQuery : public lucene::search::FuzzyQuery {
 public:
  WholeCopyFuzzyQuery(Term* term, float_t minSimilarity, size_t prefixLength)
      : FuzzyQuery(term, minSimilarity, prefixLength) {}
  Query* clone() const override {
    Query* copy = _CLNEW WholeCopyFuzzyQuery(getTerm(false), getMinSimilarity(), getPrefixLength());
    copy->setBoost(getBoost());
    return copy;
  }
};

// One token holding a text, for the analyzer's own filters.
class OneToken : public lucene::analysis::TokenStream {
 public:
  explicit OneToken(const wchar_t* text) : text_(text) {}
  lucene::analysis::Token* next(lucene::analysis::Token* token) override {
    if (done_) return nullptr;
    done_ = true;
    token->setText(text_.c_str(), static_cast<int32_t>(text_.size()));
    return token;
  }
  void close() override {}

 private:
  std::wstring text_;
  bool done_ = false;
};

// The text lowercased as the analyzer lowercased the catalogue's words: by its own filter,
// whose tables know every script and read no C locale.
std::wstring AnalyzerLowercase(const wchar_t* text) {
  OneToken source(text);
  lucene::analysis::LowerCaseFilter lower(&source, false);
  lucene::analysis::Token token;
  if (!lower.next(&token)) return text;
  return std::wstring(token.termBuffer(), token.termLength());
}

// The words of a phrase and their places in it.
std::vector<PhraseWord> WordsOf(const lucene::search::PhraseQuery& phrase) {
  std::vector<PhraseWord> words;
  Term** terms = phrase.getTerms();
  lucene::util::ValueArray<int32_t> positions;
  phrase.getPositions(positions);
  for (size_t i = 0; terms[i]; ++i) words.push_back({terms[i]->text(), i < positions.length ? positions[i] : 0});
  _CLDELETE_ARRAY(terms);
  return words;
}

// The replacement with the boost of the engine's query, which is freed.
Query* Replaced(Query* engineQuery, Query* replacement) {
  replacement->setBoost(engineQuery->getBoost());
  _CLDELETE(engineQuery);
  return replacement;
}

class BoundedQueryParser : public lucene::queryParser::QueryParser {
 public:
  BoundedQueryParser(const wchar_t* field, Analyzer* analyzer) : QueryParser(field, analyzer) {}

 protected:
  // The engine's own checks and case folding first; then its term in our query, which
  // takes any number of matching terms.
  Query* getWildcardQuery(const TCHAR* field, TCHAR* termStr) override {
    Query* query = QueryParser::getWildcardQuery(field, termStr);
    auto* wildcard = dynamic_cast<lucene::search::WildcardQuery*>(query);
    if (!wildcard) return query;
    const std::wstring pattern = wildcard->getTerm(false)->text();
    size_t prefixLength = pattern.find_first_of(L"*?");
    if (prefixLength == std::wstring::npos) prefixLength = pattern.size();
    return Replaced(query, NewTermPatternQuery(wildcard->getTerm(false)->field(), pattern.substr(0, prefixLength),
                                               pattern.substr(prefixLength)));
  }

  Query* getPrefixQuery(const TCHAR* field, TCHAR* termStr) override {
    Query* query = QueryParser::getPrefixQuery(field, termStr);
    auto* prefix = dynamic_cast<lucene::search::PrefixQuery*>(query);
    if (!prefix) return query;
    Term* term = prefix->getPrefix(false);
    return Replaced(query, NewTermPatternQuery(term->field(), term->text(), L"*"));
  }

  // The engine's own tries each bound as a date, then throws the date text away: the query
  // is always built on the bounds as typed. A bound outside the dates it can write leaks that
  // text, so the same query is built here without the detour.
  Query* getRangeQuery(const TCHAR* field, TCHAR* part1, TCHAR* part2, const bool inclusive) override {
    std::wstring low = part1, high = part2;
    if (getLowercaseExpandedTerms()) {
      low = AnalyzerLowercase(part1);
      high = AnalyzerLowercase(part2);
    }
    if (!getUseOldRangeQuery())
      return _CLNEW lucene::search::ConstantScoreRangeQuery(field, low.c_str(), high.c_str(), inclusive, inclusive);
    Term* lower = _CLNEW Term(field, low.c_str());
    Term* upper = _CLNEW Term(field, high.c_str());
    Query* range = _CLNEW lucene::search::RangeQuery(lower, upper, inclusive);
    _CLDECDELETE(lower);
    _CLDECDELETE(upper);
    return range;
  }

  // A phrase with a slop that repeats a word is matched here (RepeatedWordPhraseQuery.h).
  Query* getFieldQuery(const TCHAR* field, TCHAR* queryText, const int32_t slop) override {
    Query* query = QueryParser::getFieldQuery(field, queryText, slop);
    auto* phrase = dynamic_cast<lucene::search::PhraseQuery*>(query);
    if (!phrase || phrase->getSlop() == 0) return query;
    std::vector<PhraseWord> words = WordsOf(*phrase);
    if (!RepeatsAWord(words)) return query;
    return Replaced(query, NewRepeatedWordPhraseQuery(phrase->getFieldName(), std::move(words), phrase->getSlop()));
  }
  using QueryParser::getFieldQuery;

  Query* getFuzzyQuery(const TCHAR* field, TCHAR* termStr, const float_t minSimilarity) override {
    const std::wstring text = getLowercaseExpandedTerms() ? AnalyzerLowercase(termStr) : std::wstring(termStr);
    Term* term = _CLNEW Term(field, text.c_str());
    Query* fuzzy = nullptr;
    try {
      // Refuses a similarity outside [0, 1) by throwing.
      fuzzy = _CLNEW WholeCopyFuzzyQuery(term, minSimilarity, lucene::search::FuzzyQuery::defaultPrefixLength);
    } catch (...) {
      _CLDECDELETE(term);
      throw;
    }
    _CLDECDELETE(term);
    return fuzzy;
  }
};

using lucene::search::BooleanClause;
using lucene::search::BooleanQuery;

// True for a query no document can match: a boolean query of prohibited clauses only, or
// whose required clause, or every optional one, matches nothing.
bool MatchesNothing(Query* query) {
  auto* boolean = dynamic_cast<BooleanQuery*>(query);
  if (!boolean) return false;
  bool required = false, optionalMatches = false;
  for (BooleanClause* clause : ClausesOf(*boolean)) {
    if (clause->isProhibited()) continue;
    const bool nothing = MatchesNothing(clause->getQuery());
    if (clause->isRequired()) {
      if (nothing) return true;
      required = true;
    } else if (!nothing) {
      optionalMatches = true;
    }
  }
  return !required && !optionalMatches;
}

// A copy of a query that matches something, without its parts that match nothing, each
// boolean query in it a group whose scorer frees all its parts (GroupQuery.h).
Query* GroupsWithoutPartsMatchingNothing(Query* query) {
  auto* boolean = dynamic_cast<BooleanQuery*>(query);
  if (!boolean) return query->clone();
  BooleanQuery* copy = NewGroupQuery(*boolean);
  for (BooleanClause* clause : ClausesOf(*boolean))
    if (!MatchesNothing(clause->getQuery()))
      copy->add(GroupsWithoutPartsMatchingNothing(clause->getQuery()), true, clause->getOccur());
  return copy;
}

}  // namespace

std::unique_ptr<Query> ParseQueryText(const std::wstring& text) {
  const auto analyzer = NewWriterAnalyzer();
  BoundedQueryParser parser(kFieldContent, analyzer.get());
  std::unique_ptr<Query> query(parser.parse(AsParsed(text).c_str()));
  // The engine's scorer of a boolean query without a clause that can match stays behind
  // after the search: such parts, which find nothing anyway, never reach it.
  if (query && MatchesNothing(query.get())) return nullptr;
  // The engine's scorer of a boolean query also kept the parts of a group it never needed
  // to read ("+zzz (invoice note)").
  if (dynamic_cast<BooleanQuery*>(query.get())) query.reset(GroupsWithoutPartsMatchingNothing(query.get()));
  return query;
}

}  // namespace indexmill
