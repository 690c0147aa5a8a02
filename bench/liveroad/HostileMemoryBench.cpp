// Memory of the service's indexing under hostile PDFs: a folder's start-up scan over ordinary
// invoices mixed with PDFs built to expand (one large page drawn on thousands of pages, tens
// of thousands of pages, one page of millions of characters, damaged files). Prints the peak
// resident memory of the process that ran the scan (target under 200 MB), the memory it
// still held at the end, and how many documents were catalogued (target: every file).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "KeepGoing.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "indexlib/Indexmill.h"
#include "platform/sync.h"
#include "service/IndexingController.h"
#include "service/liveroad/MonitorListener.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A PDF whose pages all draw one content stream.
std::string SharedContentPdf(const std::string& content, int pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (int i = 0; i < pages; ++i)
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 4 0 R >>");
  return testsupport::AssemblePdf(objects);
}

// A page of `lines` text runs, each of twenty distinct words, spread over the page.
std::string DenseContent(int lines) {
  std::string content;
  for (int i = 0; i < lines; ++i) {
    content += "BT /F1 2 Tf " + std::to_string(i % 600) + " " + std::to_string((i / 600) % 790) + " Td (";
    for (int k = 0; k < 20; ++k) content += "w" + std::to_string(i) + "x" + std::to_string(k) + " ";
    content += ") Tj ET\n";
  }
  return content;
}

double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
  return -1;
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("veltrane-hostile-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path archive = work / "data" / "Archive";
  int files = 0;
  // Ordinary invoices.
  for (int n = 0; n < 300; ++n) {
    testsupport::UblInvoice invoice;
    invoice.number = "INV-" + std::to_string(n);
    invoice.note = "office supplies";
    WriteFile(archive / "Sales" / ("inv-" + std::to_string(n) + ".xml"), testsupport::UblInvoiceXml(invoice));
    WriteFile(archive / "Sales" / ("inv-" + std::to_string(n) + ".pdf"),
              testsupport::BuildPdf({"Invoice " + std::to_string(n) + "\nTotal 100.00 EUR"}));
    files += 2;
  }
  // The hostile set.
  const std::string dense = DenseContent(50000);  // about two million characters of text
  const std::string tiny = "BT /F1 12 Tf 72 720 Td (a page) Tj ET\n";
  for (int copy = 0; copy < 5; ++copy) {
    const fs::path dir = archive / "Hostile";
    const std::string n = std::to_string(copy);
    WriteFile(dir / ("amplified-" + n + ".pdf"), SharedContentPdf(dense, 2000));
    WriteFile(dir / ("one-dense-page-" + n + ".pdf"), SharedContentPdf(dense, 1));
    WriteFile(dir / ("many-pages-" + n + ".pdf"), SharedContentPdf(tiny, 20000));
    WriteFile(dir / ("truncated-" + n + ".pdf"), SharedContentPdf(dense, 3).substr(0, 200000));
    files += 4;
  }
  WriteFile(archive / "Hostile" / "empty.pdf", "");
  WriteFile(archive / "Hostile" / "not-a-pdf.pdf", std::string(100000, 'x'));
  files += 2;

  const fs::path configFile = work / "VeltraneConfig.xml";
  WriteFile(configFile, "<PXIndexingConfig><DisableMonitoring>TRUE</DisableMonitoring></PXIndexingConfig>");
  const std::string catalogue = (archive / "Catalogue_IS" / "HOSTILE").string();

  const auto start = bench::Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    CIndexingConfig config{CString(configFile.string())};
    config.ProgramDirectory = CString(work.string() + "/");
    CEvent event(FALSE, FALSE);
    KeepGoing listener(&event);
    {
      CIndexingController controller(&config);
      controller.AddListener(&listener);
      PX::CFolder folder;
      folder.SetReference("HOSTILE");
      folder.SetName("Hostile");
      folder.SetArchivePath(CString(archive.string()));
      folder.SetUseMIS(TRUE);
      listener.StartAndWait(controller, folder);
    }
    std::ofstream(work / "held-after") << StatusMb("VmRSS:");
    std::_Exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double wall = bench::Seconds(start);
  LSearcher searcher;
  const int catalogued = searcher.Count(const_cast<char*>(catalogue.c_str()));
  std::ifstream heldFile(work / "held-after");
  double held = -1;
  heldFile >> held;
  std::printf("hostile PDFs among %d files: peak memory %.1f MB (target under 200)\n", files,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::printf("hostile PDFs: memory held after the scan, its controller gone %.1f MB\n", held);
  std::printf("hostile PDFs: documents catalogued %d of %d (target all)\n", catalogued, files);
  std::printf("hostile PDFs: scan wall time %.1f s\n", wall);
  fs::remove_all(work);
  return 0;
}
