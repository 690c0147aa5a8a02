// The PDF reader process under hostile PDFs, in a folder's start-up scan as the service runs it:
// - a text bomb (a few glyphs spread over a huge page, which a layout-keeping reader pads to
//   hundreds of MB): peak memory of the scanning process and its reader together (target 150
//   MB or less), the scanning process's growth over the document (target 10 MB or less), and
//   its error records (target one);
// - the reader's resident size after a large document (target: within 10 MB of its size
//   after small invoices) and once idle (target: ended);
// - a PDF that crashes the reader and one that hangs it (the reader's test switch) among
//   ordinary invoices: every other document is catalogued with its text, one record each.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "KeepGoing.h"
#include "common/ErrorLog.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "indexlib/Indexmill.h"
#include "platform/sync.h"
#include "service/IndexingController.h"
#include "service/liveroad/MonitorListener.h"
#include "support/PdfWriter.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One page of `glyphs` tiny words scattered over a 14,400-point square.
std::string TextBombPdf(int glyphs) {
  std::string content = "BT /F1 1 Tf\n";
  unsigned seed = 12345;
  for (int i = 0; i < glyphs; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned x = (seed >> 8) % 14000, y = (seed >> 3) % 14000;
    content += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (w" + std::to_string(i) + ") Tj\n";
  }
  content += "ET\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
  return testsupport::AssemblePdf(objects);
}

double StatusMb(const std::string& process, const char* field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
  return 0;
}

// A memory figure of this process's PDF reader (its child of that name); 0 without one.
double ReaderMb(const char* field) {
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadAll(entry.path() / "stat");
    if (stat.find("(pdftextkit-read") == std::string::npos) continue;
    const size_t close = stat.rfind(')');
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && std::to_string(parent) == self &&
        state != 'Z')
      return StatusMb(entry.path().filename().string(), field);
  }
  return 0;
}

double ReaderPeakMb() { return ReaderMb("VmHWM:"); }

PX::CFolder Folder(const char* reference, const fs::path& archive) {
  PX::CFolder folder;
  folder.SetReference(reference);
  folder.SetName(reference);
  folder.SetArchivePath(CString(archive.string()));
  folder.SetUseMIS(TRUE);
  return folder;
}

// Runs `scan` with a controller in a child process, as the service would; the child writes
// its figures to `figures`.
template <class Scan>
void InChild(const fs::path& work, Scan scan) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const fs::path configFile = work / "VeltraneConfig.xml";
    WriteFile(configFile, "<PXIndexingConfig><DisableMonitoring>TRUE</DisableMonitoring></PXIndexingConfig>");
    PXEXCEPTION::SetErrorLogPath((work / "VeltranelogError.txt").c_str());
    CIndexingConfig config{CString(configFile.string())};
    config.ProgramDirectory = CString(work.string() + "/");
    CEvent event(FALSE, FALSE);
    KeepGoing listener(&event);
    {
      CIndexingController controller(&config);
      controller.AddListener(&listener);
      scan(controller, listener);
    }
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

int RecordsFor(const std::string& log, const fs::path& file) {
  int count = 0;
  const std::string field = "File or directory : " + file.string() + "\r\n";
  for (size_t at = log.find(field); at != std::string::npos; at = log.find(field, at + 1)) ++count;
  return count;
}

void TextBomb(const fs::path& work) {
  const fs::path warm = work / "warm", bombs = work / "bombs";
  for (int n = 0; n < 20; ++n)
    WriteFile(warm / ("inv-" + std::to_string(n) + ".pdf"), testsupport::BuildPdf({"Invoice " + std::to_string(n)}));
  const fs::path bomb = bombs / "text-bomb.pdf";
  WriteFile(bomb, TextBombPdf(20000));
  InChild(work, [&](CIndexingController& controller, KeepGoing& starts) {
    PX::CFolder first = Folder("WARM", warm);
    starts.StartAndWait(controller, first);
    const double before = StatusMb("self", "VmRSS:");
    PX::CFolder second = Folder("BOMB", bombs);
    starts.StartAndWait(controller, second);
    const double after = StatusMb("self", "VmRSS:");
    std::ofstream(work / "figures") << before << " " << after << " " << StatusMb("self", "VmHWM:") << " "
                                    << ReaderPeakMb();
  });
  double before = 0, after = 0, peak = 0, readerPeak = 0;
  std::ifstream(work / "figures") >> before >> after >> peak >> readerPeak;
  const std::string log = ReadAll(work / "VeltranelogError.txt");
  std::printf("text bomb (%.0f KB): peak memory scan %.1f MB + PDF reader %.1f MB = %.1f MB (target 150 or less)\n",
              static_cast<double>(fs::file_size(bomb)) / 1024.0, peak, readerPeak, peak + readerPeak);
  std::printf(
      "text bomb: scanning process %.1f MB before the document, %.1f MB after: growth %.1f MB (target 10 or less)\n",
      before, after, after - before);
  std::printf("text bomb: error records naming it %d (target 1 at most)\n", RecordsFor(log, bomb));
  LSearcher searcher;
  const std::string catalogue = (bombs / "Catalogue_IS" / "BOMB").string();
  std::printf("text bomb: catalogued %d of 1\n", searcher.Count(catalogue.c_str()));
}

