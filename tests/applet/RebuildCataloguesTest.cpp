// Rebuilding the catalogues against real catalogue directories and the quick test service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "AppletTestEnvironment.h"
#include "applet/RebuildCatalogues.h"
#include "applet/ServiceControl.h"
#include "support/OtherUser.h"

using namespace mistlake;
using applet_test::AppletTestEnvironment;
namespace fs = std::filesystem;

namespace {

// Records what the rebuild shows, in order.
class RecordedProgress : public IRebuildProgress {
 public:
  // Each call is stored as a short text, so a test can compare the whole sequence; SetRange(0, 8)
  // becomes "range 0..8".
  void SetRange(int lower, int upper) override {
    calls.push_back("range " + std::to_string(lower) + ".." + std::to_string(upper));
  }
  void SetPos(int position) override { calls.push_back("pos " + std::to_string(position)); }
  void SetStep(int step) override { calls.push_back("step " + std::to_string(step)); }
  void StepIt() override { calls.push_back("stepit"); }
  // Status texts are stored unchanged, so the tests look for messages by exact equality.
  void SetStatusText(const CString& text) override { calls.push_back(text.str()); }
  void AllowCancel(bool) override {}
  // Filled in call order and never cleared, so a fixture's list holds everything one rebuild
  // showed.
  std::vector<std::string> calls;
};

// Builds one Folder element with its UseMIS switch inside Catalogue; an empty archive string gives
// an empty ArchivePath element.
std::string Folder(const std::string& reference, bool useMIS, const std::string& archive) {
  return "<Folder><Reference>" + reference + "</Reference><ArchivePath>" + archive +
         "</ArchivePath><Catalogue><UseMIS>" + (useMIS ? "TRUE" : "FALSE") + "</UseMIS></Catalogue></Folder>";
}

// Each test gets its own environment and an empty progress recorder.
class RebuildCataloguesTest : public ::testing::Test {
 protected:
  // A catalogue directory with index files and a sub-directory that must stay.
  fs::path MakeCatalogue(const fs::path& dir) {
    // Five files, which is why FileCount reports 5 for a catalogue the rebuild left alone.
    for (const char* name : {"segments", "segments.gen", "_0.cfs", "deletable", "_tobedeleted_"}) {
      env_.WriteFile(dir / name, "index data");
    }
    env_.WriteFile(dir / "keep" / "inner.txt", "stays");
    return dir;
  }
  // True only when "keep" is the single entry left and its file is still inside: every file was
  // removed and the sub-directory with its contents survived.
  static bool HoldsOnlyTheSubdirectory(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names == std::vector<std::string>{"keep"} && fs::exists(dir / "keep" / "inner.txt");
  }
  // Counts regular files at the top level only, so the file inside "keep" is not counted.
  static size_t FileCount(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
  // Writes the folder list, then a configuration file that points at it, with an optional extra
  // element such as PathCatalogues; the configuration is then loaded from that file, so it is read
  // the way the product reads it.
  CIndexingConfig ConfigWith(const std::string& folders, const std::string& cataloguesElement = "") {
    const fs::path list = env_.Root() / "data" / "Pellavox Folders.xml";
    env_.WriteFile(list, "<Folders>" + folders + "</Folders>");
    const fs::path file = env_.ServiceDirectory() / "VeltraneConfig.xml";
    env_.WriteFile(file, "<PXIndexingConfig><PathFoldersList>" + list.string() + "</PathFoldersList>" +
                             cataloguesElement + "</PXIndexingConfig>");
    return CIndexingConfig(file.c_str());
  }

  AppletTestEnvironment env_;
  RecordedProgress progress_;
};

// With the service running, the rebuild stops it through the marker, empties the indexed
// catalogues, passes over the folder that is not indexed and the unsafe references, and starts the
// service again.
TEST_F(RebuildCataloguesTest, StopsTheServiceEmptiesIndexedCataloguesAndStartsItAgain) {
  env_.InstallService();
  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  const fs::path archive = env_.Root() / "archive";
  const fs::path f1 = MakeCatalogue(archive / "A1" / "Catalogue_IS" / "F1");
  const fs::path f2 = MakeCatalogue(archive / "A2" / "Catalogue_IS" / "F2");
  // OFF is written with UseMIS FALSE below, so its catalogue must keep all five files.
  const fs::path off = MakeCatalogue(archive / "A3" / "Catalogue_IS" / "OFF");
  // What an unsafe reference would name: the archive directory itself, one level up.
  env_.WriteFile(archive / "A4" / "invoice.pdf", "document");
  env_.WriteFile(archive / "A4" / "Catalogue_IS" / "x.pdf", "document");
  // Six folders: F1; F2, whose archive path ends in a separator; OFF, not indexed; ".." and
  // "../A4", unsafe references that would land on A4's own directories; NOARCHIVE, with no archive
  // path and so no catalogue directory.
  const CIndexingConfig config =
      ConfigWith(Folder("F1", true, (archive / "A1").string()) + Folder("F2", true, (archive / "A2").string() + "/") +
                 Folder("OFF", false, (archive / "A3").string()) + Folder("..", true, (archive / "A4").string()) +
                 Folder("../A4", true, (archive / "A4" / "Catalogue_IS").string()) + Folder("NOARCHIVE", true, ""));

  // An empty result means the rebuild finished with nothing to report.
  EXPECT_EQ(CRebuildCatalogues(config, progress_).RebuildCatalogues(), "");

  EXPECT_TRUE(HoldsOnlyTheSubdirectory(f1));
  EXPECT_TRUE(HoldsOnlyTheSubdirectory(f2));
  EXPECT_EQ(FileCount(off), 5u);
  // Neither directory that ".." and "../A4" would name lost its file.
  EXPECT_TRUE(fs::exists(archive / "A4" / "invoice.pdf"));
  EXPECT_TRUE(fs::exists(archive / "A4" / "Catalogue_IS" / "x.pdf"));

  // Started once by the test, stopped with the marker present, then started again by the rebuild.
  EXPECT_EQ(env_.ServiceEvents(), (std::vector<std::string>{"start", "stop marker=yes", "start"}));
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));

