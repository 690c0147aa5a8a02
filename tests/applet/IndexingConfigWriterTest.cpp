// The configuration file as the applet writes it, and as the service reads it back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "AppletTestEnvironment.h"
#include "applet/IndexingConfigWriter.h"
#include "common/IndexingConfig.h"
#include "platform/fileio.h"
#include "support/SmallTmpfs.h"

using applet_test::AppletTestEnvironment;

namespace {

// The fields are written in a fixed order with no XML declaration and no whitespace between
// elements; IsDebugAction is set to TRUE here but does not appear in the output.
TEST(IndexingConfigWriterTest, WritesTheFiveSettingsInOrderWithoutDeclarationOrWhitespace) {
  AppletTestEnvironment env;
  const std::string path = (env.Root() / "VeltraneConfig.xml").string();
  CIndexingConfig config(path.c_str());
  config.PathFoldersList = "/data/Pellavox Folders.xml";
  config.PathCatalogues = "/data/cat";
  // An empty path is still written, as an empty element.
  config.PathLogs = "";
  config.Priority = PRIORITY_HIGH;
  config.DisableMonitoring = TRUE;
  config.IsDebugAction = TRUE;
  // Save writes to the path given to the constructor.
  config.Save();
  EXPECT_EQ(env.ReadFile(path),
            "<PXIndexingConfig><PathFoldersList>/data/Pellavox Folders.xml</PathFoldersList>"
            "<PathCatalogues>/data/cat</PathCatalogues><PathLogs></PathLogs><Priority>HIGH</Priority>"
            "<DisableMonitoring>TRUE</DisableMonitoring></PXIndexingConfig>");
}

TEST(IndexingConfigWriterTest, PriorityAndSwitchTexts) {
  const struct {
    int priority;
    const char* text;
  } cases[] = {{0, "LOW"}, {1, "MEDIUM"}, {2, "HIGH"}, {7, "MEDIUM"}, {-1, "MEDIUM"}};
  // Only 0, 1 and 2 have their own texts; any other number, such as 7 or -1, is written as MEDIUM.
  for (const auto& c : cases) EXPECT_EQ(CIndexingConfig::PriorityToText(c.priority), c.text) << c.priority;

  AppletTestEnvironment env;
  const std::string path = (env.Root() / "c.xml").string();
  CIndexingConfig config(path.c_str());
  // Archive mode is stored as the literal marker in PathCatalogues.
  config.SetArchiveCatalogues();
  EXPECT_EQ(config.PathCatalogues, "FOLDER_ARCHIVE_PATH");
  config.Priority = PRIORITY_LOW;
  // Write takes its target path explicitly, unlike Save.
  config.Write(path.c_str());
  const std::string text = env.ReadFile(path);
  EXPECT_NE(text.find("<PathCatalogues>FOLDER_ARCHIVE_PATH</PathCatalogues>"), std::string::npos);
  // DisableMonitoring was never set here, so it is written as FALSE, right after the priority.
  EXPECT_NE(text.find("<Priority>LOW</Priority><DisableMonitoring>FALSE</DisableMonitoring>"), std::string::npos);
}

TEST(IndexingConfigWriterTest, ASavedFileReadsBackWithoutTheDebugSwitch) {
  AppletTestEnvironment env;
  const std::string path = (env.Root() / "VeltraneConfig.xml").string();
  // The file read back has a declaration, indentation, a lower-case "true", the debug switch and
  // an unknown element, all of which reading must tolerate.
  env.WriteFile(path,
                "<?xml version=\"1.0\"?>\n<PXIndexingConfig>\n  <PathFoldersList>/f/list.xml</PathFoldersList>\n"
                "  <PathCatalogues>/f/cat</PathCatalogues>\n  <PathLogs>/f/a.log</PathLogs>\n"
                "  <Priority>LOW</Priority>\n  <DisableMonitoring>true</DisableMonitoring>\n"
                "  <IsDebugAction>TRUE</IsDebugAction>\n  <Other>kept nowhere</Other>\n</PXIndexingConfig>\n");
  {
    // The inner scope ends the reading object's life before the file is read back.
    CIndexingConfig read(path.c_str());
    ASSERT_TRUE(read.IsLoaded);
    EXPECT_TRUE(read.IsDebugAction);
    // Read back below, this path ends in "/", so the separator is added when the file is saved or
    // loaded.
    read.PathCatalogues = "/f/cat";  // as a user types it, without the separator
    read.Save();
  }
  const std::string text = env.ReadFile(path);
  // The debug switch and the unknown element are both dropped when the file is saved.
  EXPECT_EQ(text.find("IsDebugAction"), std::string::npos);
  EXPECT_EQ(text.find("Other"), std::string::npos);

  CIndexingConfig again(path.c_str());
  EXPECT_TRUE(again.IsLoaded);
  EXPECT_EQ(again.PathFoldersList, "/f/list.xml");
  EXPECT_EQ(again.PathCatalogues, "/f/cat/");
  EXPECT_EQ(again.PathLogs, "/f/a.log");
  EXPECT_EQ(again.Priority, PRIORITY_LOW);
  EXPECT_TRUE(again.DisableMonitoring);
  EXPECT_FALSE(again.IsDebugAction);
}

// An empty catalogues path round-trips as empty, with no separator added, and counts as archive
// mode just as the marker does.
TEST(IndexingConfigWriterTest, AnEmptyCataloguesPathReadsAsArchiveMode) {
  AppletTestEnvironment env;
  const std::string path = (env.Root() / "VeltraneConfig.xml").string();
  CIndexingConfig config(path.c_str());
  config.PathCatalogues = "";
  config.Save();
  CIndexingConfig again(path.c_str());
  EXPECT_EQ(again.PathCatalogues, "");
  EXPECT_TRUE(again.UsesArchiveCatalogues());
}

TEST(IndexingConfigWriterTest, AFileThatCannotBeWrittenIsReported) {
  AppletTestEnvironment env;
  // The parent directory does not exist, so the write must fail and report false.
  const std::string path = (env.Root() / "missing-dir" / "VeltraneConfig.xml").string();
  CIndexingConfig config(path.c_str());
  EXPECT_FALSE(mistlake::WriteIndexingConfig(config, path.c_str()));
}

TEST(IndexingConfigWriterTest, APathThatIsNotUtf8IsRefusedAndTheOldFileStays) {
  AppletTestEnvironment env;
  const std::string path = (env.Root() / "VeltraneConfig.xml").string();
  env.WriteFile(path, "<PXIndexingConfig><PathFoldersList>/data/a.xml</PathFoldersList></PXIndexingConfig>");
  CIndexingConfig config(path.c_str());
  // A lone 0xE9 byte cannot occur in valid UTF-8, so the whole write is refused and the old file
  // is left as it was.
  config.PathFoldersList = "/data/caf\xE9.xml";
  EXPECT_FALSE(mistlake::WriteIndexingConfig(config, path.c_str()));
  EXPECT_EQ(env.ReadFile(path), "<PXIndexingConfig><PathFoldersList>/data/a.xml</PathFoldersList></PXIndexingConfig>");
  config.PathFoldersList = "/data/caf\xC3\xA9.xml";  // the same name in UTF-8
  EXPECT_TRUE(mistlake::WriteIndexingConfig(config, path.c_str()));
  EXPECT_EQ(CIndexingConfig(path.c_str()).PathFoldersList, "/data/caf\xC3\xA9.xml");
}

// The same as a plain user: each step of the write fails in turn.
TEST(IndexingConfigWriterTest, AFailedWriteStepLeavesTheOldFileAsItWas) {
  using fileio::faults::Call;
  // Each step in turn (write, fsync, rename) is made to fail; a fresh environment for each pass
  // means no pass sees a file left by the one before.
  for (const Call call : {Call::Write, Call::Fsync, Call::Rename}) {
    AppletTestEnvironment env;
    const std::string path = (env.Root() / "VeltraneConfig.xml").string();
    env.WriteFile(path, "<PXIndexingConfig><PathFoldersList>/data/a.xml</PathFoldersList></PXIndexingConfig>");
    CIndexingConfig config(path.c_str());
    config.PathFoldersList = "/data/b.xml";
    {
      // The fault stays in force only until the end of this scope, so the read-back below runs
      // unhindered.
      fileio::faults::ScopedFault fault(call, 1);
      EXPECT_FALSE(mistlake::WriteIndexingConfig(config, path.c_str())) << static_cast<int>(call);
    }
    // Whichever step fails, the original bytes must be left in place.
    EXPECT_EQ(env.ReadFile(path),
              "<PXIndexingConfig><PathFoldersList>/data/a.xml</PathFoldersList></PXIndexingConfig>");
  }
}

TEST(IndexingConfigWriterTest, AFullDiskLeavesTheOldFileAsItWas) {
  // A 64 KiB filesystem that can be filled quickly; where it cannot be mounted, the test is
  // skipped with the reason.
  testsupport::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string path = disk / "VeltraneConfig.xml";
  CIndexingConfig config(path.c_str());
  config.PathFoldersList = "/data/Pellavox Folders.xml";
  // The first write must succeed, since its bytes are the reference that the failed write is
  // compared against.
  ASSERT_TRUE(mistlake::WriteIndexingConfig(config, path.c_str()));
  std::string before;
  {
    std::ifstream in(path, std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Fill the disk to its last byte.
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writing stops only when a block fails to go out, i.e. when no space is left.
    while (filler.write(block.data(), block.size())) {
    }
  }
  // A 20000-character path makes the new file larger than any space left; the temporary string
  // lives until the end of this statement, which is long enough for the assignment.
  config.PathFoldersList = std::string(20000, 'p').c_str();
  EXPECT_FALSE(mistlake::WriteIndexingConfig(config, path.c_str()));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

}  // namespace
