// Tests of the indexing controller on real folders and real catalogues: catalogue
// placement, folder starts with both walks, cleaning, the delete marker, the stop
// marker, folder references that are no plain name, and the reconciliation.
#include "service/IndexingController.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ServiceTestSupport.h"
#include "indexlib/Indexmill.h"
#include "service/ActivityLog.h"
#include "service/liveroad/FlushThread.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/Tool_Indexer.h"
#include "support/BlockedCommit.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

using namespace servicetest;

namespace {

// Records every report; ends the pause that follows a keep-alive or waiting report at
// once by signalling the module event, as a stopping module would.
class RecordingListener : public MonitorListener {
 public:
  explicit RecordingListener(CEvent* event) : event_(event) {}
  void ReportStatus(int state, CString text) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      reports_.emplace_back(state, text.str());
    }
    if ((state == STATUS_KEEPALIVE || state == STATUS_WAITING) && event_) event_->SetEvent();
  }
  bool Has(int state, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(reports_.begin(), reports_.end(), std::make_pair(state, text)) != reports_.end();
  }
  int CountStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(
        std::count_if(reports_.begin(), reports_.end(), [&](const auto& r) { return r.second.rfind(prefix, 0) == 0; }));
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(
        std::count_if(reports_.begin(), reports_.end(), [&](const auto& r) { return r.second == text; }));
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.clear();
  }

 private:
  CEvent* event_;
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> reports_;
};

class IndexingControllerTest : public ::testing::Test {
 protected:
  void Start(ConfigSpec spec = {}) {
    fs::create_directories(root_.path() / "program");
    if (spec.foldersList.empty()) spec.foldersList = (root_.path() / "Folders.xml").string();
    WriteFile(root_.path() / "program" / "VeltraneConfig.xml", ConfigXml(spec));
    config_ = std::make_unique<CIndexingConfig>(CString((root_.path() / "program" / "VeltraneConfig.xml").string()));
    config_->ProgramDirectory = CString((root_.path() / "program").string() + "/");
    controller_ = std::make_unique<CIndexingController>(config_.get());
    controller_->AddListener(&listener_);
  }
  static ConfigSpec WithoutMonitoring() {
    ConfigSpec spec;
    spec.disableMonitoring = true;
    return spec;
  }
  void TearDown() override {
    if (controller_) controller_->Stop();
    controller_.reset();
  }