  const auto& calls = progress_.calls;
  // At least four calls, so calls[3] and calls[calls.size() - 2] below are in range.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "range 0..8");
  // The first three calls are the range, position and step, as the empty-list test shows in full,
  // so the stop message comes fourth.
  EXPECT_EQ(calls[3], "Stopping the Indexing Service...");
  // Eight step calls, matching the range of 0..8 set first.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stepit"), 8);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Cleaning catalogue F1..."), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "Cleaning catalogue OFF..."), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Skipping catalogue ..: the folder reference is not a valid name"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Skipping catalogue ../A4: the folder reference is not a valid name"),
            calls.end());
  // Second from the end: one more call still follows the start message.
  EXPECT_EQ(calls[calls.size() - 2], "Starting the Indexing Service...");
}

// A user without the rights, whose stop the service manager refuses, is told that the
// rebuild needs administrator rights; nothing is deleted and the service runs on.
TEST_F(RebuildCataloguesTest, AStopRefusedForWantOfRightsSaysSoAndDeletesNothing) {
  // Skipped, with the reason given, when the test cannot run code as another user.
  if (const std::string why = testsupport::WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  env_.InstallService();
  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  const fs::path f1 = MakeCatalogue(env_.Root() / "archive" / "Catalogue_IS" / "F1");
  const CIndexingConfig config = ConfigWith(Folder("F1", true, (env_.Root() / "archive").string()));
  // Everyone may look into the test's directories, as into an installed service's.
  for (const auto& entry : fs::recursive_directory_iterator(env_.Root())) {
    // Others may read and pass through every directory and each file directly under db; recursive
    // iteration does not visit the root, hence the separate call below.
    if (entry.is_directory() || entry.path().parent_path() == env_.Root() / "db") {
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
  }
  fs::permissions(env_.Root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // The folder list itself must be readable by the other user.
  fs::permissions(config.PathFoldersList.str(), fs::perms::others_read, fs::perm_options::add);
  const std::string expected =
      "The Indexing Service cannot be stopped: rebuilding the catalogues needs administrator rights. "
      "No catalogue was deleted.";
  // The rebuild runs in a child process as another user; the child exits with 0 only when it gets
  // the exact message, and otherwise prints what it got and exits with 1.
  const pid_t child = testsupport::StartAsNobody([&] {
    RecordedProgress progress;
    const CString said = CRebuildCatalogues(config, progress).RebuildCatalogues();
    if (said.str() == expected) return 0;
    std::fprintf(stderr, "%s\n", said.str().c_str());
    return 1;
  });
  EXPECT_EQ(testsupport::WaitForChild(child), 0);
  // All five index files are still there.
  EXPECT_EQ(FileCount(f1), 5u);
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));
}

// With the service stopped, the catalogues are found under PathCatalogues, the folders' archive
// paths are ignored, and the service is neither stopped nor started.
TEST_F(RebuildCataloguesTest, WithTheServiceStoppedUsesTheCataloguesDirectoryAndTouchesNoService) {
  env_.InstallService();
  const fs::path catalogues = env_.Root() / "catalogues";
  const fs::path f1 = MakeCatalogue(catalogues / "F1");
  const fs::path f2 = MakeCatalogue(catalogues / "F2");
  // Read from the file, the directory gains its separator; the folders' own places are ignored.
  const CIndexingConfig config = ConfigWith(Folder("F1", true, "/nowhere") + Folder("F2", true, ""),
                                            "<PathCatalogues>" + catalogues.string() + "</PathCatalogues>");
  ASSERT_EQ(config.PathCatalogues, catalogues.string() + "/");

  EXPECT_EQ(CRebuildCatalogues(config, progress_).RebuildCatalogues(), "");

  EXPECT_TRUE(HoldsOnlyTheSubdirectory(f1));
  EXPECT_TRUE(HoldsOnlyTheSubdirectory(f2));
  // No service events and no marker file: a stopped service is left as it is.
  EXPECT_TRUE(env_.ServiceEvents().empty());
  EXPECT_FALSE(fs::exists(env_.ServiceDirectory() / "_stop_"));
  EXPECT_EQ(progress_.calls.front(), "range 0..2");
}

// An empty folder list sets the range, position and step and then ends, with no status text and no
// stop.
TEST_F(RebuildCataloguesTest, WithoutFoldersNothingIsStoppedOrDeleted) {
  env_.InstallService();
  ASSERT_TRUE(StartServiceByName(SERVICE_NAME));
  const CIndexingConfig config = ConfigWith("");
  EXPECT_EQ(CRebuildCatalogues(config, progress_).RebuildCatalogues(), "");
  EXPECT_EQ(progress_.calls, (std::vector<std::string>{"range 0..2", "pos 0", "step 1"}));
  EXPECT_EQ(env_.ServiceEvents(), (std::vector<std::string>{"start"}));
  EXPECT_TRUE(IsServiceRunning(SERVICE_NAME));
}

// A folder list that cannot be found makes the rebuild return an empty result before any progress
// call.
TEST_F(RebuildCataloguesTest, WithoutAFoldersListNothingHappens) {
  CIndexingConfig config((env_.Root() / "none.xml").c_str());
  config.PathFoldersList = (env_.Root() / "missing.xml").c_str();
  EXPECT_EQ(CRebuildCatalogues(config, progress_).RebuildCatalogues(), "");
  EXPECT_TRUE(progress_.calls.empty());
}

// Checks the catalogue path in both modes and which references count as unsafe.
TEST(RebuildCatalogueDirectoryTest, FollowsTheServicesRuleAndRefusesNamesThatLeaveIt) {
  CIndexingConfig archiveMode("/nonexistent/VeltraneConfig.xml");
  CIndexingConfig directoryMode("/nonexistent/VeltraneConfig.xml");
  directoryMode.PathCatalogues = "/cat/";
  PX::CFolder folder;
  folder.SetReference("F01");
  folder.SetArchivePath("/arch");
  // Archive mode joins the archive path, Catalogue_IS and the reference; directory mode puts the
  // reference straight after PathCatalogues, which already ends in its separator.
  EXPECT_EQ(CRebuildCatalogues::GetCatalogueDirectory(folder, archiveMode), "/arch/Catalogue_IS/F01");
  EXPECT_EQ(CRebuildCatalogues::GetCatalogueDirectory(folder, directoryMode), "/cat/F01");
  folder.SetArchivePath("");
  // An empty archive path gives an empty directory, as for NOARCHIVE in the first test.
  EXPECT_EQ(CRebuildCatalogues::GetCatalogueDirectory(folder, archiveMode), "");

  // Unsafe: empty, "." or "..", and anything with a forward slash, absolute paths included.
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "../up"}) {
    EXPECT_TRUE(CRebuildCatalogues::IsUnsafeReference(bad)) << bad;
  }
  // Dots alone are harmless unless the whole name is "." or ".."; a backslash is not treated as a
  // separator, and spaces are allowed.
  for (const char* good : {"F01", "...", "a.b", "a\\b", "Dossier 2026"}) {
    EXPECT_FALSE(CRebuildCatalogues::IsUnsafeReference(good)) << good;
  }
}

}  // namespace
