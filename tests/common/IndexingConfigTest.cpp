// CIndexingConfig: configuration files written by the tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "CommonTestSupport.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"

namespace {

using commontest::TempDir;

// Tests CIndexingConfig, which reads settings from the XML file named in its constructor and keeps
// its defaults when the file is missing, unreadable or malformed. ConfigFile wraps a body in a
// root element of any name and writes it to one fixed file name, so each call overwrites the last
// one. The cases cover priority and boolean parsing and the catalogue path with its archive
// marker. They also cover the derived folders-list directory, each folder's catalogue directory
// and CheckPaths.
std::string ConfigFile(const TempDir& dir, const std::string& body, const std::string& root = "PXIndexingConfig") {
  const std::string path = dir / "VeltraneConfig.xml";
  commontest::WriteFile(path, "<" + root + ">" + body + "</" + root + ">");
  return path;
}

// These are the values of a config that did not load. Priority 1 is the same value MEDIUM gives.
void ExpectDefaults(const CIndexingConfig& c) {
  EXPECT_FALSE(c.IsLoaded);
  EXPECT_TRUE(c.PathFoldersList.IsEmpty());
  EXPECT_TRUE(c.PathCatalogues.IsEmpty());
  EXPECT_TRUE(c.PathLogs.IsEmpty());
  EXPECT_TRUE(c.ProgramDirectory.IsEmpty());
  EXPECT_EQ(c.Priority, 1);
  EXPECT_EQ(c.DisableMonitoring, FALSE);
  EXPECT_EQ(c.IsDebugAction, FALSE);
  EXPECT_TRUE(c.FoldersListDirectory.IsEmpty());
}

TEST(IndexingConfigTest, MissingOrBrokenFileLeavesTheDefaults) {
  TempDir dir;
  const std::string missing = dir / "VeltraneConfig.xml";
  {
    CIndexingConfig c(missing.c_str());
    ExpectDefaults(c);
    EXPECT_EQ(c.ConfigFilePath, missing.c_str());
  }
  // The contents are an unclosed root, an empty file, plain text, and text after the closing root.
  // Each must be rejected as a whole, so not even the PathFoldersList already seen is kept.
  for (const char* content :
       {"<PXIndexingConfig><PathFoldersList>/x</PathFoldersList>", "", "plain text",
        "<PXIndexingConfig><PathFoldersList>/x</PathFoldersList></PXIndexingConfig>trailing text"}) {
    commontest::WriteFile(missing, content);
    CIndexingConfig c(missing.c_str());
    ExpectDefaults(c);
  }
  // A directory or a pipe where the file should be.
  std::filesystem::remove(missing);
  std::filesystem::create_directory(missing);
  ExpectDefaults(CIndexingConfig(missing.c_str()));
  std::filesystem::remove(missing);
  // Opening a FIFO for reading blocks until a writer appears, so this case would hang if loading
  // opened it that way.
  ASSERT_EQ(::mkfifo(missing.c_str(), 0600), 0);
  ExpectDefaults(CIndexingConfig(missing.c_str()));
}

TEST(IndexingConfigTest, ReadsEverySettingUnderAnyRootName) {
  TempDir dir;
  for (const char* root : {"PXIndexingConfig", "Anything"}) {
    const std::string path = ConfigFile(dir,
                                        "<PathFoldersList>/data/Folders.xml</PathFoldersList>"
                                        "<PathCatalogues>/cat</PathCatalogues><PathLogs>/logs/a.log</PathLogs>"
                                        "<Priority>HIGH</Priority><DisableMonitoring>true</DisableMonitoring>"
                                        "<IsDebugAction>TRUE</IsDebugAction>",
                                        root);
    CIndexingConfig c(path.c_str());
    EXPECT_TRUE(c.IsLoaded) << root;
    EXPECT_EQ(c.PathFoldersList, "/data/Folders.xml");
    // PathCatalogues gains a trailing slash. FoldersListDirectory is PathFoldersList cut just
    // after its last slash.
    EXPECT_EQ(c.PathCatalogues, "/cat/");
    EXPECT_EQ(c.PathLogs, "/logs/a.log");
    EXPECT_EQ(c.Priority, 2);
    EXPECT_EQ(c.DisableMonitoring, TRUE);
    EXPECT_EQ(c.IsDebugAction, TRUE);
    EXPECT_EQ(c.FoldersListDirectory, "/data/");
    EXPECT_FALSE(c.UsesArchiveCatalogues());
  }
}

TEST(IndexingConfigTest, PriorityTexts) {
  // Only exact upper-case LOW, MEDIUM and HIGH select a level, and any other text gives 1.
  // Surrounding spaces in the file are ignored, since " HIGH " gives 2.
  const std::pair<const char*, int> cases[] = {{"LOW", 0},  {"MEDIUM", 1}, {"HIGH", 2}, {"Low", 1},
                                               {"high", 1}, {"", 1},       {"3", 1},    {" HIGH ", 2}};
  TempDir dir;
  for (const auto& [text, expected] : cases) {
    CIndexingConfig c(ConfigFile(dir, std::string("<Priority>") + text + "</Priority>").c_str());
    EXPECT_EQ(c.Priority, expected) << "'" << text << "'";
  }
  EXPECT_EQ(CIndexingConfig::ParsePriority("LOW"), 0);
  EXPECT_EQ(CIndexingConfig::ParsePriority("low"), 1);
}

TEST(IndexingConfigTest, MonitoringSwitchTexts) {
  // DisableMonitoring is TRUE only for the word true in any letter case. "1" and "YES" give FALSE.
  const std::pair<const char*, BOOL> cases[] = {{"TRUE", TRUE}, {"true", TRUE},   {"True", TRUE}, {"1", FALSE},
                                                {"YES", FALSE}, {"FALSE", FALSE}, {"", FALSE}};
  TempDir dir;
  for (const auto& [text, expected] : cases) {
    CIndexingConfig c(ConfigFile(dir, std::string("<DisableMonitoring>") + text + "</DisableMonitoring>").c_str());
    EXPECT_EQ(c.DisableMonitoring, expected) << text;
    EXPECT_EQ(c.GetDisableMonitoring(), expected);
  }
}

TEST(IndexingConfigTest, CataloguePaths) {
  struct Case {
    const char* text;
    const char* stored;
    BOOL archiveMode;
  };
  // The exact marker FOLDER_ARCHIVE_PATH is stored without a slash and turns on archive mode, and
  // an empty value does the same. The lower-case marker is an ordinary directory and gets a slash.
  const Case cases[] = {{"/srv/cat", "/srv/cat/", FALSE},
                        {"/srv/cat/", "/srv/cat/", FALSE},
                        {"FOLDER_ARCHIVE_PATH", "FOLDER_ARCHIVE_PATH", TRUE},
                        {"", "", TRUE},
                        {"folder_archive_path", "folder_archive_path/", FALSE}};
  TempDir dir;
  for (const Case& c : cases) {
    CIndexingConfig config(ConfigFile(dir, std::string("<PathCatalogues>") + c.text + "</PathCatalogues>").c_str());
    EXPECT_EQ(config.PathCatalogues, c.stored) << c.text;
    EXPECT_EQ(config.UsesArchiveCatalogues(), c.archiveMode) << c.text;
  }
}

// Where a folder's catalogue lies; a reference that is no plain name gets none, so that
// nothing is ever created or emptied outside the catalogues' place.
TEST(IndexingConfigTest, CatalogueDirectoryOfAFolder) {
  struct Case {
    const char* pathCatalogues;
    const char* reference;
    const char* archive;
    const char* expected;
  };
  // In archive mode the directory is the archive path, then Catalogue_IS, then the reference, with
  // one slash whether or not the archive path ends in one. An empty archive path gives no
  // directory. Otherwise the directory is PathCatalogues plus the reference. A reference that is
  // empty, "." or "..", or that holds a slash, gives an empty result.
  const Case cases[] = {{"FOLDER_ARCHIVE_PATH", "F01", "/arch", "/arch/Catalogue_IS/F01"},
                        {"", "F01", "/arch/", "/arch/Catalogue_IS/F01"},
                        {"", "F01", "", ""},
                        {"/cat/", "F01", "", "/cat/F01"},
                        {"/cat/", "Dossier 2026", "/arch", "/cat/Dossier 2026"},
                        {"/cat/", "", "/arch", ""},
                        {"/cat/", ".", "/arch", ""},
                        {"/cat/", "..", "/arch", ""},
                        {"FOLDER_ARCHIVE_PATH", "../up", "/arch", ""},
                        {"/cat/", "a/b", "/arch", ""}};
  // No such file exists, so the object starts from defaults and each case sets PathCatalogues
  // directly.
  CIndexingConfig config("/nonexistent/VeltraneConfig.xml");
  for (const Case& c : cases) {
    config.PathCatalogues = c.pathCatalogues;
    PX::CFolder folder;
    folder.SetReference(c.reference);
    folder.SetArchivePath(c.archive);
    EXPECT_EQ(config.CatalogueDirectoryOf(folder), c.expected) << c.pathCatalogues << " " << c.reference;
  }
}

TEST(IndexingConfigTest, OnlyTheFirstDirectChildCounts) {
  TempDir dir;
  // Only direct children of the root count, the first of a repeated element wins, and comments are
  // skipped. So PathLogs inside Group is ignored, and Priority is 2 from the first HIGH.
  CIndexingConfig c(ConfigFile(dir,
                               "<Group><PathLogs>/nested.log</PathLogs><Priority>LOW</Priority></Group>"
                               "<!-- comment --><Priority>HIGH</Priority><Priority>LOW</Priority>")
                        .c_str());
  EXPECT_TRUE(c.IsLoaded);
  EXPECT_TRUE(c.PathLogs.IsEmpty());
  EXPECT_EQ(c.Priority, 2);
}

TEST(IndexingConfigTest, FoldersListDirectoryIsComputedOnce) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"/data/Folders.xml", "/data/"}, {"/Folders.xml", "/"}, {"Folders.xml", ""}, {"", ""}};
  for (const auto& [list, directory] : cases) {
    CIndexingConfig c(ConfigFile(dir, std::string("<PathFoldersList>") + list + "</PathFoldersList>").c_str());
    EXPECT_EQ(c.FoldersListDirectory, directory) << list;
    // The directory is computed only while loading, so changing PathFoldersList afterwards leaves
    // it as it was.
    c.PathFoldersList = "/elsewhere/list.xml";
    EXPECT_EQ(c.GetFoldersListDirectory(), directory);
  }
}

