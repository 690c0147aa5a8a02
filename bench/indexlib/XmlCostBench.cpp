// The cost of one hostile invoice XML file near the 64 MB limit: generated worst cases, each
// indexed into a new catalogue in a child process of its own, so that its peak memory is its
// own. Target: under 10 s and at most 6 x the file's size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "indexlib/Indexmill.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Seconds;

namespace {

constexpr size_t kMb = 1 << 20;

// One element carrying `bytes` of distinct attributes.
std::string ManyAttributes(size_t bytes) {
  std::string xml = "<Invoice><InvoiceInformation><RecognizedText a";
  for (size_t i = 0; xml.size() < bytes; ++i) xml += " a" + std::to_string(i) + "=\"v\"";
  return xml + ">x</RecognizedText></InvoiceInformation></Invoice>";
}

// `bytes` of distinct user stamps.
std::string ManyStamps(size_t bytes) {
  std::string xml = "<Invoice><UserStamps>";
  for (size_t i = 0; xml.size() < bytes; ++i)
    xml += "<UserDefinedStamp><Id>S" + std::to_string(i) + "</Id><PredefText>T" + std::to_string(i) +
           "</PredefText></UserDefinedStamp>";
  return xml + "</UserStamps></Invoice>";
}

// `bytes` of the smallest elements there are.
std::string SmallElements(size_t bytes) {
  std::string xml = "<Invoice>";
  xml.reserve(bytes + 32);
  while (xml.size() < bytes) xml += "<a/>";
  return xml + "</Invoice>";
}

// `bytes` of empty elements on the way to fields the index reads.
std::string EmptyWays(size_t bytes) {
  std::string xml = "<Invoice>";
  xml.reserve(bytes + 32);
  while (xml.size() < bytes) xml += "<InvoiceInformation/>";
  return xml + "</Invoice>";
}

// One text of `bytes` in a field the index reads.
std::string OneBigText(size_t bytes) {
  std::string xml = "<Invoice><InvoiceInformation><RecognizedText>";
  xml.reserve(bytes + 64);
  for (size_t i = 0; xml.size() < bytes; ++i) xml += "word" + std::to_string(i % 1000) + " ";
  return xml + "</RecognizedText></InvoiceInformation></Invoice>";
}

// The same text as one child of a UBL invoice, which the content takes whole.
std::string OneBigUblNote(size_t bytes) {
  std::string xml = "<Invoice xmlns:cbc=\"urn:cbc\"><cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:Note>";
  xml.reserve(bytes + 64);
  for (size_t i = 0; xml.size() < bytes; ++i) xml += "word" + std::to_string(i % 1000) + " ";
  return xml + "</cbc:Note></Invoice>";
}

struct Case {
  const char* name;
  std::function<std::string(size_t)> make;
  size_t bytes;
};

// Indexes the file in a child process; prints its time, its result and its peak memory.
void Measure(const fs::path& work, const Case& c) {
  const fs::path file = work / (std::string(c.name) + ".xml");
  {
    const std::string xml = c.make(c.bytes);
    std::ofstream(file, std::ios::binary) << xml;
  }
  const double size = static_cast<double>(fs::file_size(file));
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    LIndexer indexer;
    void* writer = indexer.GetWriter((work / (std::string(c.name) + "-catalogue")).c_str());
    const int loaded = indexer.Index(writer, file.c_str());
    indexer.CloseWriter(writer);
    ::_exit(loaded == 1 ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const double seconds = Seconds(start);
  const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("(x) %-16s %6.1f MB file: %s, %.2f s, peak %.0f MB = %.1f x the file (targets: < 10 s, <= 6 x)\n", c.name,
              size / kMb, WIFEXITED(status) ? (WEXITSTATUS(status) == 0 ? "indexed" : "refused") : "crashed", seconds,
              peakMb, peakMb * kMb / size);
  fs::remove(file);
}

}  // namespace

int main() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/xml-cost-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  const std::vector<Case> cases = {
      {"attributes", ManyAttributes, 4 * kMb},     {"user-stamps", ManyStamps, 16 * kMb},
      {"small-elements", SmallElements, 63 * kMb}, {"empty-ways", EmptyWays, 63 * kMb},
      {"one-big-text", OneBigText, 63 * kMb},      {"one-big-ubl-note", OneBigUblNote, 63 * kMb},
  };
  for (const Case& c : cases) Measure(work, c);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
