// Index library benchmark. Measures in one run, on the same generated data:
//  (a) IndexFromContent throughput for 10,000 documents of about 2 KB of invoice-like text,
//      against a plain CLucene loop adding the same documents with the same analyzer
//      (ratio, target >= 0.9);
//  (b) LSearcher::Search of a path:"folder" query with 100,000 hits (time and peak memory,
//      targets < 2 s and < 200 MB);
//  (c) LIndexer::Index of 1,000 UBL invoices each embedding a 2-page PDF (files per second);
//  (d) LSearcher::Search of a prefix over 100,000 invoice numbers (one per document) against
//      a one-word search with as many hits on the same catalogue (time ratio).
// Prints one line per figure, the ratio last.
#include <CLucene.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "indexlib/Indexmill.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::PeakMemoryMb;
using bench::ResetPeakMemory;
using bench::Seconds;

// The pool InvoiceText draws from uniformly. The distribution takes its upper end from std::size,
// so words can be added or removed here without touching that code.
const char* const kWords[] = {"invoice", "credit",    "note",     "total",    "amount",   "VAT",      "BE0123456789",
                              "due",     "payment",   "IBAN",     "BE71",     "0961",     "2345",     "6769",
                              "order",   "delivery",  "Acme",     "Brussels", "Gent",     "quantity", "unit",
                              "price",   "EUR",       "discount", "supplier", "customer", "street",   "12",
                              "2024",    "reference", "account",  "net"};

// About 2 KB of invoice-like text, different for every document.
std::string InvoiceText(std::mt19937& random) {
  std::string text;
  // With the 32 entries above, indices run from 0 to 31 inclusive.
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> number(1, 99999);
  // The loop stops at the first append that passes 2000 bytes, so each text is a little over 2000,
  // overshooting by at most one word and one number.
  while (text.size() < 2000) {
    text += kWords[word(random)];
    text += ' ';
    // A number follows a word only when the length happens to be a multiple of 7, so numbers fall
    // at irregular places. Starting empty, "invoice " leaves length 8 and gets no number; a length
    // of 14 would get one.
    if (text.size() % 7 == 0) text += std::to_string(number(random)) + ",00 ";
  }
  return text;
}

// Each char is copied into a wchar_t unchanged, which is exact only for ASCII. All paths and texts
// generated here are ASCII.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// (a) The plain engine loop: the same four fields, the same analyzer, the same limits.
double PlainCLuceneRate(const std::string& catalogue, const std::vector<std::string>& paths,
                        const std::vector<std::string>& texts) {
  using namespace lucene::document;
  // A list holding only its null terminator gives the analyzer no stop words. The same list is
  // used in every catalogue built in this file.
  const TCHAR* noStopWords[] = {nullptr};
  // The clock starts before the analyzer and writer exist, so creating the catalogue is timed, as
  // GetWriter is in IndexmillRate.
  const auto start = Clock::now();
  lucene::analysis::standard::StandardAnalyzer analyzer(noStopWords);
  // The true argument creates a new catalogue at this path instead of opening an existing one.
  lucene::index::IndexWriter writer(catalogue.c_str(), &analyzer, true);
  writer.setMaxFieldLength(10000);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::wstring path = Widen(paths[i]);
    Document document;
    // The untokenized path is indexed as one whole term, while "path" is split into words that a
    // phrase query can match.
    document.add(*_CLNEW Field(L"pathUnTokenized", path.c_str(), Field::STORE_YES | Field::INDEX_UNTOKENIZED));
    document.add(*_CLNEW Field(L"path", path.c_str(), Field::STORE_YES | Field::INDEX_TOKENIZED));
    document.add(*_CLNEW Field(L"modificationDate", L"01240102030405", Field::STORE_YES | Field::INDEX_TOKENIZED));
    document.add(*_CLNEW Field(L"content", Widen(texts[i]).c_str(), Field::STORE_YES | Field::INDEX_TOKENIZED));
    writer.addDocument(&document);
  }
  // Closing inside the timed span puts the final flush into the rate, matching CloseWriter in
  // IndexmillRate.
  writer.close();
  // Documents per second: for example, 10000 documents in 4 s give 2500.
  return static_cast<double>(paths.size()) / Seconds(start);
}

double IndexmillRate(const std::string& catalogue, const std::vector<std::string>& paths,
                     const std::vector<std::string>& texts) {
  const auto start = Clock::now();
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  // Takes one writer for the whole loop and closes it before the clock stops, the same shape as
  // the plain loop.
  for (size_t i = 0; i < paths.size(); ++i) indexer.IndexFromContent(writer, paths[i].c_str(), texts[i].c_str());
  indexer.CloseWriter(writer);
  return static_cast<double>(paths.size()) / Seconds(start);
}

