// Benchmark of large archives: for each catalogue size, the service under the service
// manager builds the catalogue of one folder (invoice PDFs of one to three pages and UBL
// invoice XMLs, half of these with the PDF embedded) in its start-up scan, measured
// against the plain loop; then PDFs are dropped into the watched folder one at a time,
// each waited for until a search finds it, and the service's CPU time and disk writes
// per drop are measured; last, search and count times and the catalogue's segment count.
// One line per figure.
//
//   service_scale_bench [--sizes N,N...] [--drops N]
// Sizes are catalogue documents (half PDFs, half XMLs); VELTRANE_SCALE_SIZES gives them
// too (default 4000,40000). A quick run: --sizes 400,4000 --drops 3.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProcess.h"
#include "indexlib/Indexmill.h"
#include "support/Files.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"
#include "support/Shell.h"

// The yardstick, in its own file: the engine's TCHAR is not ours.
double PlainLoop(const std::filesystem::path& corpus, const std::filesystem::path& index);

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kService[] = "Pella Vox Indexing Service";
std::string g_bin, g_source;

using testsupport::Quote;
using testsupport::WriteFile;

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
double Mib(long kib) { return static_cast<double>(kib) / 1024.0; }

using testsupport::Base64;

std::vector<std::string> InvoicePages(int n, const std::string& extra = "") {
  std::vector<std::string> pages;
  const int count = 1 + n % 3;
  for (int p = 1; p <= count; ++p) {
    std::string text = "INVOICE INV-" + std::to_string(n) + "\nCedar Office Supply, page " + std::to_string(p) + "\n";
    for (int line = 0; line < 25; ++line)
      text += std::to_string(line + 1) + " x article " + std::to_string((n * 31 + line) % 977) + " at " +
              std::to_string(10 + (n + line) % 90) + ".00 EUR\n";
    if (!extra.empty()) text += extra + "\n";
    pages.push_back(text);
  }
  return pages;
}

// A UBL invoice; every second one carries its PDF as an attachment.
std::string InvoiceXml(int n, const std::string& pdf) {
  testsupport::UblInvoice invoice;
  invoice.number = "INV-" + std::to_string(n);
  invoice.note = "office supplies, toner and paper for the accounting department";
  invoice.amount = std::to_string(100 + n % 900) + ".00";
  std::string xml = testsupport::UblInvoiceXml(invoice);
  if (n % 2 == 0) {
    const std::string attachment =
        "<cac:AdditionalDocumentReference><cbc:ID>INV-" + std::to_string(n) +
        ".pdf</cbc:ID><cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\">" + Base64(pdf) +
        "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>";
    xml.insert(xml.rfind("</Invoice>"), attachment);
  }
  return xml;
}

void MakeCorpus(const fs::path& dir, int documents) {
  for (int n = 0; n < documents / 2; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "INV-%06d", n);
    const std::string pdf = testsupport::BuildPdf(InvoicePages(n));
    WriteFile(dir / (std::string(name) + ".pdf"), pdf);
    WriteFile(dir / (std::string(name) + ".xml"), InvoiceXml(n, pdf));
  }
}

size_t SegmentCount(const fs::path& catalogue) {
  size_t segments = 0;
  std::error_code ec;
  for (fs::directory_iterator it(catalogue, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".cfs") ++segments;
  return segments;
}

int Hits(const std::string& word, const fs::path& catalogue) {
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search(const_cast<char*>(word.c_str()), const_cast<char*>(catalogue.c_str()));
  const int hits = result ? result->count : 0;
  searcher.ReleaseResult(result);
  return hits;
}

// The mean time of a few runs of the call, in milliseconds.
template <class Call>
double Milliseconds(Call call) {
  const int runs = 5;
  call();  // the first run reads the files into the page cache
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) call();
  return Seconds(start) * 1000.0 / runs;
}

bench::ProcessSample PlainLoopFigures(const fs::path& corpus, const fs::path& index) {
  return bench::RunInChild([&] { PlainLoop(corpus, index); });
}

struct SizeFigures {
  double cpuPerDrop = -1;
};

