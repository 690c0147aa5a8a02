// What a folder's start costs the folders after it when it meets slow PDFs: 500 PDFs on
// which the reader hangs (its test switch, with a 600-s time limit) in the first folder,
// then a folder of ordinary invoices. The figure is the wait of the later folder: from the
// first folder's start to the end of its start (the pause after a start cut short, as the
// module's event does at a stop). Target: 5 s or less. The time of the later folder's own
// start, with its PDFs read, is printed beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "KeepGoing.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "indexlib/Indexmill.h"
#include "platform/sync.h"
#include "service/IndexingController.h"
#include "support/PdfWriter.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

PX::CFolder Folder(const char* reference, const fs::path& archive) {
  PX::CFolder folder;
  folder.SetReference(reference);
  folder.SetName(reference);
  folder.SetArchivePath(CString(archive.string()));
  folder.SetUseMIS(TRUE);
  return folder;
}

}  // namespace

int main() {
  constexpr int kSlow = 500, kLater = 20;
  const fs::path work = fs::temp_directory_path() / ("veltrane-folder-start-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path slow = work / "slow", later = work / "later";
  const std::string hanging = testsupport::BuildPdf({"never read"});
  for (int n = 0; n < kSlow; ++n)
    WriteFile(slow / "Sales" / ("h" + std::to_string(1000 + n) + "-reader-hang.pdf"), hanging);
  for (int n = 0; n < kLater; ++n)
    WriteFile(later / "Sales" / ("inv-" + std::to_string(n) + ".pdf"),
              testsupport::BuildPdf({"Invoice okapi " + std::to_string(n)}));
  const fs::path configFile = work / "VeltraneConfig.xml";
  WriteFile(configFile, "<PXIndexingConfig><DisableMonitoring>TRUE</DisableMonitoring></PXIndexingConfig>");
  ::setenv("PDFTEXTKIT_READER_TEST_FAULTS", "1", 1);
  ::setenv("VELTRANE_PDF_TIME_LIMIT", "600", 1);

  double waited = 0, laterStart = 0;
  bool laterAnnounced = false;
  {
    CIndexingConfig config{CString(configFile.string())};
    config.ProgramDirectory = CString(work.string() + "/");
    CEvent event(FALSE, FALSE);
    KeepGoing listener(&event);
    CIndexingController controller(&config);
    controller.AddListener(&listener);
    PX::CFolder first = Folder("SLOW", slow), second = Folder("LATER", later);
    const auto start = bench::Clock::now();
    controller.StartFolder(first, &event);
    waited = bench::Seconds(start);
    const auto secondStart = bench::Clock::now();
    laterAnnounced = listener.StartAndWait(controller, second);
    laterStart = bench::Seconds(secondStart);
    controller.Stop();
  }
  ::unsetenv("PDFTEXTKIT_READER_TEST_FAULTS");
  ::unsetenv("VELTRANE_PDF_TIME_LIMIT");

  LSearcher searcher;
  LSearcher::Result* result = searcher.Search("okapi", (later / "Catalogue_IS" / "LATER").c_str());
  const int found = result->count;
  searcher.ReleaseResult(result);
  std::printf("folder start with %d slow PDFs: the later folder waited %.2f s (target 5 s or less)\n", kSlow, waited);
  std::printf("later folder's start, its %d PDFs read: %.2f s, announced %s, found by their text %d of %d\n", kLater,
              laterStart, laterAnnounced ? "yes" : "no", found, kLater);
  fs::remove_all(work);
  return 0;
}
