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
#include "support/ScopedEnv.h"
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

  // Folders Alpha and Beta, each with one invoice, started and watched when this returns.
  void StartTwoFolders() {
    for (const char* name : {"Alpha", "Beta"}) WriteInvoiceXml(Archive(name) / "Sales" / "first.xml", "F-1");
    std::string out;
    ASSERT_TRUE(service_->InstallFolders(
        {{"ALPHA", "Alpha", Archive("Alpha").string(), "", ""}, {"BETA", "Beta", Archive("Beta").string(), "", ""}}, {},
        &out))
        << out;
    ASSERT_TRUE(service_->Start());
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
  testsupport::ScopedEnv env;
  env.Set("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "600");
  StartTwoFolders();
  env.Restore();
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

// At start, a PDF that hangs the reader in the first folder holds no later folder's start
// up: the first folder's start leaves it to its flush thread, and the next folder starts
// and catalogues its documents while that reader still hangs.
TEST_F(ServicePdfReaderTest, AHangingPdfMetAtStartHoldsNoLaterFolderUp) {
  WriteInvoicePdf(Archive("Alpha") / "Sales" / "h-reader-hang.pdf", "never read okapi");
  const fs::path pdf = Archive("Beta") / "Sales" / "b1.pdf";
  WriteInvoicePdf(pdf, "beta numbat");
  testsupport::ScopedEnv env;
  env.Set("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "600");
  StartTwoFolders();
  env.Restore();
  EXPECT_TRUE(Catalogued("Beta", pdf));
  EXPECT_EQ(CatalogueHits(Catalogue("Beta"), "numbat"), 1);
  EXPECT_TRUE(WaitUntil([&] { return AProcessHangs(Reader()); }, std::chrono::seconds(60)))
      << "Alpha's flush thread reads the hanging PDF with the full limit";
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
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