  // archive/: a.pdf b.pdf c.pdf, sub/x.xml sub/y.xml, and what no walk takes.
  fs::path MakeArchive(const std::string& name) {
    const fs::path archive = root_.path() / name;
    for (const char* f : {"a.pdf", "b.pdf", "c.pdf"}) WriteInvoicePdf(archive / f, std::string("invoice ") + f);
    WriteInvoiceXml(archive / "sub" / "x.xml", "X-1");
    WriteInvoiceXml(archive / "sub" / "y.xml", "Y-1");
    WriteInvoicePdf(archive / "ORIGINALS" / "o.pdf", "original scan");
    WriteInvoicePdf(archive / "scan" / "s.pdf", "being scanned");
    WriteInvoiceXml(archive / "inv.PX$.xml", "PX-1");
    WriteFile(archive / "notes.txt", "not a document");
    return archive;
  }
  PX::CFolder Folder(const std::string& reference, const fs::path& archive) {
    PX::CFolder folder;
    folder.SetReference(CString(reference));
    folder.SetName(CString("Folder " + reference));
    folder.SetArchivePath(CString(archive.string()));
    folder.SetScanningPath(CString((archive / "scan").string()));
    folder.SetUseMIS(TRUE);
    return folder;
  }
  std::string CatalogueOf(const fs::path& archive, const std::string& reference) {
    return (archive / "Catalogue_IS" / reference).string();
  }
  // Lists one folder, F01, over the archive and starts it; its catalogue, once its start is
  // announced.
  std::string StartFolderF01(const fs::path& archive) {
    WriteFile(root_.path() / "Folders.xml", FoldersListXml({{"F01", "Folder F01", archive.string(), "", ""}}));
    controller_->ApplyFolderList(new CDOM_FolderList(CString((root_.path() / "Folders.xml").string()), TRUE), &event_);
    const int before = Announced("Folder F01");
    controller_->StartFolders(&event_);
    EXPECT_TRUE(WaitForAnnouncements("Folder F01", before + 1));
    return CatalogueOf(archive, "F01");
  }
  // How often the start of the folder with this name was announced. The line comes once the
  // PDFs its start left to the catalogue's flush thread are catalogued, on a loaded machine
  // well after StartFolder returned: the tests wait for it before they look.
  int Announced(const std::string& name) { return listener_.Count("starting monitoring for folder " + name); }
  bool WaitForAnnouncements(const std::string& name, int count) {
    return testsupport::WaitFor([&] { return Announced(name) >= count; }, kSettleGuard);
  }
  std::vector<pid_t> StartFolderWithItsReaderHeld(const fs::path& archive);
  // Starts the folder and waits for its start's announcement.
  void StartAndWait(PX::CFolder& folder) {
    const std::string name = folder.GetName().str();
    const int before = Announced(name);
    controller_->StartFolder(folder, &event_);
    EXPECT_TRUE(WaitForAnnouncements(name, before + 1)) << name;
  }
  // Runs a work step's folder starts and waits until each named folder's start is announced.
  void StartFoldersAndWait(const std::vector<std::string>& names) {
    std::vector<int> before;
    for (const auto& name : names) before.push_back(Announced(name));
    controller_->StartFolders(&event_);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(WaitForAnnouncements(names[i], before[i] + 1)) << names[i];
  }
  // A hang turned into a failure, far beyond what a loaded machine needs.
  static constexpr std::chrono::seconds kSettleGuard{180};
  std::vector<std::string> Expected(const fs::path& archive, std::vector<std::string> names) {
    for (auto& n : names) n = (archive / n).string();
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root_{"controller"};
  CEvent event_{FALSE, FALSE};
  RecordingListener listener_{&event_};
  std::unique_ptr<CIndexingConfig> config_;
  std::unique_ptr<CIndexingController> controller_;
};

TEST_F(IndexingControllerTest, CatalogueDirectoryRule) {
  Start();
  struct Case {
    const char* catalogues;
    const char* archive;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"FOLDER_ARCHIVE_PATH", "/e/Arch", "F01", "/e/Arch/Catalogue_IS/F01"},
      {"", "/e/Arch/", "F01", "/e/Arch/Catalogue_IS/F01"},
      {"FOLDER_ARCHIVE_PATH", "", "F01", ""},
      {"/d/Catalogues/", "/e/Arch", "F01", "/d/Catalogues/F01"},
      {"/d/Catalogues", "/e/Arch", "F01", "/d/CataloguesF01"},
      {"FOLDER_ARCHIVE_PATH", "/e/Arch", "..", ""},
      {"FOLDER_ARCHIVE_PATH", "/e/Arch", ".", ""},
      {"/d/Catalogues/", "/e/Arch", "../../etc", ""},
      {"/d/Catalogues/", "/e/Arch", "a/b", ""},
      {"/d/Catalogues/", "/e/Arch", "...", "/d/Catalogues/..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.catalogues) + " | " + c.archive + " | " + c.reference);
    config_->PathCatalogues = c.catalogues;
    PX::CFolder folder;
    folder.SetArchivePath(c.archive);
    folder.SetReference(c.reference);
    EXPECT_EQ(controller_->GetCatalogPath(folder), CString(c.expected));
  }
}

TEST_F(IndexingControllerTest, FolderDirectoriesAndNormalisation) {
  Start();
  struct Case {
    const char* archive;
    const char* processing;
    std::vector<std::string> expected;
  } cases[] = {
      {"/e/Arch", "/e/Arch/Proc", {"/e/Arch"}},
      {"/e/Arch", "/f/Proc", {"/e/Arch", "/f/Proc"}},
      {"/e/Arch", "", {"/e/Arch", ""}},
      {"", "/f/Proc", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " | " + c.processing);
    PX::CFolder folder;
    folder.SetArchivePath(c.archive);
    folder.SetProcessingPath(c.processing);
    std::vector<std::string> got;
    for (const CString& d : controller_->GetFolderDirectories(folder)) got.push_back(d.str());
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(controller_->NormalizeDirectory(""), CString(""));
  EXPECT_EQ(controller_->NormalizeDirectory("/e/Arch"), CString("/e/Arch/"));
  EXPECT_EQ(controller_->NormalizeDirectory("/e/Arch/"), CString("/e/Arch/"));
}

TEST_F(IndexingControllerTest, StopMarkerIsDeletedAtConstructionAndStopsTheWorkWhenItAppears) {
  WriteFile(root_.path() / "program" / "_stop_", "stop\n");
  Start();
  EXPECT_FALSE(fs::exists(root_.path() / "program" / "_stop_"));
  EXPECT_TRUE(controller_->IsRunning());

  const fs::path archive = MakeArchive("arch");
  WriteFile(root_.path() / "program" / "_stop_", "stop\n");
  EXPECT_FALSE(controller_->IsRunning());
  PX::CFolder folder = Folder("F01", archive);
  controller_->StartFolder(folder, &event_);
  EXPECT_LE(CatalogueCount(CatalogueOf(archive, "F01")), 0) << "no walk runs while the marker exists";
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, "starting monitoring for folder Folder F01"));
}

