// Shared helpers of the index library tests; the only place the tests read the engine directly.
#include "CatalogueFixture.h"

#include <gtest/gtest.h>

#include <CLucene.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace indexlib_test {
namespace {

// The engine's UTF-16 code units (in wchar_t) to UTF-8; enough for the tests' texts.
std::string Utf8(const wchar_t* text) {
  std::string out;
  // A null text is treated as empty.
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    unsigned long c = static_cast<unsigned long>(*p);
    // A high surrogate followed by a low one is merged into one code point, e.g. D83D DE00:
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. p[1] is never past the end, because a terminating
    // zero fails the low-surrogate test. A lone surrogate is encoded in three bytes as it stands.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(p[1]) - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

void SetFileTime(const std::string& path, std::time_t utcSeconds) {
  // Access and modification times are both set to the same whole second.
  const timespec times[2] = {{utcSeconds, 0}, {utcSeconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, not local time, and normalises out-of-range fields, e.g. month
  // 13 becomes January of the next year.
  return ::timegm(&tm);
}

std::vector<std::string> StoredDocument::Values(const std::string& name) const {
  std::vector<std::string> out;
  // Fields keep their stored order and their repeats, so a name stored twice gives two values in
  // that order.
  for (const auto& [n, v] : fields)
    if (n == name) out.push_back(v);
  return out;
}

std::vector<std::string> StoredDocument::Names() const {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field.first);
  return out;
}

std::vector<StoredDocument> StoredDocuments(const std::string& catalogue) {
  std::vector<StoredDocument> out;
  lucene::index::IndexReader* reader = lucene::index::IndexReader::open(catalogue.c_str());
  // Document numbers run from 0 to maxDoc()-1, and deleted slots among them are skipped.
  for (int32_t i = 0; i < reader->maxDoc(); ++i) {
    if (reader->isDeleted(i)) continue;
    lucene::document::Document document;
    reader->document(i, document);
    StoredDocument stored;
    for (lucene::document::Field* field : *document.getFields())
      stored.fields.emplace_back(Utf8(field->name()), Utf8(field->stringValue()));
    out.push_back(std::move(stored));
  }
  reader->close();
  _CLDELETE(reader);
  return out;
}

void IndexPaths(const std::string& catalogue, const std::vector<std::string>& paths, const std::string& text) {
  LIndexer indexer;
  // A single writer is opened and closed around all the paths, each indexed with the same text.
  void* writer = indexer.GetWriter(catalogue.c_str());
  for (const std::string& path : paths) indexer.IndexFromContent(writer, path.c_str(), text.c_str());
  indexer.CloseWriter(writer);
}

std::vector<std::string> SearchPaths(const std::string& query, const std::string& catalogue) {
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search(query.c_str(), catalogue.c_str());
  // A failed search is recorded as a non-fatal test failure that shows the query and its message,
  // and the function goes on.
  EXPECT_NE(result->count, LSearcher::kSearchFailed) << query << ": " << (result->message ? result->message : "");
  // std::max keeps a negative failed count from making a reversed range, so a failure gives no
  // paths.
  std::vector<std::string> paths(result->paths, result->paths + std::max(result->count, 0));
  searcher.ReleaseResult(result);
  // Sorted so tests compare path sets without depending on the order of the results.
  std::sort(paths.begin(), paths.end());
  return paths;
}

int IndexIntoNewCatalogue(const std::string& file, const std::string& catalogue) {
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  // The writer is closed whatever Index returns, and that result is passed back unchanged.
  const int result = indexer.Index(writer, file.c_str());
  indexer.CloseWriter(writer);
  return result;
}

}  // namespace indexlib_test
