// Live-road benchmark, with the service's own debounce (10 s for a PDF, 2 s for an XML):
//  (a) 2,000 small PDFs and 2,000 invoice XMLs dropped at once into a watched archive tree:
//      time until all are searchable, documents lost (target 0) and duplicated (target 0),
//      peak memory;
//  (b) one PDF written into the watched tree until LSearcher::FileExists finds it
//      (target under 11.5 s).
// Prints one line per figure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "common/Tool_FileSystem.h"
#include "indexlib/Indexmill.h"
#include "service/liveroad/DirectoriesWatcher.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/MonitorListener.h"
#include "service/liveroad/Tool_Indexer.h"
#include "service/liveroad/Tool_QuickPDFLib.h"
#include "support/PdfWriter.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::PeakMemoryMb;
using bench::Seconds;

bool Catalogued(const std::string& path, const std::string& catalogue) {
  LSearcher searcher;
  int modified = 0;
  return searcher.FileExists(const_cast<char*>(path.c_str()), const_cast<char*>(catalogue.c_str()), &modified) == 1;
}

int Count(const std::string& catalogue) {
  LSearcher searcher;
  return searcher.Count(const_cast<char*>(catalogue.c_str()));
}

class Silent : public MonitorListener {
 public:
  void ReportStatus(int, CString) override {}
};

}  // namespace

int main() {
  std::string base = (fs::temp_directory_path() / "liveroad-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;
  fs::path archive = fs::path(base) / "Arch";
  std::string catalogue = (archive / "Catalogue_IS" / "BENCH").string();
  fs::create_directories(catalogue);
  for (int d = 0; d < 4; ++d) fs::create_directories(archive / ("Docs" + std::to_string(d)));

  CIndexingConfig config((fs::path(base) / "none.xml").c_str());
  CTool_FileSystem fileSystem;
  CTool_QuickPDFLib pdf;
  static CTool_Indexer indexTool;  // lives to the end: its destruction frees the engine
  Silent silent;
  CArray<MonitorListener*> listeners;
  listeners.Add(&silent);
  PX::CFolder folder;
  folder.SetReference("BENCH");
  folder.SetArchivePath(archive.c_str());
  {
    CDirectoriesWatcher watcher;
    CString dir = (archive.string() + "/").c_str();
    watcher.AddFolder(dir, folder, &config, &listeners, &indexTool, &fileSystem, &pdf);

    // (a) the burst
    const int kEach = 2000;
    std::string pdfBytes = testsupport::BuildPdf({"Invoice burst page"});
    std::vector<std::string> files;
    auto start = Clock::now();
    for (int i = 0; i < kEach; ++i) {
      fs::path docs = archive / ("Docs" + std::to_string(i % 4));
      std::string p = (docs / ("b" + std::to_string(i) + ".pdf")).string();
      std::ofstream(p, std::ios::binary) << pdfBytes;
      std::string x = (docs / ("b" + std::to_string(i) + ".xml")).string();
      std::ofstream(x) << "<?xml version=\"1.0\"?><Invoice><RecognizedText><Content>Invoice " << i
                       << "</Content></RecognizedText></Invoice>";
      files.push_back(p);
      files.push_back(x);
    }
    const double limit = 1800;
    while (Count(catalogue) < 2 * kEach && Seconds(start) < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double searchable = Seconds(start);
    // Quiet: the queue has run dry, then count what the catalogue holds.
    auto* entry = IndexWriterRegistry::Instance().Find(catalogue.c_str());
    while (entry && entry->GetQueueSize() > 0 && Seconds(start) < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int lost = 0;
    for (const auto& f : files) lost += Catalogued(f, catalogue) ? 0 : 1;
    int documents = Count(catalogue);
    int duplicated = documents - (static_cast<int>(files.size()) - lost);
    CArray<CString> rescans;
    watcher.TakeFoldersToRescan(rescans);
    std::printf("burst of %d PDFs and %d XMLs: all searchable after %.1f s\n", kEach, kEach, searchable);
    std::printf("burst: documents lost %d (target 0)\n", lost);
    std::printf("burst: documents duplicated %d (target 0)\n", duplicated);
    std::printf("burst: queue overflows needing a rescan %d\n", rescans.GetSize());
    std::printf("burst: peak memory %.1f MB\n", PeakMemoryMb());

    // (b) one PDF, written to found
    std::string one = (archive / "Docs0" / "latency.pdf").string();
    auto written = Clock::now();
    testsupport::WritePdf(one, {"Latency invoice"});
    while (!Catalogued(one, catalogue) && Seconds(written) < 120)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double latency = Seconds(written);
    std::printf("one PDF from written to FileExists: %.2f s (target < 11.5 s, debounce 10 s)\n", latency);
    watcher.StopAll();
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