TEST_F(IndexingControllerTest, NewCatalogueIndexesEveryDocumentOnce) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  PX::CFolder folder = Folder("F01", archive);
  StartAndWait(folder);

  const std::string catalogue = CatalogueOf(archive, "F01");
  EXPECT_TRUE(fs::is_directory(catalogue));
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()),
            Expected(archive, {"a.pdf", "b.pdf", "c.pdf", "sub/x.xml", "sub/y.xml"}));
  EXPECT_EQ(CatalogueCount(catalogue), 5);
  EXPECT_TRUE(listener_.Has(STATUS_PROGRESS, "Indexing Folder F01..."));
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, "starting monitoring for folder Folder F01"));
  EXPECT_EQ(listener_.CountStartingWith("index file "), 0) << "per-file lines only with the debug switch";
}

TEST_F(IndexingControllerTest, DebugSwitchAddsPerFileLines) {
  Start(WithoutMonitoring());
  SetDebugAction(TRUE);
  const fs::path archive = MakeArchive("arch");
  PX::CFolder folder = Folder("F01", archive);
  StartAndWait(folder);
  EXPECT_TRUE(listener_.Has(STATUS_DEBUG_INDEX, "index file " + (archive / "a.pdf").string()));
  EXPECT_TRUE(listener_.Has(STATUS_DEBUG_INDEX, "index file " + (archive / "sub" / "x.xml").string()));

  // Rewritten with a stamp a second later: the filtered walk removes and indexes it again.
  fs::last_write_time(archive / "a.pdf", fs::last_write_time(archive / "a.pdf") + std::chrono::seconds(2));
  listener_.Clear();
  StartAndWait(folder);
  SetDebugAction(FALSE);
  EXPECT_TRUE(listener_.Has(STATUS_DEBUG_INDEX, "remove file " + (archive / "a.pdf").string()));
  EXPECT_TRUE(listener_.Has(STATUS_DEBUG_INDEX, "index file " + (archive / "a.pdf").string()));
  EXPECT_EQ(CataloguePaths(CatalogueOf(archive, "F01"), (archive / "a.pdf").string()).size(), 1u);
}

TEST_F(IndexingControllerTest, LaterStartIndexesOnlyNewAndChangedFiles) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  const std::string catalogue = CatalogueOf(archive, "F01");
  PX::CFolder folder = Folder("F01", archive);
  StartAndWait(folder);
  ASSERT_EQ(CatalogueCount(catalogue), 5);

  WriteInvoicePdf(archive / "d.pdf", "invoice d");
  WriteInvoicePdf(archive / "b.pdf", "invoice b, second version");
  WriteInvoiceXml(archive / "sub" / "z.xml", "Z-1");
  // Stamps count whole seconds: move the changes past the first scan's second.
  const auto later = fs::last_write_time(archive / "a.pdf") + std::chrono::seconds(5);
  fs::last_write_time(archive / "b.pdf", later);
  fs::last_write_time(archive / "d.pdf", later + std::chrono::seconds(1));
  listener_.Clear();
  StartAndWait(folder);

  EXPECT_EQ(CataloguePaths(catalogue, archive.string()),
            Expected(archive, {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "sub/x.xml", "sub/y.xml", "sub/z.xml"}));
  EXPECT_EQ(CatalogueCount(catalogue), 7);
  EXPECT_EQ(CataloguePaths(catalogue, (archive / "b.pdf").string()).size(), 1u);
}