// The reader's resident size after a large document: it gives the document's memory back
// once the document is closed (target: within 10 MB of what it held after small invoices),
// and it ends once idle.
void ReaderAfterALargeDocument(const fs::path& work) {
  const fs::path small = work / "small", large = work / "large", later = work / "later";
  for (int n = 0; n < 20; ++n)
    WriteFile(small / ("inv-" + std::to_string(n) + ".pdf"), testsupport::BuildPdf({"Invoice " + std::to_string(n)}));
  WriteFile(large / "large.pdf", TextBombPdf(20000));
  WriteFile(later / "inv.pdf", testsupport::BuildPdf({"Invoice after"}));
  ::setenv("VELTRANE_PDF_READER_IDLE", "2", 1);
  InChild(work, [&](CIndexingController& controller, KeepGoing& starts) {
    PX::CFolder first = Folder("SMALL", small), second = Folder("LARGE", large), third = Folder("LATER", later);
    starts.StartAndWait(controller, first);
    const double before = ReaderMb("VmRSS:");
    starts.StartAndWait(controller, second);
    const double peak = ReaderMb("VmHWM:");
    starts.StartAndWait(controller, third);  // the large document is closed with this request
    const double after = ReaderMb("VmRSS:");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::ofstream(work / "figures") << before << " " << peak << " " << after << " " << ReaderMb("VmRSS:");
  });
  ::unsetenv("VELTRANE_PDF_READER_IDLE");
  double before = 0, peak = 0, after = 0, idle = 0;
  std::ifstream(work / "figures") >> before >> peak >> after >> idle;
  std::printf(
      "reader after a large document: resident %.1f MB after small invoices, peak %.1f MB, %.1f MB after the large one "
      "(target %.1f MB or less)\n",
      before, peak, after, before + 10.0);
  std::printf("reader idle for 5 s with a 2 s idle limit: resident %.1f MB (target 0: ended)\n", idle);
}

void CrashAndHang(const fs::path& work) {
  const fs::path archive = work / "archive";
  constexpr int kOrdinary = 40;
  for (int n = 0; n < kOrdinary; ++n)
    WriteFile(archive / ("inv-" + std::to_string(n) + ".pdf"),
              testsupport::BuildPdf({"Invoice okapi " + std::to_string(n)}));
  const fs::path crash = archive / "inv-reader-abort.pdf", hang = archive / "inv-reader-spin.pdf";
  WriteFile(crash, testsupport::BuildPdf({"never read"}));
  WriteFile(hang, testsupport::BuildPdf({"never read"}));
  ::setenv("PDFTEXTKIT_READER_TEST_FAULTS", "1", 1);
  ::setenv("VELTRANE_PDF_TIME_LIMIT", "3", 1);
  const auto start = bench::Clock::now();
  InChild(work, [&](CIndexingController& controller, KeepGoing& starts) {
    PX::CFolder folder = Folder("FAULTS", archive);
    starts.StartAndWait(controller, folder);
  });
  const double wall = bench::Seconds(start);
  ::unsetenv("PDFTEXTKIT_READER_TEST_FAULTS");
  ::unsetenv("VELTRANE_PDF_TIME_LIMIT");
  const std::string log = ReadAll(work / "VeltranelogError.txt");
  const std::string catalogue = (archive / "Catalogue_IS" / "FAULTS").string();
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search("okapi", catalogue.c_str());
  const int found = result->count;
  searcher.ReleaseResult(result);
  std::printf("crashing and hanging reader: ordinary invoices found by their text %d of %d (target all)\n", found,
              kOrdinary);
  std::printf(
      "crashing and hanging reader: records for the two %d and %d (target 1 each); scan wall %.1f s with a 3 s time "
      "limit\n",
      RecordsFor(log, crash), RecordsFor(log, hang), wall);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("veltrane-pdf-reader-" + std::to_string(::getpid()));
  fs::remove_all(work);
  TextBomb(work / "bomb");
  ReaderAfterALargeDocument(work / "large");
  CrashAndHang(work / "faults");
  fs::remove_all(work);
  return 0;
}
