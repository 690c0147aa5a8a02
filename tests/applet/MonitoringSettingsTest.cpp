// The Monitoring page's values against the configuration record, and the choosers' paths.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "applet/MonitoringSettings.h"
#include "support/TempDir.h"

using mistlake::FinishChosenFile;
using mistlake::MonitoringSettings;

namespace {

// Only an empty path or the exact upper-case marker means archive mode, shown with an empty
// directory; the marker in lower case is taken as a directory name.
TEST(MonitoringSettingsTest, LoadsThePlaceFromTheCataloguesPath) {
  const struct {
    const char* catalogues;
    int place;
    const char* shown;
  } cases[] = {
      {"", MonitoringSettings::PLACE_ARCHIVE, ""},
      {"FOLDER_ARCHIVE_PATH", MonitoringSettings::PLACE_ARCHIVE, ""},
      {"folder_archive_path", MonitoringSettings::PLACE_DIRECTORY, "folder_archive_path"},
      {"/data/cat/", MonitoringSettings::PLACE_DIRECTORY, "/data/cat/"},
  };
  for (const auto& c : cases) {
    // The file does not exist, so the record is filled by hand rather than loaded.
    CIndexingConfig config("/nonexistent/VeltraneConfig.xml");
    config.PathFoldersList = "/data/list.xml";
    config.PathCatalogues = c.catalogues;
    config.Priority = 2;
    config.DisableMonitoring = TRUE;
    MonitoringSettings s;
    s.LoadFromConfig(&config);
    EXPECT_EQ(s.Place, c.place) << c.catalogues;
    EXPECT_EQ(s.CataloguesDirectory, c.shown) << c.catalogues;
    EXPECT_EQ(s.DirectoryEnabled(), c.place == MonitoringSettings::PLACE_DIRECTORY);
    EXPECT_EQ(s.FoldersList, "/data/list.xml");
    EXPECT_EQ(s.Priority, 2);
    EXPECT_TRUE(s.DisableMonitoring);
  }
}

TEST(MonitoringSettingsTest, SavesTheDirectoryAsTypedOrTheArchiveMarker) {
  CIndexingConfig config("/nonexistent/VeltraneConfig.xml");
  MonitoringSettings s;
  s.FoldersList = "/x/list.xml";
  s.Place = MonitoringSettings::PLACE_DIRECTORY;
  s.CataloguesDirectory = "/typed/dir";
  s.Priority = 0;
  s.SaveToConfig(&config);
  EXPECT_EQ(config.PathCatalogues, "/typed/dir");
  EXPECT_EQ(config.PathFoldersList, "/x/list.xml");
  EXPECT_EQ(config.Priority, 0);
  EXPECT_FALSE(config.DisableMonitoring);

  // With the directory place chosen but nothing typed, an empty path is saved rather than the
  // marker.
  s.CataloguesDirectory = "";  // the chosen place left empty: the service reads archive mode
  s.SaveToConfig(&config);
  EXPECT_EQ(config.PathCatalogues, "");

  s.Place = MonitoringSettings::PLACE_ARCHIVE;
  s.CataloguesDirectory = "/ignored";
  s.SaveToConfig(&config);
  // With the archive place chosen, the marker is saved and the typed directory is ignored.
  EXPECT_EQ(config.PathCatalogues, "FOLDER_ARCHIVE_PATH");

  // A null record makes both calls do nothing, so the typed directory is kept.
  s.SaveToConfig(nullptr);
  s.LoadFromConfig(nullptr);
  EXPECT_EQ(s.CataloguesDirectory, "/ignored");
}

TEST(MonitoringSettingsTest, AChosenFileGetsItsDefaultExtension) {
  // The extension is only added when it is missing; the comparison ignores case, so ".XML" counts,
  // and an empty choice stays empty.
  EXPECT_EQ(FinishChosenFile("/data/Pellavox Folders", ".xml"), "/data/Pellavox Folders.xml");
  EXPECT_EQ(FinishChosenFile("/data/list.XML", ".xml"), "/data/list.XML");
  EXPECT_EQ(FinishChosenFile("/var/log/PXIndexing", ".log"), "/var/log/PXIndexing.log");
  EXPECT_EQ(FinishChosenFile("", ".xml"), "");
}

TEST(MonitoringSettingsTest, AnExistingFileWithoutExtensionIsKeptAsChosen) {
  testsupport::TempDir dir("mistlake-chosen");
  const std::string existing = dir / "Folders";
  std::ofstream(existing) << "<Folders/>";
  // A file that already exists is kept as chosen even without the extension, while a name that
  // does not exist yet gets it added.
  EXPECT_EQ(FinishChosenFile(existing.c_str(), ".xml"), existing.c_str());
  EXPECT_EQ(FinishChosenFile((dir / "typed").c_str(), ".xml"), (dir / "typed.xml").c_str());
}

}  // namespace
