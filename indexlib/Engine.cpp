// Helpers shared by the index library's calls: strings, analyzers, locks, path phrases, runs.
#include "indexlib/Engine.h"

#include "indexlib/DamagedCatalogues.h"
#include "indexlib/GuardedDirectory.h"
#include "indexlib/WriterHandle.h"
#include "platform/encoding.h"
#include "platform/mutex.h"

#include <CLucene/document/FieldSelector.h>
#include <CLucene/store/RAMDirectory.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace indexmill {

namespace {
// The engine keeps pointers to stop-word lists: they must outlive every analyzer.
const TCHAR* kNoStopWords[] = {nullptr};

// The engine builds some of its process-wide objects when they are first needed, without a
// lock: two catalogues' first steps on two threads would both build them. Its table of
// per-thread values (an analyzer's token stream, a reader's term enumerator) and that
// table's lock: one would lock a mutex the other is still constructing. Its filter of
// catalogue file names, made when a writer first opens: one of the two is lost. One value
// stored and dropped, and one writer opened in memory and closed, build them here, once,
// before any catalogue call reaches the engine.
void BuildEngineGlobals() {
  static std::once_flag once;
  std::call_once(once, [] {
    lucene::util::StringReader text(L"");
    lucene::analysis::standard::StandardAnalyzer analyzer(kNoStopWords);
    analyzer.reusableTokenStream(kFieldContent, &text);
    lucene::store::RAMDirectory memory;
    lucene::index::IndexWriter writer(&memory, &analyzer, true);
    writer.close();
  });
}
}  // namespace

std::wstring ToWide(const char* text) { return ToEngine(platform::AnsiToWide(text ? text : "")); }

std::wstring ToEngine(std::wstring_view wide) {
  // The engine writes each wide character in at most three bytes, so characters beyond
  // the basic plane go in as UTF-16 surrogate pairs. The U+DC80.. stand-ins of bytes
  // that are not UTF-8 pass as they are: the trip back gives the same bytes.
  const auto beyondPlane = [](wchar_t c) {
    const auto code = static_cast<unsigned long>(c);
    return code > 0xFFFF && code <= 0x10FFFF;
  };
  // Most texts have none: copied whole.
  if (std::none_of(wide.begin(), wide.end(), beyondPlane)) return std::wstring(wide);
  std::wstring out;
  out.reserve(wide.size() + 16);
  for (const wchar_t c : wide) {
    const auto code = static_cast<unsigned long>(c);
    if (beyondPlane(c)) {
      out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += c;
    }
  }
  return out;
}

std::string ToAnsi(const wchar_t* text) {
  std::wstring wide;
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    const auto high = static_cast<unsigned long>(p[0]);
    const auto low = static_cast<unsigned long>(p[1]);
    if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      wide += static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
      ++p;
    } else {
      wide += *p;
    }
  }
  return platform::WideToAnsi(wide);
}

char* NewAnsi(const wchar_t* text) {
  const std::string bytes = ToAnsi(text);
  char* out = new char[bytes.size() + 1];
  std::memcpy(out, bytes.c_str(), bytes.size() + 1);
  return out;
}

std::unique_ptr<Analyzer> NewWriterAnalyzer() {
  return std::make_unique<lucene::analysis::standard::StandardAnalyzer>(kNoStopWords);
}

std::string CatalogueKey(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(directory, error);
  return (error ? fs::path(directory).lexically_normal() : canonical).string();
}