// A first scan cut short (the service killed) leaves the oldest files catalogued; the
// next start's filtered walk must still reach every file that is missing.
TEST_F(IndexingControllerTest, StartAfterAnInterruptedFirstScanCataloguesEveryFileExactlyOnce) {
  Start(WithoutMonitoring());
  const fs::path archive = root_.path() / "arch";
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) {
    names.push_back("f" + std::to_string(100 + i) + ".pdf");
    WriteInvoicePdf(archive / names.back(), "invoice " + names.back());
  }
  const std::string catalogue = CatalogueOf(archive, "F01");
  {
    // What the first walk had committed when it was cut: the finder's first files.
    PX::CFolder folder = Folder("F01", archive);
    fs::create_directories(catalogue);
    CTool_Indexer indexer;
    for (int i = 0; i < 6; ++i)
      indexer.IndexDocument(CString((archive / names[static_cast<size_t>(i)]).string()), CString(catalogue), nullptr);
    indexer.ReleaseWriter();
  }
  ASSERT_EQ(CatalogueCount(catalogue), 6);

  PX::CFolder folder = Folder("F01", archive);
  StartAndWait(folder);
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()), Expected(archive, names));
  EXPECT_EQ(CatalogueCount(catalogue), 16);
}

TEST_F(IndexingControllerTest, CleaningDropsVanishedFilesAndKeepsOneEntryOfARepeatedPath) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  const std::string catalogue = CatalogueOf(archive, "F01");
  PX::CFolder folder = Folder("F01", archive);
  StartAndWait(folder);
  ASSERT_EQ(CatalogueCount(catalogue), 5);

  fs::remove(archive / "c.pdf");
  {
    CTool_Indexer indexer;
    indexer.IndexDocument(CString((archive / "a.pdf").string()), CString(catalogue), nullptr);
    indexer.ReleaseWriter();
  }
  ASSERT_EQ(CatalogueCount(catalogue), 6);

  StartAndWait(folder);
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()),
            Expected(archive, {"a.pdf", "b.pdf", "sub/x.xml", "sub/y.xml"}));
  EXPECT_EQ(CatalogueCount(catalogue), 4);
}

TEST_F(IndexingControllerTest, DeleteMarkerEmptiesTheCatalogueAndIndexesTheFolderAgain) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  const std::string catalogue = CatalogueOf(archive, "F01");
  PX::CFolder folder = Folder("F01", archive);
  StartAndWait(folder);
  ASSERT_EQ(CatalogueCount(catalogue), 5);

  fs::remove(archive / "b.pdf");
  WriteFile(fs::path(catalogue) / "_tobedeleted_", "");
  fs::create_directories(fs::path(catalogue) / "keep");
  folder.SetMonitored(TRUE);
  StartAndWait(folder);

  EXPECT_FALSE(folder.IsMonitored());
  EXPECT_FALSE(fs::exists(fs::path(catalogue) / "_tobedeleted_"));
  EXPECT_TRUE(fs::is_directory(fs::path(catalogue) / "keep")) << "sub-directories stay";
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()),
            Expected(archive, {"a.pdf", "c.pdf", "sub/x.xml", "sub/y.xml"}));
}

TEST_F(IndexingControllerTest, StartedFolderIsSkippedUnlessItsCatalogueIsNew) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  const std::string catalogue = CatalogueOf(archive, "F01");
  PX::CFolder folder = Folder("F01", archive);
  folder.SetMonitored(TRUE);
  StartAndWait(folder);
  ASSERT_EQ(CatalogueCount(catalogue), 5) << "a missing catalogue directory makes a fresh start";

  WriteInvoicePdf(archive / "d.pdf", "invoice d");
  listener_.Clear();
  controller_->StartFolder(folder, &event_);
  EXPECT_EQ(CatalogueCount(catalogue), 5);
  EXPECT_EQ(listener_.CountStartingWith("starting monitoring"), 0);
}

