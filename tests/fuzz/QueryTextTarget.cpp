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

// Function-local statics build the directory and the catalogue once per process, on the first
// call; initialisation of such statics is thread-safe in C++11. The directory is removed at
// process exit.
const std::string& Catalogue() {
  static testsupport::TempDir dir("veltrane-queryfuzz");
  static const std::string catalogue = [] {
    const std::string path = dir / "cat";
    LIndexer indexer;
    void* writer = indexer.GetWriter(path.c_str());
    indexer.IndexFromContent(writer, "/f/a/1.pdf",
                             "Invoice page 1 of 2, 4 chairs at 17.00 EUR caf\xC3\xA9 \xEF\xAC\x81nal");
    indexer.IndexFromContent(writer, "/f/a/2.pdf", "credit note n2026-17 from Acme BE0123.456.789");
    // A word of 202 characters ("n", 200 "a", "x") exercises long words, next to short words that
    // share its letters.
    indexer.IndexFromContent(writer, "/f/b c/3.pdf", ("n" + std::string(200, 'a') + "x nix nox annex").c_str());
    indexer.CloseWriter(writer);
    return path;
  }();
  return catalogue;
}

}  // namespace

int SearchQueryText(const uint8_t* data, size_t size, std::string* message) {
  // The string keeps any zero bytes, but Search gets c_str(), so the parser sees only the bytes
  // before the first zero.
  const std::string text(reinterpret_cast<const char*>(data), size);
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search(text.c_str(), Catalogue().c_str());
  // The count and the message are copied out before ReleaseResult, after which the result must not
  // be read.
  const int count = result->count;
  if (message) *message = result->message ? result->message : "";
  searcher.ReleaseResult(result);
  return count;
}

std::string MessageFault(const std::string& message) {
  // The limit counts bytes, not characters, and is checked before decoding.
  if (message.size() > 1000) return "longer than 1,000 bytes";
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  for (size_t at = 0; at < message.size();) {
    const unsigned char lead = bytes[at];
    // The lead byte gives the sequence length: below 0x80 one, 0xC0 to 0xDF two, 0xE0 to 0xEF
    // three, 0xF0 and up four; a continuation byte (0x80 to 0xBF) gives 0 and fails.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > message.size()) return "not UTF-8 at byte " + std::to_string(at);
    // 0x7F >> length keeps the payload bits of the lead: 5 bits for length 2, 4 for 3, 3 for 4.
    // E.g. C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      if ((bytes[at + i] & 0xC0) != 0x80) return "not UTF-8 at byte " + std::to_string(at);
      code = (code << 6) | (bytes[at + i] & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms (C0 80 encodes 0 in two bytes, below the 0x80 minimum), values
    // past U+10FFFF, and UTF-16 surrogates.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return "not UTF-8 at byte " + std::to_string(at);
    // C0 and C1 controls, DEL, and the Unicode line and paragraph separators all break the
    // one-line promise.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029)
      return "a line break or control character at byte " + std::to_string(at);
    at += length;
  }
  return {};
}

std::vector<std::string> QueryCorpusFiles() {
  std::vector<std::string> files;
  // A missing corpus directory makes directory_iterator throw; sorting makes each run replay the
  // files in the same order.
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::SourceDir() + "/tests/fuzz/query-corpus"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace fuzztarget
