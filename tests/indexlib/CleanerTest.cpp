// The catalogue cleaner: entries under a folder, deletion of vanished files, forced
// deletion, commits on the caller's flushes and at the release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"

using namespace indexlib_test;

namespace {

// A temporary folder of one-byte files, each indexed under its full path. Tests that compare
// `files` with the sorted EntryNames pass their names already in sorted order.
struct Folder {
  TempDir dir;
  // The catalogue and the folder are siblings inside the temporary directory, so the catalogue's
  // own files are never among the folder's entries.
  std::string catalogue = dir / "cat";
  std::string folder = dir / "archive";
  std::vector<std::string> files;

  explicit Folder(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      files.push_back(folder + "/" + name);
      WriteFile(files.back(), "x");
    }
    // IndexPaths stores "text" as each document's content, which is why the tests search for
    // content:text.
    IndexPaths(catalogue, files);
  }
};

// Copies each entry's name, then hands the returned buffer back through DeleteFileName. The names
// are sorted, so the result does not depend on the order in which the cleaner keeps its entries.
std::vector<std::string> EntryNames(LIndexer& indexer) {
  std::vector<std::string> names;
  for (int i = 0; i < indexer.GetCleanCount(); ++i) {
    char* name = indexer.GetCleanerFileName(i);
    names.push_back(name);
    indexer.DeleteFileName(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CleanerTest, DeletesExactlyTheEntriesWhoseFilesAreGoneAtTheRelease) {
  Folder f({"a.pdf", "b.pdf", "sub/c.xml"});
  std::filesystem::remove(f.files[1]);
  LIndexer indexer;
  void* deleter = indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str());
  ASSERT_NE(deleter, nullptr);
  ASSERT_EQ(indexer.GetCleanCount(), 3);
  // The entries cover every indexed path under the folder, including the vanished b.pdf and the
  // one in the subfolder.
  EXPECT_EQ(EntryNames(indexer), f.files);
  // With 0 as the second argument, only entries whose file is gone are deleted; a.pdf and
  // sub/c.xml stay.
  for (int i = 0; i < 3; ++i) indexer.Clean(i, 0);
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), 3) << "nothing committed before the release";
  indexer.ReleaseCleaner();
  EXPECT_EQ(SearchPaths("content:text", f.catalogue), (std::vector<std::string>{f.files[0], f.files[2]}));
  EXPECT_EQ(indexer.GetCleanCount(), 0);
}

TEST(CleanerTest, CallerFlushesCommitWhileEntryNumbersStayPut) {
  Folder f({"a.pdf", "b.pdf", "c.pdf", "d.pdf"});
  for (const std::string& file : f.files) std::filesystem::remove(file);
  LIndexer indexer;
  void* deleter = indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str());
  // Taken once, so the later Clean(1, 0) and Clean(2, 0) name entries of this same list: the flush
  // does not shift them down. The count goes from 4 to 3, then to 1; d.pdf stays because its entry
  // is never cleaned.
  const std::vector<std::string> before = EntryNames(indexer);
  indexer.Clean(0, 0);
  indexer.FlushDeleter(deleter);
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), 3);
  EXPECT_EQ(EntryNames(indexer), before) << "the cleaner keeps its view of the catalogue";
  indexer.Clean(1, 0);
  indexer.Clean(2, 0);
  indexer.FlushDeleter(deleter);
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), 1);
  indexer.ReleaseCleaner();
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), 1);
}

TEST(CleanerTest, ForcedCleanDeletesAnExistingFileWithEveryDuplicateOfItsPath) {
  Folder f({"a.pdf", "b.pdf"});
  // Adds a second document with a.pdf's path, giving three entries, two of them for a.pdf.
  IndexPaths(f.catalogue, {f.files[0]});  // a.pdf twice
  LIndexer indexer;
  indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str());
  ASSERT_EQ(indexer.GetCleanCount(), 3);
  int entry = -1;
  // Stops at the first entry naming a.pdf and frees every name it reads.
  for (int i = 0; i < 3 && entry < 0; ++i) {
    char* name = indexer.GetCleanerFileName(i);
    if (name == f.files[0]) entry = i;
    indexer.DeleteFileName(name);
  }
  ASSERT_GE(entry, 0);
  indexer.Clean(entry, 0);  // the file exists: left alone
  // Forced with 1: it deletes although the file exists, and both documents with that path go,
  // leaving only b.pdf.
  indexer.Clean(entry, 1);
  indexer.ReleaseCleaner();
  EXPECT_EQ(SearchPaths("content:text", f.catalogue), std::vector<std::string>{f.files[1]});
}

TEST(CleanerTest, OutOfRangeEntriesAndAMissingCatalogueGiveNothing) {
  Folder f({"a.pdf"});
  LIndexer indexer;
  EXPECT_EQ(indexer.GetCleanCount(), 0);
  EXPECT_EQ(indexer.GetCleanerFileName(0), nullptr) << "no cleaner yet";
  // With no cleaner held, Clean and ReleaseCleaner do nothing.
  indexer.Clean(0, 1);
  indexer.ReleaseCleaner();

  EXPECT_EQ(indexer.InitCleaner((f.dir / "none").c_str(), f.folder.c_str()), nullptr);
  EXPECT_EQ(indexer.GetCleanCount(), 0);
  indexer.ReleaseCleaner();

  // A folder with no entries in the catalogue also gives no cleaner.
  EXPECT_EQ(indexer.InitCleaner(f.catalogue.c_str(), (f.dir / "other").c_str()), nullptr);
  EXPECT_EQ(indexer.GetCleanCount(), 0);
  indexer.ReleaseCleaner();

  ASSERT_NE(indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str()), nullptr);
  // The single entry is number 0, so 1 and -1 are out of range, and forced cleans with them delete
  // nothing, as the final count of 1 shows.
  EXPECT_EQ(indexer.GetCleanerFileName(1), nullptr);
  EXPECT_EQ(indexer.GetCleanerFileName(-1), nullptr);
  indexer.Clean(1, 1);
  indexer.Clean(-1, 1);
  indexer.ReleaseCleaner();
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), 1);
}