TEST_F(IndexingControllerTest, FolderStartLinesForMissingDirectories) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  PX::CFolder noArchive = Folder("F02", "");
  controller_->StartFolder(noArchive, &event_);
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, ":sub: :error: No Archive Directory for F02"));

  PX::CFolder folder = Folder("F01", archive);
  const std::string missing = (root_.path() / "no-such-processing").string();
  folder.SetProcessingPath(CString(missing));
  StartAndWait(folder);
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, "directory " + missing + " doesn't exist"));
  EXPECT_EQ(CatalogueCount(CatalogueOf(archive, "F01")), 5) << "the other directory is still processed";
}

TEST_F(IndexingControllerTest, ReferenceThatIsNoPlainNameIsRefusedAndTheOthersAreIndexed) {
  Start(WithoutMonitoring());
  const fs::path good = MakeArchive("good");
  const fs::path evil = root_.path() / "evil";
  WriteInvoicePdf(evil / "keep.pdf", "must stay where it is");
  WriteFile(evil / "Catalogue_IS" / "marker.txt", "untouched");
  WriteFile(root_.path() / "Folders.xml",
            FoldersListXml({{"..", "Up", evil.string(), "", ""},
                            {".", "Here", evil.string(), "", ""},
                            {"x/../..", "Climb", evil.string(), "", ""},
                            {"GOOD", "Good one", good.string(), "", (good / "scan").string()}}));
  controller_->ApplyFolderList(new CDOM_FolderList(CString((root_.path() / "Folders.xml").string()), TRUE), &event_);
  StartFoldersAndWait({"Good one"});

  for (const char* reference : {"..", ".", "x/../.."})
    EXPECT_EQ(listener_.CountStartingWith(std::string(":error: Invalid Reference \"") + reference + "\""), 1)
        << reference;
  EXPECT_EQ(CatalogueCount(CatalogueOf(good, "GOOD")), 5);
  EXPECT_TRUE(fs::exists(evil / "keep.pdf"));
  EXPECT_TRUE(fs::exists(evil / "Catalogue_IS" / "marker.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(evil), fs::directory_iterator()), 2) << "nothing created there";
}

TEST_F(IndexingControllerTest, WithMonitoringDisabledEveryWorkStepStartsTheFolderAgain) {
  Start(WithoutMonitoring());
  const fs::path archive = MakeArchive("arch");
  WriteFile(root_.path() / "Folders.xml",
            FoldersListXml({{"F01", "Folder F01", archive.string(), "", (archive / "scan").string()}}));
  controller_->ApplyFolderList(new CDOM_FolderList(CString((root_.path() / "Folders.xml").string()), TRUE), &event_);
  StartFoldersAndWait({"Folder F01"});
  WriteInvoicePdf(archive / "d.pdf", "invoice d");
  StartFoldersAndWait({"Folder F01"});
  EXPECT_EQ(listener_.CountStartingWith("starting monitoring for folder Folder F01"), 2);
  EXPECT_FALSE(controller_->GetFolderList()->GetFolder("F01").IsMonitored());
  EXPECT_EQ(CatalogueCount(CatalogueOf(archive, "F01")), 6);
  EXPECT_TRUE(controller_->GetWatcher().GetWatchedDirectories().IsEmpty()) << "nothing is watched";
}

TEST_F(IndexingControllerTest, BrokenCatalogueIsReportedAndTheOtherFoldersGoOn) {
  Start(WithoutMonitoring());
  const fs::path broken = MakeArchive("broken");
  const fs::path good = MakeArchive("good");
  const fs::path catalogue = CatalogueOf(broken, "BROKEN");
  WriteFile(catalogue / "segments.gen", std::string("\xff\xff\xff\xfe garbage", 12));
  WriteFile(catalogue / "segments_2", std::string(64, '\x7f'));
  WriteFile(root_.path() / "Folders.xml",
            FoldersListXml({{"BROKEN", "Broken", broken.string(), "", (broken / "scan").string()},
                            {"GOOD", "Good", good.string(), "", (good / "scan").string()}}));
  controller_->ApplyFolderList(new CDOM_FolderList(CString((root_.path() / "Folders.xml").string()), TRUE), &event_);
  StartFoldersAndWait({"Good"});
  EXPECT_EQ(listener_.CountStartingWith(":error: Indexing of folder BROKEN stopped: "), 1);
  EXPECT_EQ(CatalogueCount(CatalogueOf(good, "GOOD")), 5);
  EXPECT_EQ(LockCatalog(CString(catalogue.string()), FALSE), 1) << "the catalogue lock is given back";
}

TEST_F(IndexingControllerTest, NoFolderUsingTheServiceIsReported) {
  Start(WithoutMonitoring());
  WriteFile(root_.path() / "Folders.xml",
            FoldersListXml({{"F01", "Off", (root_.path() / "a").string(), "", "", false}}));
  controller_->StartFolders(&event_);
  EXPECT_EQ(listener_.CountStartingWith(":error: No folder use"), 0) << "no list loaded: no message";
  controller_->ApplyFolderList(new CDOM_FolderList(CString((root_.path() / "Folders.xml").string()), TRUE), &event_);
  controller_->StartFolders(&event_);
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, ":error: No folder use Indexing Service"));
}

