// Path lookups as query objects on the exact stored path, and the catalogue path limit.
#include <cstring>
#include <cwchar>
#include <functional>
#include <utility>

#include "indexlib/Engine.h"

#include <CLucene/document/FieldSelector.h>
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

namespace {

// A folder's own path and the prefix of everything below it: "/x/Docs/" and "/x/Docs" are
// the same folder; "/" stays the root.
std::pair<std::wstring, std::wstring> FolderTerms(const char* folder) {
  std::wstring exact = ToWide(folder);
  while (exact.size() > 1 && exact.back() == L'/') exact.pop_back();
  std::wstring below = exact == L"/" ? exact : exact + L'/';
  return {std::move(exact), std::move(below)};
}

// Closes and frees an engine enumeration when the lookup ends, also by an engine error.
template <class Enumeration>
struct Closing {
  Enumeration* e;
  ~Closing() {
    e->close();
    _CLDELETE(e);
  }
};

// A term of the exact stored path, held for as long as the lookup runs.
struct PathTerm {
  Term* t;
  explicit PathTerm(const std::wstring& text) : t(_CLNEW Term(kFieldPathUnTokenized, text.c_str())) {}
  ~PathTerm() { _CLDECDELETE(t); }
  PathTerm(const PathTerm&) = delete;
  PathTerm& operator=(const PathTerm&) = delete;
};

}  // namespace

bool VisitDocumentsUnder(IndexReader& reader, const char* folder,
                         const std::function<bool(int32_t document, const wchar_t* path)>& visit) {
  if (!folder || !*folder) return true;
  const auto [exact, below] = FolderTerms(folder);
  const PathTerm own(exact), prefix(below);
  // A term's documents skip the deleted ones.
  Closing<lucene::index::TermDocs> docs{reader.termDocs(own.t)};
  while (docs.e->next())
    if (!visit(docs.e->doc(), exact.c_str())) return false;
  // Terms are sorted: those below the folder follow the prefix, one after the other.
  Closing<lucene::index::TermEnum> terms{reader.terms(prefix.t)};
  do {
    const Term* term = terms.e->term(false);
    if (!term || std::wcscmp(term->field(), kFieldPathUnTokenized) != 0 ||
        std::wcsncmp(term->text(), below.c_str(), below.size()) != 0)
      return true;
    docs.e->seek(terms.e);
    while (docs.e->next())
      if (!visit(docs.e->doc(), term->text())) return false;
  } while (terms.e->next());
  return true;
}

namespace {

// Reads a stored document's exact path and stops there (it is the first field stored).
class PathFieldOnly : public lucene::document::FieldSelector {
 public:
  FieldSelectorResult accept(const TCHAR* field) const override {
    return std::wcscmp(field, kFieldPathUnTokenized) == 0 ? LOAD_AND_BREAK : NO_LOAD;
  }
};

}  // namespace

void VisitStoredPathsUnder(IndexReader& reader, const char* folder,
                           const std::function<void(int32_t document, const wchar_t* path)>& visit) {
  if (!folder || !*folder) return;
  const auto [exact, below] = FolderTerms(folder);
  const PathFieldOnly selector;
  const int32_t documents = reader.maxDoc();
  for (int32_t document = 0; document < documents; ++document) {
    if (reader.isDeleted(document)) continue;
    lucene::document::Document stored;
    if (!reader.document(document, stored, &selector)) continue;
    const TCHAR* path = stored.get(kFieldPathUnTokenized);
    if (path && (exact == path || std::wcsncmp(path, below.c_str(), below.size()) == 0)) visit(document, path);
  }
}

bool AnyDocumentUnder(IndexReader& reader, const char* folder) {
  if (!folder || !*folder) return false;
  return !VisitDocumentsUnder(reader, folder, [](int32_t, const wchar_t*) { return false; });
}

std::unique_ptr<Query> FolderQuery(const char* folder) {
  if (!folder || !*folder) return nullptr;
  const auto [exact, below] = FolderTerms(folder);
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
