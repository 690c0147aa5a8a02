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

// The longest message a result carries, in bytes: the query text in a refusal is cut.
constexpr size_t kMaxMessageBytes = 1000;

// The length of the well-formed UTF-8 sequence at the start of text, or 0 (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8SequenceLength(const unsigned char* text, size_t available, char32_t& code) {
  const unsigned char lead = text[0];
  size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Characters that end or break a line, or control one: a message shows none of them.
bool BreaksTheLine(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// A copy of the message as a result carries it, freed by ReleaseResult: valid UTF-8 (each
// byte of the query text that is not, U+FFFD), one line (every line break and control
// character a space, runs of spaces one), and at most kMaxMessageBytes (cut at a character,
// with an ellipsis).
char* NewMessage(const std::string& message) {
  static const std::string kReplacement = "\xEF\xBF\xBD", kEllipsis = "\xE2\x80\xA6";
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::string line;
  for (size_t at = 0; at < message.size();) {
    char32_t code = 0;
    const size_t length = Utf8SequenceLength(bytes + at, message.size() - at, code);
    std::string piece = length == 0 ? kReplacement : message.substr(at, length);
    if (length > 0 && (BreaksTheLine(code) || code == U' ')) piece = line.empty() || line.back() == ' ' ? "" : " ";
    at += length == 0 ? 1 : length;
    if (line.size() + piece.size() > kMaxMessageBytes - kEllipsis.size()) {
      line += kEllipsis;
      break;
    }
    line += piece;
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