TEST(CleanerTest, DestructorAndASecondInitCommitAHeldCleaner) {
  Folder f({"a.pdf", "b.pdf"});
  {
    LIndexer indexer;
    indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str());
    indexer.Clean(0, 1);
    // Re-initialising commits the first cleaner's forced deletion, so the new view holds one
    // entry. The destructor then commits the second deletion, leaving 0 documents.
    indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str());
    EXPECT_EQ(indexer.GetCleanCount(), 1);
    indexer.Clean(0, 1);
  }
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), 0);
}

// A file name the searchable path spells otherwise (a ligature, which NFKC turns into two
// letters): the cleaner names the file as it is, keeps it while it exists, and drops its
// entry once it is gone.
TEST(CleanerTest, EntriesAreNamedByTheFilesExactPath) {
  Folder f({"plain.pdf", "\xEF\xAC\x81le.pdf"});
  // The same folder is checked twice: first with both files present, then after the second is
  // removed.
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "file gone" : "file there");
    if (gone) std::filesystem::remove(f.files[1]);
    LIndexer indexer;
    ASSERT_NE(indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str()), nullptr);
    EXPECT_EQ(EntryNames(indexer), f.files);
    for (int i = 0; i < indexer.GetCleanCount(); ++i) indexer.Clean(i, 0);
    indexer.ReleaseCleaner();
    EXPECT_EQ(SearchPaths("content:text", f.catalogue), gone ? std::vector<std::string>{f.files[0]} : f.files);
  }
}

// A directory renamed, or renamed and made again with one of its files, while the cleaner
// is among its entries: its entries are judged by the paths as they are once it has left
// the directory, and other directories' entries stay.
TEST(CleanerTest, DirectoryMovedWhileItsEntriesAreCheckedIsJudgedByItsPaths) {
  for (const bool madeAgain : {false, true}) {
    SCOPED_TRACE(madeAgain ? "made again" : "renamed");
    Folder f({"d/a.pdf", "d/b.pdf", "d/c.pdf", "e/x.pdf"});
    LIndexer indexer;
    ASSERT_NE(indexer.InitCleaner(f.catalogue.c_str(), f.folder.c_str()), nullptr);
    bool moved = false;
    // d is renamed right after the first entry in d has been cleaned, while its file still
    // existed. In the made-again round, a.pdf is written back at its old path.
    for (int i = 0; i < indexer.GetCleanCount(); ++i) {
      char* name = indexer.GetCleanerFileName(i);
      const bool inD = std::string(name).find("/d/") != std::string::npos;
      indexer.DeleteFileName(name);
      indexer.Clean(i, 0);
      if (inD && !moved) {
        std::filesystem::rename(f.folder + "/d", f.folder + "/d2");
        if (madeAgain) WriteFile(f.files[0], "x");
        moved = true;
      }
    }
    indexer.ReleaseCleaner();
    // files[3] is e/x.pdf. d/a.pdf goes in front so that the expected list stays sorted.
    std::vector<std::string> left = {f.files[3]};
    if (madeAgain) left.insert(left.begin(), f.files[0]);
    EXPECT_EQ(SearchPaths("content:text", f.catalogue), left);
  }
}

// The one-shot cleaner over more entries than one commit span, every third file gone.
TEST(CleanerTest, OneShotCleanKeepsExistingFilesAcrossCommitSpans) {
  std::vector<std::string> names;
  for (int i = 0; i < 250; ++i) names.push_back("f" + std::to_string(i) + ".pdf");
  Folder f(names);
  std::vector<std::string> kept;
  // Indices 0, 3, …, 249 are removed: 84 files gone, 166 kept.
  for (size_t i = 0; i < f.files.size(); ++i) {
    if (i % 3 == 0)
      std::filesystem::remove(f.files[i]);
    else
      kept.push_back(f.files[i]);
  }
  // A document outside the folder whose file does not exist, to show that the folder's clean
  // leaves it.
  IndexPaths(f.catalogue, {f.dir / "elsewhere/gone.pdf"});
  // The one-shot form finds the entries, cleans each and commits, all in one call.
  LIndexer().Clean(f.catalogue.c_str(), f.folder.c_str());
  // The names f0, f1, …, f249 were added in numeric order, which is not the sorted order
  // SearchPaths returns.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(SearchPaths("path:\"" + f.folder + "\"", f.catalogue), kept);
  // 166 kept plus the outside document: 167.
  EXPECT_EQ(LSearcher().Count(f.catalogue.c_str()), static_cast<int>(kept.size()) + 1)
      << "documents outside the folder are not the cleaner's business";
}

}  // namespace