TEST(IndexingConfigTest, CheckPaths) {
  TempDir dir;
  const std::string list = dir / "Folders.xml";
  commontest::WriteFile(list, "<Folders/>");
  std::filesystem::create_directory(dir / "cat");
  struct Case {
    std::string foldersList;
    std::string catalogues;
    BOOL ok;
    int kind;
  };
  // kind is 0 when the folders list is missing or empty and 1 when the catalogue directory is
  // missing or is a file. It is -1 when all checks pass. Archive mode and an empty catalogue path
  // pass without a directory. kind starts at 42 to prove that CheckPaths always writes it.
  const Case cases[] = {
      {list, "", TRUE, -1},
      {list, "FOLDER_ARCHIVE_PATH", TRUE, -1},
      {list, dir / "cat/", TRUE, -1},
      {list, dir / "nocat/", FALSE, 1},
      {list, list, FALSE, 1},
      {dir / "missing.xml", dir / "nocat/", FALSE, 0},
      {dir / "missing.xml", "", FALSE, 0},
      {"", "", FALSE, 0},
  };
  for (const Case& c : cases) {
    CIndexingConfig config((dir / "none.xml").c_str());
    config.PathFoldersList = c.foldersList.c_str();
    config.PathCatalogues = c.catalogues.c_str();
    int kind = 42;
    EXPECT_EQ(config.CheckPaths(&kind), c.ok) << c.foldersList << " " << c.catalogues;
    EXPECT_EQ(kind, c.kind) << c.foldersList << " " << c.catalogues;
  }
}

}  // namespace
