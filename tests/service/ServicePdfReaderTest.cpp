// The service's PDF readers under faults: a reader that hangs in one folder, and a reader
// program that cannot run for a while.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "ServiceTestSupport.h"
#include "support/TestPaths.h"
#include "support/Wait.h"

using namespace servicetest;

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ServicePdfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = testsupport::BinDir();
    ASSERT_TRUE(fs::exists(bin + "/Veltrane")) << bin;
    service_ = std::make_unique<InstalledService>(root_.path(), bin, testsupport::SourceDir());
  }
  void TearDown() override { service_.reset(); }

  // Folders Alpha and Beta, each with one invoice, installed and started.
  void InstallAndStartTwoFolders() {
    for (const char* name : {"Alpha", "Beta"}) WriteInvoiceXml(Archive(name) / "Sales" / "first.xml", "F-1");
    std::string out;
    ASSERT_TRUE(service_->InstallFolders(
        {{"ALPHA", "Alpha", Archive("Alpha").string(), "", ""}, {"BETA", "Beta", Archive("Beta").string(), "", ""}}, {},
        &out))
        << out;
    ASSERT_TRUE(service_->Start());
  }
  // The same, watched and catalogued when this returns.
  void StartTwoFolders() {
    InstallAndStartTwoFolders();
    for (const char* name : {"Alpha", "Beta"})
      ASSERT_TRUE(service_->WaitForLine(std::string("starting monitoring for folder ") + name)) << service_->Log();
  }
  fs::path Archive(const std::string& name) const { return root_.path() / "data" / name; }
  std::string Catalogue(const std::string& name) const {
    std::string reference = name;
    for (char& c : reference) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (Archive(name) / "Catalogue_IS" / reference).string();
  }
  bool Catalogued(const std::string& folder, const fs::path& path) {
    for (const auto& p : CataloguePaths(Catalogue(folder), path.string()))
      if (p == path.string()) return true;
    return false;
  }
  // Written beside the tree and renamed in, so that the service never meets half a file.
  void Arrive(const fs::path& path, const std::string& text) {
    const fs::path staging = root_.path() / "staging" / path.filename();
    if (path.extension() == ".pdf")
      WriteInvoicePdf(staging, text);
    else
      WriteInvoiceXml(staging, text);
    fs::rename(staging, path);
  }
  fs::path Reader() const { return service_->Program() / "pdftextkit-reader"; }

  TempDir root_{"pdfreaders"};
  std::unique_ptr<InstalledService> service_;
};

// A PDF on which one folder's reader hangs holds up no other folder: Beta's new pair is
// catalogued while Alpha's reader still hangs, and the stop does not wait for it.
TEST_F(ServicePdfReaderTest, AHangingPdfInOneFolderHoldsNoOtherFolderUp) {
  ::setenv("PDFTEXTKIT_READER_TEST_FAULTS", "1", 1);
  ::setenv("VELTRANE_PDF_TIME_LIMIT", "600", 1);
  StartTwoFolders();
  ::unsetenv("PDFTEXTKIT_READER_TEST_FAULTS");
  ::unsetenv("VELTRANE_PDF_TIME_LIMIT");
  Arrive(Archive("Alpha") / "Sales" / "h-reader-hang.pdf", "never read okapi");
  ASSERT_TRUE(WaitUntil([&] { return AProcessHangs(Reader()); }, std::chrono::seconds(60))) << service_->Log();

  const fs::path xml = Archive("Beta") / "Sales" / "b2.xml", pdf = Archive("Beta") / "Sales" / "b2.pdf";
  Arrive(xml, "B-2");
  Arrive(pdf, "beta numbat");
  EXPECT_TRUE(WaitUntil([&] { return Catalogued("Beta", xml) && Catalogued("Beta", pdf); }, std::chrono::seconds(90)))
      << service_->Log();
  EXPECT_EQ(CatalogueHits(Catalogue("Beta"), "numbat"), 1);
  EXPECT_TRUE(AProcessHangs(Reader())) << "Beta's pair was to be catalogued while Alpha's reader hangs";
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
}