std::recursive_mutex& CatalogueLockOf(const std::string& key) {
  BuildEngineGlobals();
  // One lock per catalogue, kept for the life of the process: a service has a few.
  struct CatalogueLocks {
    platform::Mutex guard;
    std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks GUARDED_BY(guard);
  };
  static auto* table = new CatalogueLocks;
  const platform::MutexLock held(table->guard);
  auto& slot = table->locks[key];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

std::unique_lock<std::recursive_mutex> LockCatalogue(const std::string& directory) {
  return std::unique_lock<std::recursive_mutex>(CatalogueLockOf(CatalogueKey(directory)));
}

bool IndexExists(const char* directory) {
  if (!directory || !CataloguePathFits(directory)) return false;
  // The segments generation file is replaced whole, never removed, by every commit (see
  // GuardedDirectory), so it answers for a committed catalogue at any moment. A listing
  // alone does not: a commit adds the new segments file and removes the old one while
  // the listing runs, and it may see neither.
  struct stat st {};
  const std::string generation = std::string(directory) + "/segments.gen";
  return ::stat(generation.c_str(), &st) == 0 || IndexReader::indexExists(directory);
}

bool ClearLocks(const char* directory) {
  if (!IndexReader::isLocked(directory)) return false;
  try {
    IndexReader::unlock(directory);
  } catch (CLuceneError&) {
    // A directory that refuses writes keeps the lock; the next writer reports the refusal.
  }
  return true;
}

IndexReader* OpenDeleter(const char* directory) {
  // A damaged catalogue is not opened again (see OpenSearcher).
  if (const std::string damage = KnownDamage(directory); !damage.empty())
    throw CLuceneError(CL_ERR_IO, damage.c_str(), false);
  // The reader writes through a directory of ours, whose write failures are caught where
  // they happen (see GuardedDirectory); CommitDeleter gives the reference back.
  auto* dir = _CLNEW GuardedDirectory(directory);
  try {
    return IndexReader::open(dir, false);
  } catch (...) {
    _CLDECDELETE(dir);
    throw;
  }
}

void CommitDeleter(IndexReader*& reader, bool close) {
  auto* dir = static_cast<GuardedDirectory*>(reader->directory());
  const std::string path = dir->path();
  int code = 0;
  std::string text;
  try {
    reader->flush();
    if (close) reader->close();
  } catch (CLuceneError& e) {
    code = e.number() ? e.number() : CL_ERR_IO;
    text = e.what() ? e.what() : "";
  }
  const bool failed = dir->failure() != 0;
  if (!failed && !close) {
    if (code) throw LIndexError(code, text);
    return;
  }
  const LIndexError error = failed ? WriteFailureError(*dir) : LIndexError(code, text);
  // The failed directory drops whatever the reader's teardown would write.
  try {
    delete reader;
  } catch (...) {
  }
  reader = nullptr;
  _CLDECDELETE(dir);
  // Called only while this process holds the catalogue: a lock still there is stale.
  ClearLocks(path.c_str());
  if (failed || code) throw error;
}

void DeleteByPath(IndexWriter* writer, IndexReader* reader, const char* path) {
  const std::wstring text = ToWide(path);
  Term* term = _CLNEW Term(kFieldPathUnTokenized, text.c_str());
  try {
    if (writer) {
      writer->deleteDocuments(term);
    } else if (reader) {
      reader->deleteDocuments(term);
    }
  } catch (...) {
    _CLDECDELETE(term);
    throw;
  }
  _CLDECDELETE(term);
}

void ReplaceByPath(IndexWriter& writer, const char* path, Document& document) {
  const std::wstring text = ToWide(path);
  Term* term = _CLNEW Term(kFieldPathUnTokenized, text.c_str());
  try {
    writer.updateDocument(term, &document);
  } catch (...) {
    _CLDECDELETE(term);
    throw;
  }
  _CLDECDELETE(term);
}

bool FileReadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

SearchRun::~SearchRun() {
  query.reset();
  if (searcher) searcher->close();
}

namespace {

struct ScoredDocument {
  float_t score;
  int32_t document;
};

// Takes what the engine's hit list would hold: every document scoring above zero.
class EveryHit : public lucene::search::HitCollector {
 public:
  explicit EveryHit(std::vector<ScoredDocument>& hits) : hits_(hits) {}
  void collect(const int32_t document, const float_t score) override {
    if (score > 0.0f) hits_.push_back({score, document});
  }

 private:
  std::vector<ScoredDocument>& hits_;
};

// Loads the named fields only: a catalogue document also stores its whole text. The
// reading stops once each named field was met (a document's first value of a field is the
// one read), so the text stored after them is not read through.
class OnlyFields : public lucene::document::FieldSelector {
 public:
  OnlyFields(const wchar_t* first, const wchar_t* second) : first_(first), second_(second) {}
  FieldSelectorResult accept(const TCHAR* name) const override {
    bool* seen = nullptr;
    if (!firstSeen_ && std::wcscmp(name, first_) == 0)
      seen = &firstSeen_;
    else if (second_ && !secondSeen_ && std::wcscmp(name, second_) == 0)
      seen = &secondSeen_;
    if (!seen) return NO_LOAD;
    *seen = true;
    return firstSeen_ && (!second_ || secondSeen_) ? LOAD_AND_BREAK : LOAD;
  }

 private:
  const wchar_t* first_;
  const wchar_t* second_;
  // The selector serves one document read.
  mutable bool firstSeen_ = false;
  mutable bool secondSeen_ = false;
};

std::wstring StoredValue(const Document& document, const wchar_t* field) {
  const wchar_t* value = document.get(field);
  return value ? value : L"";
}

}  // namespace

std::wstring StoredField(IndexReader& reader, int32_t documentNumber, const wchar_t* field) {
  Document document;
  const OnlyFields selector(field, nullptr);
  reader.document(documentNumber, document, &selector);
  return StoredValue(document, field);
}

std::wstring SearchRun::Stored(size_t entry, const wchar_t* field) const {
  return StoredField(*searcher->getReader(), documents.at(entry), field);
}

std::pair<std::wstring, std::wstring> SearchRun::Stored(size_t entry, const wchar_t* first,
                                                        const wchar_t* second) const {
  Document document;
  const OnlyFields selector(first, second);
  searcher->getReader()->document(documents.at(entry), document, &selector);
  return {StoredValue(document, first), StoredValue(document, second)};
}

std::unique_ptr<IndexSearcher> OpenSearcher(const char* directory) {
  // A commit or merge in another process may remove a file of the generation the engine
  // just read; the next attempt reads the new generation. When two failed attempts in a
  // row met the same files, the catalogue is damaged: trying it again would fail again,
  // and each failed opening keeps memory inside the engine (DamagedCatalogues.h).
  constexpr int kAttempts = 20;
  if (const std::string damage = KnownDamage(directory); !damage.empty())
    throw CLuceneError(CL_ERR_IO, damage.c_str(), false);
  std::optional<std::string> filesAtLastFailure;
  for (int attempt = 1;; ++attempt) {
    try {
      auto searcher = std::make_unique<IndexSearcher>(directory);
      ForgetDamage(directory);
      return searcher;
    } catch (CLuceneError& e) {
      if (e.number() != CL_ERR_IO || !IndexExists(directory)) throw;
      std::string files = CatalogueFingerprint(directory);
      if (files == filesAtLastFailure) {
        NoteDamage(directory, files, e.what() ? e.what() : "");
        throw;
      }
      if (attempt == kAttempts) throw;
      filesAtLastFailure = std::move(files);
    }
  }
}

void RunSearch(SearchRun& run, const char* directory, std::unique_ptr<Query> query) {
  run.query = std::move(query);
  run.searcher = OpenSearcher(directory);
  run.documents.clear();
  if (!run.query) return;
  std::vector<ScoredDocument> hits;
  EveryHit collector(hits);
  run.searcher->_search(run.query.get(), nullptr, &collector);
  // The engine's hit order: higher score first, equal scores in catalogue order.
  std::sort(hits.begin(), hits.end(), [](const ScoredDocument& a, const ScoredDocument& b) {
    return a.score != b.score ? a.score > b.score : a.document < b.document;
  });
  run.documents.reserve(hits.size());
  for (const ScoredDocument& hit : hits) run.documents.push_back(hit.document);
}

}  // namespace indexmill