void MeasureIndexFromContent(const fs::path& work) {
  // The fixed seed makes the texts identical on every run, so rates from separate runs are
  // measured on the same data.
  std::mt19937 random(42);
  std::vector<std::string> paths, texts;
  for (int i = 0; i < 10000; ++i) {
    // i % 50 spreads the documents over 50 folders. Document 123, for example, goes to "dossier
    // 23".
    paths.push_back("/archive/dossier " + std::to_string(i % 50) + "/2024/invoice-" + std::to_string(i) + ".pdf");
    texts.push_back(InvoiceText(random));
  }
  // Warm both paths once on a small set so that neither pays for first use alone.
  PlainCLuceneRate((work / "warm-a").string(), {paths[0]}, {texts[0]});
  IndexmillRate((work / "warm-b").string(), {paths[0]}, {texts[0]});
  // Each run writes its own catalogue directory, so neither sees the other's files. A ratio above
  // 1 means LIndexer was faster.
  const double plain = PlainCLuceneRate((work / "plain").string(), paths, texts);
  const double ours = IndexmillRate((work / "indexmill").string(), paths, texts);
  std::printf(
      "(a) IndexFromContent: 10000 documents of ~2 KB: %.0f docs/s; plain CLucene %.0f docs/s; "
      "target ratio >= 0.9; ratio %.2f\n",
      ours, plain, ours / plain);
}

void MeasureFolderSearch(const fs::path& work) {
  const std::string catalogue = (work / "search").string();
  {
    // Built with the plain engine: this part measures the search, not the filling.
    const TCHAR* noStopWords[] = {nullptr};
    lucene::analysis::standard::StandardAnalyzer analyzer(noStopWords);
    lucene::index::IndexWriter writer(catalogue.c_str(), &analyzer, true);
    writer.setMaxFieldLength(10000);
    for (int i = 0; i < 100000; ++i) {
      using lucene::document::Field;
      // i / 1000 puts 1000 documents in each of 100 subfolders. All of them lie under
      // "/archive/in/the folder", so the query below matches all 100,000.
      const std::wstring path =
          L"/archive/in/the folder/" + std::to_wstring(i / 1000) + L"/scan " + std::to_wstring(i) + L".pdf";
      lucene::document::Document document;
      document.add(*_CLNEW Field(L"pathUnTokenized", path.c_str(), Field::STORE_YES | Field::INDEX_UNTOKENIZED));
      document.add(*_CLNEW Field(L"path", path.c_str(), Field::STORE_YES | Field::INDEX_TOKENIZED));
      document.add(*_CLNEW Field(L"modificationDate", L"01240102030405", Field::STORE_YES | Field::INDEX_TOKENIZED));
      document.add(*_CLNEW Field(L"content", L"short", Field::STORE_YES | Field::INDEX_TOKENIZED));
      writer.addDocument(&document);
    }
    // Optimizing merges the segments into one before closing, so the timed search reads a single
    // segment.
    writer.optimize();
    writer.close();
  }
  LSearcher searcher;
  const double before = PeakMemoryMb();
  // Resetting brings the high-water mark down to the current resident size, so the peak read after
  // the search covers the search on top of what was already resident.
  ResetPeakMemory();
  const auto start = Clock::now();
  // A phrase query on the tokenized path field: the quoted words must occur in this order.
  LSearcher::Result* result = searcher.Search("path:\"/archive/in/the folder\"", catalogue.c_str());
  const double seconds = Seconds(start);
  const double peak = PeakMemoryMb();
  // The count is read before ReleaseResult because the result is not used after it is released.
  const int hits = result->count;
  searcher.ReleaseResult(result);
  // Ratios below 1 are within target. For example, 1.0 s gives 0.50 against the 2 s target.
  std::printf(
      "(b) Search path:\"folder\": %d hits in %.2f s, peak memory %.0f MB (before %.0f MB); "
      "targets < 2 s, < 200 MB; ratio to targets %.2f (time), %.2f (memory)\n",
      hits, seconds, peak, before, seconds / 2.0, peak / 200.0);
}

// Seconds of one search and its hits.
std::pair<double, int> TimedSearch(const char* query, const std::string& catalogue) {
  LSearcher searcher;
  // Only Search is timed, not the searcher's construction or the release of its result.
  const auto start = Clock::now();
  LSearcher::Result* result = searcher.Search(query, catalogue.c_str());
  const double seconds = Seconds(start);
  const int hits = result->count;
  searcher.ReleaseResult(result);
  return {seconds, hits};
}

