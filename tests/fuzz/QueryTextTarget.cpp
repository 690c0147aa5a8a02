// A catalogue with words of every kind the parser meets (numbers, accents, long words,
// paths), made once per process in a temporary directory.
#include "fuzz/QueryTextTarget.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "indexlib/Indexmill.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace fuzztarget {

namespace {

const std::string& Catalogue() {
  static testsupport::TempDir dir("veltrane-queryfuzz");
  static const std::string catalogue = [] {
    const std::string path = dir / "cat";
    LIndexer indexer;
    void* writer = indexer.GetWriter(path.c_str());
    indexer.IndexFromContent(writer, "/f/a/1.pdf",
                             "Invoice page 1 of 2, 4 chairs at 17.00 EUR caf\xC3\xA9 \xEF\xAC\x81nal");
    indexer.IndexFromContent(writer, "/f/a/2.pdf", "credit note n2026-17 from Acme BE0123.456.789");
    indexer.IndexFromContent(writer, "/f/b c/3.pdf", ("n" + std::string(200, 'a') + "x nix nox annex").c_str());
    indexer.CloseWriter(writer);
    return path;
  }();
  return catalogue;
}

}  // namespace

int SearchQueryText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search(text.c_str(), Catalogue().c_str());
  const int count = result->count;
  searcher.ReleaseResult(result);
  return count;
}

std::vector<std::string> QueryCorpusFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::SourceDir() + "/tests/fuzz/query-corpus"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace fuzztarget
