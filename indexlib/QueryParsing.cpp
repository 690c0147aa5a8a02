// The engine's query parser with the writer's analyzer and the bounded wildcard query.
#include "indexlib/QueryParsing.h"

#include "indexlib/BoundedWildcardQuery.h"

namespace indexmill {

namespace {

class BoundedQueryParser : public lucene::queryParser::QueryParser {
 public:
  BoundedQueryParser(const wchar_t* field, Analyzer* analyzer) : QueryParser(field, analyzer) {}

 protected:
  // The engine's own checks and case folding first; then its pattern in our query.
  Query* getWildcardQuery(const TCHAR* field, TCHAR* termStr) override {
    Query* query = QueryParser::getWildcardQuery(field, termStr);
    auto* wildcard = dynamic_cast<lucene::search::WildcardQuery*>(query);
    if (!wildcard) return query;
    Term* pattern = wildcard->getTerm(true);
    Query* bounded = _CLNEW BoundedWildcardQuery(pattern);
    bounded->setBoost(query->getBoost());
    _CLDECDELETE(pattern);
    _CLDELETE(query);
    return bounded;
  }
};

}  // namespace

std::unique_ptr<Query> ParseQueryText(const std::wstring& text) {
  const auto analyzer = NewWriterAnalyzer();
  BoundedQueryParser parser(kFieldContent, analyzer.get());
  return std::unique_ptr<Query>(parser.parse(text.c_str()));
}

}  // namespace indexmill
