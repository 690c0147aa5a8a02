// LSearcher: queries, existence and stamp checks and counts over a catalogue. Each call
// opens the catalogue, does its work and closes it again.
#include <algorithm>
#include <string>
#include <utility>

#include "indexlib/CatalogueDocument.h"
#include "indexlib/CatalogueSlots.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"
#include "indexlib/QueryLimits.h"
#include "indexlib/QueryParsing.h"
#include "indexlib/QuerySyntax.h"
#include "indexlib/TextNormalization.h"

using namespace indexmill;

namespace {

void FreeResultArrays(LSearcher::Result& result, size_t entries) {
  for (size_t i = 0; i < entries; ++i) {
    delete[] result.paths[i];
    delete[] result.dates[i];
  }
  delete[] result.paths;
  delete[] result.dates;
  result.paths = nullptr;
  result.dates = nullptr;
}

// A copy of the message on one line (the engine's parse errors span several), freed by
// ReleaseResult.
char* NewMessage(const std::string& message) {
  std::string line;
  for (const char c : message) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.empty()) line = "The search failed";
  char* copy = new char[line.size() + 1];
  std::copy(line.c_str(), line.c_str() + line.size() + 1, copy);
  return copy;
}

}  // namespace

LSearcher::LSearcher() = default;
LSearcher::~LSearcher() = default;

LSearcher::Result* LSearcher::Search(const char* queryText, const char* catalogueDirectory) {
  auto* result = new Result{nullptr, nullptr, 0, nullptr};
  std::string failure;  // why the search failed, for the caller: the library prints nothing
  bool failed = false;
  const auto fail = [&](std::string message) {
    failure = std::move(message);
    failed = true;
  };
  try {
    const auto catalogue = LockCatalogue(catalogueDirectory);
    if (!IndexExists(catalogueDirectory)) return result;
    ClearDeadLocks(catalogueDirectory);
    const std::wstring text = CollapsedStars(NormalizedQueryText(ToWide(queryText)));
    // The engine's parser cannot survive every text: refuse what lies beyond its limits.
    std::string refusal = QueryTextRefusal(text);
    // A text that does not parse never reaches the engine's parser, which keeps memory on it.
    if (refusal.empty()) refusal = QuerySyntaxRefusal(text);
    if (!refusal.empty()) {
      fail(refusal);
    } else {
      SearchRun run;
      RunSearch(run, catalogueDirectory, ParseQueryText(text));
      const size_t hits = run.Length();
      if (hits > 0) {
        result->paths = new char*[hits]();
        result->dates = new char*[hits]();
        for (size_t i = 0; i < hits; ++i) {
          const auto [path, date] = run.Stored(i, kFieldPathUnTokenized, kFieldModificationDate);
          result->paths[i] = NewAnsi(path.c_str());
          result->dates[i] = NewAnsi(date.c_str());
          result->count = static_cast<int>(i + 1);
        }
      }
    }
  } catch (CLuceneError& e) {
    // The wide message, which holds the query text as typed (the narrow one garbles CJK).
    fail(e.twhat() ? ToAnsi(e.twhat()) : "The search failed");
  } catch (...) {
    fail("Unknown error");
  }
  // A failure before the first entry leaves no arrays behind and tells itself from no hits.
  if (result->count == 0 && result->paths) FreeResultArrays(*result, 0);
  if (failed && result->count == 0) {
    result->count = kSearchFailed;
    result->message = NewMessage(failure);
  }
  return result;
}

void LSearcher::ReleaseResult(Result* result) {
  if (!result) return;
  if (result->paths || result->dates) FreeResultArrays(*result, static_cast<size_t>(std::max(result->count, 0)));
  delete[] result->message;
  delete result;
}

int LSearcher::FileExists(const char* filePath, const char* catalogueDirectory, int* modified) {
  if (modified) *modified = 0;
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return 0;
  auto query = FileQuery(filePath);
  if (!query) return 0;
  int found = 0;
  try {
    ClearDeadLocks(catalogueDirectory);
    SearchRun run;
    RunSearch(run, catalogueDirectory, std::move(query));
    if (run.Length() > 0) {
      const std::string stored = ToAnsi(run.Stored(0, kFieldModificationDate).c_str());
      found = 1;
      if (modified && stored != ModificationStamp(filePath)) *modified = 1;
    }
  } catch (CLuceneError&) {
  }
  return found;
}

int LSearcher::Count(const char* catalogueDirectory) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return 0;
  try {
    ClearDeadLocks(catalogueDirectory);
    const auto searcher = OpenSearcher(catalogueDirectory);
    const int documents = searcher->getReader()->numDocs();
    searcher->close();
    return documents;
  } catch (CLuceneError&) {
    return 0;
  }
}

int LSearcher::Count(const char* catalogueDirectory, const char* folder) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return 0;
  auto query = FolderQuery(folder);
  if (!query) return -1;
  try {
    ClearDeadLocks(catalogueDirectory);
    SearchRun run;
    RunSearch(run, catalogueDirectory, std::move(query));
    return static_cast<int>(run.Length());
  } catch (CLuceneError&) {
    return -1;
  }
}

int LSearcher::VisitFolder(const char* catalogueDirectory, const char* folder,
                           const std::function<void(const char* path, const char* stamp)>& each) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return 0;
  if (!folder || !*folder) return -1;
  int visited = 0;
  try {
    ClearDeadLocks(catalogueDirectory);
    const auto searcher = OpenSearcher(catalogueDirectory);
    IndexReader& reader = *searcher->getReader();
    struct Closing {
      IndexSearcher& searcher;
      ~Closing() { searcher.close(); }
    } closing{*searcher};
    VisitDocumentsUnder(reader, folder, [&](int32_t document, const wchar_t* path) {
      const std::string stamp = ToAnsi(StoredField(reader, document, kFieldModificationDate).c_str());
      each(ToAnsi(path).c_str(), stamp.c_str());
      ++visited;
      return true;
    });
  } catch (CLuceneError&) {
    return -1;
  }
  return visited;
}

int LSearcher::HasDocumentsUnder(const char* catalogueDirectory, const char* folder) {
  const auto catalogue = LockCatalogue(catalogueDirectory);
  if (!IndexExists(catalogueDirectory)) return 0;
  if (!folder || !*folder) return -1;
  try {
    ClearDeadLocks(catalogueDirectory);
    const auto searcher = OpenSearcher(catalogueDirectory);
    const bool found = AnyDocumentUnder(*searcher->getReader(), folder);
    searcher->close();
    return found ? 1 : 0;
  } catch (CLuceneError&) {
    return -1;
  }
}

char* LSearcher::GetModificationTime(const char* filePath) {
  const std::string stamp = ModificationStamp(filePath);
  char* out = new char[stamp.size() + 1];
  std::copy(stamp.c_str(), stamp.c_str() + stamp.size() + 1, out);
  return out;
}

std::string LSearcher::ModificationTimeOf(long long seconds) {
  return ModificationStampOf(static_cast<time_t>(seconds));
}

void LSearcher::ReleaseDate(char* date) { delete[] date; }

void LSearcher::ClearMemory() { LIndexer::ClearMemory(); }
