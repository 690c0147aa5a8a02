// The applet with the real indexing service: start, follow its log, stop with the marker,
// and rebuild the catalogue it made.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "AppletTestEnvironment.h"
#include "MemoryLogTree.h"
#include "applet/ActivityLogReader.h"
#include "applet/IndexingConfigWriter.h"
#include "applet/RebuildCatalogues.h"
#include "applet/ServiceControl.h"
#include "platform/svcmgr/ServiceManager.h"

using namespace mistlake;
using applet_test::AppletTestEnvironment;
using applet_test::MemoryLogTree;
namespace fs = std::filesystem;

namespace {

// A progress sink that ignores every call, so the rebuild at the end runs without any window; the
// test judges the rebuild only by the files it leaves behind.
class NoProgress : public IRebuildProgress {
 public:
  void SetRange(int, int) override {}
  void SetPos(int) override {}
  void SetStep(int) override {}
  void StepIt() override {}
  void SetStatusText(const CString&) override {}
  void AllowCancel(bool) override {}
};

// Reports whether any line gathered so far ends with the given text, so a message is found
// whatever precedes it on its line; an empty tree gives false.
bool HasLine(const MemoryLogTree& tree, const std::string& end) {
  for (const std::string& line : tree.Lines()) {
    // The size test runs first, so a line shorter than the text is skipped rather than handed to
    // compare with a start position before its beginning.
    if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

// Registers the real service, gives it a folder list with one indexed folder, starts it, reads its
// log until monitoring begins, stops it, then rebuilds the catalogue it wrote and checks that only
// sub-directories remain.
TEST(AppletWithTheRealServiceTest, StartsFollowsStopsAndRebuildsTheIndexingService) {
  AppletTestEnvironment env;
  const fs::path program = env.ServiceDirectory() / "Veltrane";
  // The service finds its files, its libraries and the PDF reader beside its own program:
  // copies, as the installer makes.
  const fs::path bin = AppletTestEnvironment::BinaryDirectory();
  // Only the service program, the reader program and shared libraries are copied; a name starting
  // with "lib" and containing ".so" also takes versioned names such as libz.so.1, and
  // copy_symlinks keeps a library link as a link.
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    if (name == "Veltrane" || name == "pdftextkit-reader" ||
        (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos))
      fs::copy(entry.path(), env.ServiceDirectory() / name, fs::copy_options::copy_symlinks);
  }
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // The program path is registered in double quotes, so a directory with spaces still reads as one
  // word; demand start leaves it stopped until the test starts it.
  SC_HANDLE service =
      CreateService(manager, SERVICE_NAME, SERVICE_NAME, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ("\"" + program.string() + "\"").c_str());
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  const fs::path archive = env.Root() / "archive";
  env.WriteFile(archive / "Invoices" / "invoice-1.xml",
                "<Invoice><ID>INV-1</ID><Note>Mistlake rebuild test</Note></Invoice>");
  const fs::path list = env.Root() / "Pellavox Folders.xml";
  env.WriteFile(list, "<Folders><Folder><Reference>F1</Reference><Name>First folder</Name><ArchivePath>" +
                          archive.string() +
                          "</ArchivePath><Catalogue><UseMIS>TRUE</UseMIS></Catalogue></Folder></Folders>");
  // The configuration is written into the service directory before the start, so the service finds
  // it there when it begins.
  CIndexingConfig config((env.ServiceDirectory() / "VeltraneConfig.xml").c_str());
  config.PathFoldersList = list.c_str();
  config.SetArchiveCatalogues();
  ASSERT_TRUE(WriteIndexingConfig(config, config.ConfigFilePath));

  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));

  MemoryLogTree activity, errors;
  CActivityLogReader reader(activity, errors);
  const CString log = (env.ServiceDirectory() / "PXIndexing.log").c_str();
  // Up to 300 reads, 100 ms apart, about 30 seconds in all; the ASSERT below turns a timeout into
  // a failure.
  for (int i = 0; i < 300 && !HasLine(activity, "starting monitoring for folder First folder"); ++i) {
    reader.ReadActivityLog(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(HasLine(activity, "Parameters Loaded Successfully"));
  ASSERT_TRUE(HasLine(activity, "starting monitoring for folder First folder"));

  ASSERT_TRUE(StopIndexingService());
  EXPECT_FALSE(IsServiceRunning(SERVICE_NAME));
  // One more read picks up what the service wrote while it stopped.
  reader.ReadActivityLog(log);
  EXPECT_TRUE(HasLine(activity, "Stopped"));

  // The catalogue follows the archive rule: the folder's archive path, then Catalogue_IS, then its
  // reference.
  const fs::path catalogue = archive / "Catalogue_IS" / "F1";
  ASSERT_TRUE(fs::is_directory(catalogue));
  ASSERT_FALSE(fs::is_empty(catalogue)) << "the service made no catalogue";
  // Read back from the file written above, so the rebuild works from the same settings the service
  // used.
  const CIndexingConfig saved(config.ConfigFilePath);
  NoProgress progress;
  CRebuildCatalogues(saved, progress).RebuildCatalogues();
  // Every entry left must be a directory: the rebuild removed the index files and kept the
  // sub-directories.
  for (const auto& entry : fs::directory_iterator(catalogue)) EXPECT_TRUE(entry.is_directory()) << entry.path();
  EXPECT_FALSE(IsServiceRunning(SERVICE_NAME));  // it was stopped: the rebuild leaves it so
}

}  // namespace