void MeasurePrefixSearch(const fs::path& work) {
  const std::string catalogue = (work / "prefix").string();
  {
    // Built with the plain engine, as for (b).
    const TCHAR* noStopWords[] = {nullptr};
    lucene::analysis::standard::StandardAnalyzer analyzer(noStopWords);
    lucene::index::IndexWriter writer(catalogue.c_str(), &analyzer, true);
    for (int i = 0; i < 100000; ++i) {
      using lucene::document::Field;
      const std::wstring path = L"/archive/" + std::to_wstring(i) + L".pdf";
      // Each content is "invoice" plus one distinct number from INV1000000 to INV1099999. The one
      // word therefore hits every document, while the prefix and the wildcard each have to cover
      // 100,000 distinct terms.
      const std::wstring text = L"invoice INV" + std::to_wstring(1000000 + i);
      lucene::document::Document document;
      document.add(*_CLNEW Field(L"pathUnTokenized", path.c_str(), Field::STORE_YES | Field::INDEX_UNTOKENIZED));
      document.add(*_CLNEW Field(L"path", path.c_str(), Field::STORE_YES | Field::INDEX_TOKENIZED));
      document.add(*_CLNEW Field(L"modificationDate", L"01240102030405", Field::STORE_YES | Field::INDEX_TOKENIZED));
      document.add(*_CLNEW Field(L"content", text.c_str(), Field::STORE_YES | Field::INDEX_TOKENIZED));
      writer.addDocument(&document);
    }
    writer.optimize();
    writer.close();
  }
  TimedSearch("invoice", catalogue);  // warms the file cache
  const auto [word, wordHits] = TimedSearch("invoice", catalogue);
  const auto [prefix, prefixHits] = TimedSearch("inv1*", catalogue);
  // Each ? stands for one character. "inv1" plus six of them is ten characters, the length of
  // every number term here.
  const auto [wildcard, wildcardHits] = TimedSearch("inv1??????", catalogue);
  std::printf(
      "(d) Search over 100,000 invoice numbers: one word %d hits in %.3f s; prefix inv1* %d hits in %.3f s "
      "(ratio %.2f); wildcard inv1?????? %d hits in %.3f s (ratio %.2f)\n",
      wordHits, word, prefixHits, prefix, prefix / word, wildcardHits, wildcard, wildcard / word);
}

using testsupport::Base64;

void MeasureInvoiceXml(const fs::path& work) {
  const fs::path folder = work / "invoices";
  fs::create_directories(folder);
  // A different seed from part (a) gives different texts, which are still identical from run to
  // run.
  std::mt19937 random(7);
  std::vector<std::string> files;
  for (int i = 0; i < 1000; ++i) {
    // Each PDF's two pages take the first 600 characters of two fresh texts. The generator
    // advances between the two calls, so the pages differ.
    const std::string pdf =
        testsupport::BuildPdf({InvoiceText(random).substr(0, 600), InvoiceText(random).substr(0, 600)});
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns:cbc=\"urn:cbc\" xmlns:cac=\"urn:cac\">"
        "<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:CustomizationID>urn:www.cenbii.eu:transaction:biitrns010:"
        "ver2.0:extended:urn:www.peppol.eu:bis:peppol5a:ver2.0</cbc:CustomizationID><cbc:ID>INV-" +
        std::to_string(i) +
        "</cbc:ID><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>"
        "<cac:AdditionalDocumentReference><cbc:ID>1</cbc:ID><cac:Attachment><cbc:EmbeddedDocumentBinaryObject "
        "mimeCode=\"application/pdf\">" +
        Base64(pdf) +
        "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>"
        "<cac:AccountingSupplierParty><cac:Party><cbc:EndpointID>BE0123456789</cbc:EndpointID></cac:Party>"
        "</cac:AccountingSupplierParty><cac:PaymentMeans><cac:PayeeFinancialAccount><cbc:ID schemeID=\"IBAN\">"
        "BE71096123456769</cbc:ID></cac:PayeeFinancialAccount></cac:PaymentMeans></Invoice>\n";
    // All files are written before the clock starts, so only indexing is measured.
    files.push_back((folder / ("invoice-" + std::to_string(i) + ".xml")).string());
    std::ofstream(files.back(), std::ios::binary) << xml;
  }
  const std::string catalogue = (work / "xml").string();
  const auto start = Clock::now();
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  int loaded = 0;
  // Index's return values are summed as "loaded", while "catalogued" is counted afterwards from
  // the finished catalogue, so the two figures can differ.
  for (const std::string& file : files) loaded += indexer.Index(writer, file.c_str());
  indexer.CloseWriter(writer);
  const double seconds = Seconds(start);
  // For example, 1000 files in 4 s print 250 files/s.
  std::printf("(c) Index of 1000 UBL invoices with a 2-page PDF: %d loaded, %d catalogued, %.2f s, %.0f files/s\n",
              loaded, LSearcher().Count(catalogue.c_str()), seconds, files.size() / seconds);
}

}  // namespace

int main() {
  // TMPDIR is used when it is set and non-empty, otherwise /tmp. mkdtemp replaces the X's with a
  // unique name and creates the directory; if it fails, the program exits with 1 before any part
  // runs.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/indexlib-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  try {
    // The parts run in this order. An exception skips the parts after it, but the work directory
    // is still removed below.
    MeasureIndexFromContent(work);
    MeasureFolderSearch(work);
    MeasureInvoiceXml(work);
    MeasurePrefixSearch(work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
  } catch (CLuceneError& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
  }
  // This form of remove_all reports failure through `ignored` instead of throwing, so a failed
  // cleanup still ends with exit code 0.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