TEST_F(IndexingControllerTest, ReloadCarriesUnchangedFoldersOverAndRestartsChangedOnes) {
  const fs::path cats = root_.path() / "cats";
  fs::create_directories(cats);
  ConfigSpec spec;
  spec.catalogues = cats.string() + "/";
  Start(spec);
  const fs::path first = MakeArchive("first");
  const fs::path second = root_.path() / "second";
  fs::create_directories(second);
  const std::string list = (root_.path() / "Folders.xml").string();
  auto apply = [&](const std::string& archive, const std::string& name) {
    WriteFile(list, FoldersListXml({{"F01", name, archive, "", archive + "/scan"}}));
    controller_->ApplyFolderList(new CDOM_FolderList(CString(list), TRUE), &event_);
  };

  apply(first.string(), "First name");
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, "Checking Folder F01"));
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, ":sub: " + first.string()));
  EXPECT_TRUE(listener_.Has(STATUS_MESSAGE, ":sub: :error: "));
  StartFoldersAndWait({"First name"});
  ASSERT_TRUE(controller_->GetFolderList()->GetFolder("F01").IsMonitored());
  ASSERT_EQ(CatalogueCount((cats / "F01").string()), 5);

  listener_.Clear();
  apply(first.string(), "Second name");
  PX::CFolder carried = controller_->GetFolderList()->GetFolder("F01");
  EXPECT_TRUE(carried.IsMonitored());
  EXPECT_EQ(carried.GetName(), CString("First name")) << "the old record stays in force";
  controller_->StartFolders(&event_);
  EXPECT_EQ(listener_.CountStartingWith("starting monitoring"), 0);

  apply(second.string(), "Moved");
  EXPECT_FALSE(controller_->GetFolderList()->GetFolder("F01").IsMonitored());
  EXPECT_LE(CatalogueCount((cats / "F01").string()), 0) << "documents of none of its directories: emptied";
  StartFoldersAndWait({"Moved"});
}

// Changes since the last commit that a failed write lost (steps of another user of the
// catalogue's writer, beyond what a rollback replays, whose files wait for no event) reach
// the flush thread as such: the next work step walks the folder by stamp, as at a start,
// and every document is back.
TEST_F(IndexingControllerTest, ChangesAFailedWriteLostAreCaughtUpByAWalkOfTheFolder) {
  FlushSettleSeconds = 1;
  struct RestoreSettle {
    ~RestoreSettle() { FlushSettleSeconds = 10; }
  } restoreSettle;
  Start();
  const fs::path archive = root_.path() / "arch";
  std::set<std::string> onDisk;
  for (const char* name : {"a", "b0", "b1", "b2", "b3", "b4"}) {
    WriteInvoicePdf(archive / "sub" / (std::string(name) + ".pdf"), "invoice");
    onDisk.insert((archive / "sub" / (std::string(name) + ".pdf")).string());
  }
  const std::string catalogue = StartFolderF01(archive);
  ASSERT_EQ(CatalogueCount(catalogue), 6);

  // Another user of the writer takes five documents out (committed) and adds them again
  // with more text than a rollback replays.
  LIndexer other;
  void* writer = other.GetWriter(catalogue.c_str());
  void* deleter = other.GetDeleter(catalogue.c_str());
  for (int n = 0; n < 5; ++n) other.Delete(deleter, (archive / "sub" / ("b" + std::to_string(n) + ".pdf")).c_str());
  other.ReleaseDeleter(deleter);
  std::string text;
  while (text.size() < (900u << 10)) text += "many words again ";
  for (int n = 0; n < 5; ++n)
    other.IndexFromContent(writer, (archive / "sub" / ("b" + std::to_string(n) + ".pdf")).c_str(), text.c_str());
  {
    // Every write past 256 kB fails (EFBIG) meanwhile, as on a disk that filled up; a new
    // document makes the flush thread write.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 256u << 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    WriteInvoicePdf(archive / "sub" / "new.pdf", "invoice");
    onDisk.insert((archive / "sub" / "new.pdf").string());
    const bool refused = testsupport::WaitFor(
        [&] { return listener_.CountStartingWith(":error: Catalogue write refused") > 0; }, std::chrono::seconds(60));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(refused);
  }
  other.CloseWriter(writer);

  controller_->StartFolders(&event_);
  const auto paths = [&] {
    const std::vector<std::string> found = CataloguePaths(catalogue, archive.string());
    return std::set<std::string>(found.begin(), found.end());
  };
  EXPECT_TRUE(testsupport::WaitFor([&] { return paths() == onDisk && CatalogueCount(catalogue) == 7; },
                                   std::chrono::seconds(60)))
      << CatalogueCount(catalogue);
}