SizeFigures RunSize(const fs::path& work, int documents, int drops) {
  SizeFigures out;
  const fs::path archive = work / "Archive";
  const fs::path invoices = archive / "Invoices";
  const fs::path catalogue = archive / "Catalogue_IS" / "BENCH";
  const fs::path program = work / "program";
  const std::string list = (work / "Pellavox Folders.xml").string();
  const std::string exe = (program / "Veltrane").string();
  const std::string vsc = Quote(g_bin + "/vsc");
  const std::string tag = "catalogue of " + std::to_string(documents) + " documents: ";

  MakeCorpus(invoices, documents);
  if (!bench::InstallBenchService(work, archive, program, list, g_bin, g_source)) {
    std::printf("%sinstallation of the service failed\n", tag.c_str());
    return out;
  }

  // The start-up scan, until the folder is monitored.
  const auto start = Clock::now();
  Run(vsc + " start " + Quote(kService));
  pid_t pid = 0;
  bench::ProcessSample scan;
  while (bench::ReadText(program / "PXIndexing.log").find("starting monitoring for folder Bench") ==
         std::string::npos) {
    if (!pid) pid = bench::ProcessOf(exe);
    if (pid) scan = bench::SampleOf(pid);
    if (Seconds(start) > 4 * 3600) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid) scan = bench::SampleOf(pid);
  const double scanWall = Seconds(start);
  const bench::ProcessSample plain = PlainLoopFigures(invoices, work / "plain-index");
  std::printf("%sfirst scan by the service: CPU %.2f s, wall %.1f s, peak memory %.1f MiB\n", tag.c_str(),
              scan.cpuSeconds, scanWall, Mib(scan.peakKiB));
  std::printf("%splain loop: CPU %.2f s, peak memory %.1f MiB\n", tag.c_str(), plain.cpuSeconds, Mib(plain.peakKiB));
  std::printf("%sfirst scan CPU / plain loop CPU: %.2f (target 1.1 or less)\n", tag.c_str(),
              plain.cpuSeconds > 0 ? scan.cpuSeconds / plain.cpuSeconds : 0.0);
  std::printf("%sfirst scan peak memory / plain loop peak memory: %.2f (target 2 or less)\n", tag.c_str(),
              plain.peakKiB > 0 ? static_cast<double>(scan.peakKiB) / static_cast<double>(plain.peakKiB) : 0.0);
  // The scan's result, so that a fast scan is known to be a whole one.
  const int catalogued = LSearcher().Count(const_cast<char*>(catalogue.c_str()));
  std::printf("%sfirst scan catalogued %d documents, %d of them with PDF text (expected %d and %d)\n", tag.c_str(),
              catalogued, Hits("article", catalogue), documents / 2 * 2, documents / 2 + (documents / 2 + 1) / 2);
  std::fflush(stdout);

  // The service pauses after a folder start; the drops begin when it is idle again.
  std::this_thread::sleep_for(std::chrono::seconds(27));

  const bench::ProcessSample before = bench::SampleOf(pid);
  const auto dropsStart = Clock::now();
  double slowest = 0;
  for (int i = 0; i < drops; ++i) {
    char word[32], name[32];
    std::snprintf(word, sizeof word, "dropmark%04d", i);
    std::snprintf(name, sizeof name, "NEW-%04d", i);
    const fs::path pdf = invoices / (std::string(name) + ".pdf");
    // Written under another name and renamed, as a scanner's software does.
    WriteFile(pdf.string() + ".part", testsupport::BuildPdf(InvoicePages(documents + i, word)));
    const auto dropped = Clock::now();
    fs::rename(pdf.string() + ".part", pdf);
    while (Hits(word, catalogue) < 1 && Seconds(dropped) < 300)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slowest = std::max(slowest, Seconds(dropped));
    // The writer's refresh after the queue ran empty follows within milliseconds.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const bench::ProcessSample after = bench::SampleOf(pid);
  const double dropsWall = Seconds(dropsStart);
  // The idle service's own CPU use (watch threads, worker loop), for comparison.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double idleCpuPerSecond = (bench::SampleOf(pid).cpuSeconds - after.cpuSeconds) / 5.0;
  out.cpuPerDrop = (after.cpuSeconds - before.cpuSeconds) / drops;
  std::printf("%sCPU per dropped PDF: %.3f s (mean of %d; the idle service itself uses %.3f s per second)\n",
              tag.c_str(), out.cpuPerDrop, drops, idleCpuPerSecond);
  std::printf("%sCPU per dropped PDF beyond the idle service: %.3f s\n", tag.c_str(),
              out.cpuPerDrop - idleCpuPerSecond * dropsWall / drops);
  std::printf("%sbytes written per dropped PDF: %.2f MB (write_bytes; target 25 MB or less at 40000)\n", tag.c_str(),
              static_cast<double>(after.writtenBytes - before.writtenBytes) / drops / 1e6);
  std::printf("%sbytes of write calls per dropped PDF: %.2f MB (wchar)\n", tag.c_str(),
              static_cast<double>(after.writeCallBytes - before.writeCallBytes) / drops / 1e6);
  std::printf("%sslowest drop until searchable: %.1f s (the service lets a PDF settle 10 s)\n", tag.c_str(), slowest);

  const std::string archiveFolder = archive.string();
  int rareHits = 0, commonHits = 0;
  const double rare = Milliseconds([&] { rareHits = Hits("dropmark0000", catalogue); });
  const double common = Milliseconds([&] { commonHits = Hits("supply", catalogue); });
  int counted = 0;
  const double count = Milliseconds([&] {
    counted = LSearcher().Count(const_cast<char*>(catalogue.c_str()), const_cast<char*>(archiveFolder.c_str()));
  });
  std::printf("%sone-word search, %d hit: %.1f ms (target under 50 ms at 40000)\n", tag.c_str(), rareHits, rare);
  std::printf("%sone-word search, %d hits, every path and stamp returned: %.1f ms\n", tag.c_str(), commonHits, common);
  std::printf("%sfolder Count, %d documents: %.1f ms (target under 200 ms at 40000)\n", tag.c_str(), counted, count);
  std::printf("%ssegments after the drops: %zu\n", tag.c_str(), SegmentCount(catalogue));
  std::fflush(stdout);

  WriteFile(program / "_stop_", "stop\r\n");
  Run(vsc + " stop " + Quote(kService));
  for (int i = 0; i < 600 && bench::ProcessOf(exe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Run(vsc + " delete " + Quote(kService));
  return out;
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream list(text);
  for (std::string s; std::getline(list, s, ',');)
    if (std::atoi(s.c_str()) > 0) sizes.push_back(std::atoi(s.c_str()));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VELTRANE_SCALE_SIZES");
  std::vector<int> sizes = ParseSizes(env && *env ? env : "4000,40000");
  int drops = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--sizes" && i + 1 < argc)
      sizes = ParseSizes(argv[++i]);
    else if (opt == "--drops" && i + 1 < argc)
      drops = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: service_scale_bench [--sizes N,N...] [--drops N]\n");
      return 2;
    }
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  g_bin = fs::canonical("/proc/self/exe").parent_path().string();
  g_source = VELTRANE_SOURCE_DIR;
  const fs::path root = fs::temp_directory_path() / ("veltrane-scale-" + std::to_string(::getpid()));

  std::vector<SizeFigures> figures;
  for (int size : sizes) {
    const fs::path work = root / std::to_string(size);
    figures.push_back(RunSize(work, size, drops));
    fs::remove_all(work);
  }
  for (size_t i = 1; i < sizes.size(); ++i) {
    const double small = figures[i - 1].cpuPerDrop, large = figures[i].cpuPerDrop;
    if (small < 0 || large < 0) continue;
    std::printf("CPU per dropped PDF at %d / (2 x at %d + 20 ms): %.2f (target 1 or less)\n", sizes[i], sizes[i - 1],
                large / (2 * small + 0.020));
  }
  fs::remove_all(root);
  return 0;
}