// At start, many PDFs that hang the reader hold no later folder's start up: each folder's
// start leaves its PDFs to its flush thread, which reads them one at a time, and the next
// folder starts (its invoice XML is catalogued) while the first folder's reader hangs on the
// first of them. A start is announced only once its PDFs are in. Both folders hold such PDFs,
// whichever the service starts first.
TEST_F(ServicePdfReaderTest, ManySlowPdfsMetAtStartHoldNoLaterFolderUp) {
  constexpr int kSlow = 150;
  for (const char* name : {"Alpha", "Beta"})
    for (int i = 0; i < kSlow; ++i)
      WriteInvoicePdf(Archive(name) / "Sales" / ("h" + std::to_string(1000 + i) + "-reader-hang.pdf"),
                      "never read okapi");
  ::setenv("PDFTEXTKIT_READER_TEST_FAULTS", "1", 1);
  ::setenv("VELTRANE_PDF_TIME_LIMIT", "600", 1);
  InstallAndStartTwoFolders();
  ::unsetenv("PDFTEXTKIT_READER_TEST_FAULTS");
  ::unsetenv("VELTRANE_PDF_TIME_LIMIT");
  // A start that gave each of these PDFs even one second would hold the later folder for
  // 150 s and more: the guard is below that, and far above what the starts themselves need
  // on a loaded machine (the first start's pause of 20 s included).
  const auto started = [&](const char* name) { return Catalogued(name, Archive(name) / "Sales" / "first.xml"); };
  EXPECT_TRUE(WaitUntil([&] { return started("Alpha") && started("Beta"); }, std::chrono::seconds(120)))
      << service_->Log();
  EXPECT_TRUE(AProcessHangs(Reader())) << "each flush thread reads its first hanging PDF";
  EXPECT_EQ(service_->Log().find("starting monitoring for folder"), std::string::npos)
      << "no folder's PDFs are catalogued yet";
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
  EXPECT_EQ(Occurrences(service_->Log(), " ended by the stop"), 2u)
      << "one reading under way in each folder: " << service_->Log();
}

// PDFs met while the reader program cannot run stay unread, with one record for the whole
// episode, and are read once it runs again: while the service runs, and across a restart.
TEST_F(ServicePdfReaderTest, APdfMetWhileTheReaderCannotRunIsReadOnceItCan) {
  StartTwoFolders();
  const std::string cannotRun = "could not be started";
  ASSERT_EQ(::chmod(Reader().c_str(), 0644), 0);
  const fs::path first = Archive("Alpha") / "Sales" / "down-1.pdf", second = Archive("Alpha") / "Sales" / "down-2.pdf";
  Arrive(first, "wombat one");
  Arrive(second, "wombat two");
  ASSERT_TRUE(
      WaitUntil([&] { return service_->ErrorLog().find(cannotRun) != std::string::npos; }, std::chrono::seconds(60)))
      << service_->Log();
  EXPECT_FALSE(Catalogued("Alpha", first));
  ASSERT_EQ(::chmod(Reader().c_str(), 0755), 0);
  EXPECT_TRUE(WaitUntil([&] { return CatalogueHits(Catalogue("Alpha"), "wombat") == 2; }, std::chrono::seconds(90)))
      << service_->Log();
  EXPECT_EQ(Occurrences(service_->ErrorLog(), cannotRun), 1u) << service_->ErrorLog();

  // Met again while the reader cannot run, then the service stopped: the next start reads it.
  ASSERT_EQ(::chmod(Reader().c_str(), 0644), 0);
  const fs::path third = Archive("Beta") / "Sales" / "down-3.pdf";
  Arrive(third, "quokka three");
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(service_->ErrorLog(), cannotRun) == 2; }, std::chrono::seconds(60)))
      << service_->ErrorLog();
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
  EXPECT_EQ(CatalogueHits(Catalogue("Beta"), "quokka"), 0);
  ASSERT_EQ(::chmod(Reader().c_str(), 0755), 0);
  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Beta")) << service_->Log();
  EXPECT_TRUE(WaitUntil([&] { return CatalogueHits(Catalogue("Beta"), "quokka") == 1; }, std::chrono::seconds(60)))
      << service_->Log();
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
}

}  // namespace