// The PDF readers this process started, directly or through another of its children, that
// wait in pause(): the reader's test switch holds them there. Never another process's.
std::vector<pid_t> HangingReadersOfThisProcess() {
  const auto parentOf = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return pid_t{0};
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  };
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error).filename() != "pdftextkit-reader") continue;
    pid_t up = pid;
    for (int depth = 0; depth < 8 && up > 1 && up != ::getpid(); ++depth) up = parentOf(up);
    if (up != ::getpid()) continue;
    if (ReadFile(entry.path() / "wchan").find("pause") != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Starts folder F01 of `archive` with the reader's test switch set, and gives the readers
// that hang on a document of it (its "-reader-hang" PDF, held on its first page);
// none when none hung within the guard.
std::vector<pid_t> IndexingControllerTest::StartFolderWithItsReaderHeld(const fs::path& archive) {
  testsupport::ScopedEnv env("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  PX::CFolder folder = Folder("F01", archive);
  controller_->StartFolder(folder, &event_);
  std::vector<pid_t> readers;
  testsupport::WaitFor(
      [&] {
        readers = HangingReadersOfThisProcess();
        return !readers.empty();
      },
      kSettleGuard);
  return readers;
}

// A PDF removed while its reader is at work on it (its directory moved away, say) leaves no
// document: its removal may have been handled before the reading ended, and a document
// added then would stay without a file. The reader is held on the first page (its test
// switch) while the file goes, then ended, so that the document is read once more and
// found gone.
TEST_F(IndexingControllerTest, AFileRemovedWhileItIsReadLeavesNoDocument) {
  Start(WithoutMonitoring());
  const fs::path archive = root_.path() / "arch";
  WriteInvoicePdf(archive / "keep.pdf", "invoice kept");
  const fs::path gone = archive / "gone-reader-hang.pdf";
  WriteInvoicePdf(gone, "invoice gone", 2);
  const int before = Announced("Folder F01");
  const std::vector<pid_t> readers = StartFolderWithItsReaderHeld(archive);
  ASSERT_FALSE(readers.empty());
  fs::remove(gone);
  for (const pid_t reader : readers) ::kill(reader, SIGKILL);

  ASSERT_TRUE(WaitForAnnouncements("Folder F01", before + 1));
  EXPECT_EQ(CataloguePaths(CatalogueOf(archive, "F01"), archive.string()), Expected(archive, {"keep.pdf"}));
}

// The index library's global memory outlives every user of the engine: an index tool that
// goes (here one of a test, in the service one of any caller) while a flush thread is in the
// middle of a document leaves the engine to that thread, which catalogues the document.
TEST_F(IndexingControllerTest, AnIndexToolThatGoesWhileAFlushThreadWritesLeavesTheEngineToIt) {
  Start(WithoutMonitoring());
  const fs::path archive = root_.path() / "arch";
  WriteInvoicePdf(archive / "held-reader-hang.pdf", "invoice wombat", 2);
  const int before = Announced("Folder F01");
  const std::vector<pid_t> readers = StartFolderWithItsReaderHeld(archive);
  ASSERT_FALSE(readers.empty());
  // (An earlier test of the same process may have freed it already, with its last user.)
  const bool freedBefore = CTool_Indexer::EngineMemoryFreed();
  {
    CTool_Indexer other;
    const std::string side = (root_.path() / "side").string();
    fs::create_directories(side);
    other.GetWriter(CString(side));
    other.ReleaseWriter();
  }
  EXPECT_EQ(CTool_Indexer::EngineMemoryFreed(), freedBefore)
      << "freed under the controller's tool and its flush thread";
  // The document is read again by a new reader, without the switch, and written.
  for (const pid_t reader : readers) ::kill(reader, SIGKILL);
  ASSERT_TRUE(WaitForAnnouncements("Folder F01", before + 1));
  EXPECT_EQ(CatalogueHits(CatalogueOf(archive, "F01"), "wombat"), 1);
}

// True when no process holds the catalogue's lock against other processes' writers.
bool CatalogueLockFree(const std::string& catalogue) {
  const int fd = ::open((fs::path(catalogue) / "indexmill.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A deletion whose commit the catalogue refused (a file the commit replaces is immutable:
// EPERM, as in a directory that stopped taking writes) leaves its deleter open in the
// library, with the deletion and the catalogue's lock against other processes. The flush
// thread's retry releases that deleter: the document goes, and once the folder's writers
// are released as well, the lock is free.
TEST_F(IndexingControllerTest, ADeletionWhoseCommitWasRefusedLetsGoOfTheCatalogueOnceDone) {
  Start();
  const fs::path archive = root_.path() / "arch";
  for (const char* name : {"a.pdf", "b.pdf"}) WriteInvoicePdf(archive / "sub" / name, "invoice");
  const std::string catalogue = StartFolderF01(archive);
  ASSERT_EQ(CatalogueCount(catalogue), 2);

  {
    testsupport::BlockedCommit blocked(catalogue);
    if (!blocked.blocked()) GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system that can)";
    fs::remove(archive / "sub" / "b.pdf");
    ASSERT_TRUE(testsupport::WaitFor([&] { return listener_.CountStartingWith(":error: Catalogue write refused") > 0; },
                                     std::chrono::seconds(60)));
  }
  EXPECT_TRUE(testsupport::WaitFor(
      [&] { return CataloguePaths(catalogue, archive.string()) == Expected(archive, {"sub/a.pdf"}); },
      std::chrono::seconds(60)));

  controller_->Stop();
  EXPECT_TRUE(CatalogueLockFree(catalogue));
}

// The same for the deletion of a changed document by a folder start's walk (an invoice XML:
// the walk leaves PDFs to the flush thread): the start fails, and the next one releases the
// kept deleter before it deletes and indexes again.
TEST_F(IndexingControllerTest, AWalksDeletionWhoseCommitWasRefusedLetsGoOfTheCatalogueOnceDone) {
  Start(WithoutMonitoring());
  const fs::path archive = root_.path() / "arch";
  WriteInvoicePdf(archive / "sub" / "a.pdf", "invoice");
  WriteInvoiceXml(archive / "sub" / "b.xml", "B-1");
  const std::string catalogue = StartFolderF01(archive);
  ASSERT_EQ(CatalogueCount(catalogue), 2);

  WriteInvoiceXml(archive / "sub" / "b.xml", "B-2");
  fs::last_write_time(archive / "sub" / "b.xml",
                      fs::last_write_time(archive / "sub" / "b.xml") + std::chrono::hours(1));
  {
    testsupport::BlockedCommit blocked(catalogue);
    if (!blocked.blocked()) GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system that can)";
    controller_->StartFolders(&event_);
    ASSERT_EQ(listener_.CountStartingWith(":error: Indexing of folder F01 stopped"), 1);
  }
  StartFoldersAndWait({"Folder F01"});
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()), Expected(archive, {"sub/a.pdf", "sub/b.xml"}));

  controller_->Stop();
  EXPECT_TRUE(CatalogueLockFree(catalogue));
}

}  // namespace
