// Path lookups as query objects on the exact stored path, and the catalogue path limit.
#include <cstring>

#include "indexlib/Engine.h"

#include <CLucene/search/ConstantScoreQuery.h>
#include <CLucene/search/PrefixQuery.h>

namespace indexmill {

namespace {

std::unique_ptr<Query> ExactPath(const std::wstring& path) {
  Term* term = _CLNEW Term(kFieldPathUnTokenized, path.c_str());
  auto query = std::make_unique<lucene::search::TermQuery>(term);
  _CLDECDELETE(term);
  return query;
}

}  // namespace

std::unique_ptr<Query> FileQuery(const char* path) {
  if (!path || !*path) return nullptr;
  return ExactPath(ToWide(path));
}

std::unique_ptr<Query> FolderQuery(const char* folder) {
  if (!folder || !*folder) return nullptr;
  std::wstring exact = ToWide(folder);
  // "/x/Docs/" and "/x/Docs" are the same folder; "/" stays the root.
  while (exact.size() > 1 && exact.back() == L'/') exact.pop_back();
  const std::wstring below = exact == L"/" ? exact : exact + L'/';
  // A filter, not a prefix query: a folder may hold more documents than a query has clauses.
  Term* prefix = _CLNEW Term(kFieldPathUnTokenized, below.c_str());
  auto* filter = _CLNEW lucene::search::PrefixFilter(prefix);
  _CLDECDELETE(prefix);
  auto query = std::make_unique<lucene::search::BooleanQuery>();
  query->add(_CLNEW lucene::search::ConstantScoreQuery(filter), true, lucene::search::BooleanClause::SHOULD);
  query->add(ExactPath(exact).release(), true, lucene::search::BooleanClause::SHOULD);
  return query;
}

bool CataloguePathFits(const char* directory) { return directory && std::strlen(directory) <= kMaxCataloguePath; }

void CheckCataloguePath(const std::string& directory) {
  if (CataloguePathFits(directory.c_str())) return;
  throw LIndexError(LIndexError::kPathTooLong, "The catalogue directory's path is longer than " +
                                                   std::to_string(kMaxCataloguePath) +
                                                   " bytes: " + directory.substr(0, 200) + "...");
}

}  // namespace indexmill
