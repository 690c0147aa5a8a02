// Path lookups name one file or folder byte for byte: long paths, case twins, folders whose
// names begin alike, and catalogue directories longer than the engine can hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"

using namespace indexlib_test;

namespace {

// What every path lookup says about one folder and its files.
struct Lookups {
  // One FileExists result for each file given to LookUp, in the same order as the files.
  std::vector<int> exists;
  int count;
  int hasDocuments;
  int visited;  // what VisitFolder returned
  // Each path handed to the VisitFolder callback, in the order the callback received them.
  std::vector<std::string> visitedPaths;
  // GetCleanCount after InitCleaner on the folder; the tests expect it to equal the folder's
  // count.
  int cleanerEntries;
};

// Runs every kind of path lookup against one folder, each with a fresh searcher or indexer, so the
// results can be compared field by field. InitCleaner, GetCleanCount and ReleaseCleaner go in that
// order, so no cleaner is left open when the next call starts.
Lookups LookUp(const std::string& catalogue, const std::string& folder, const std::vector<std::string>& files) {
  Lookups out;
  LSearcher searcher;
  for (const std::string& file : files) {
    // FileExists writes a modification value here, but only its return value is checked.
    int modified = 0;
    out.exists.push_back(searcher.FileExists(file.c_str(), catalogue.c_str(), &modified));
  }
  out.count = searcher.Count(catalogue.c_str(), folder.c_str());
  out.hasDocuments = searcher.HasDocumentsUnder(catalogue.c_str(), folder.c_str());
  out.visited = searcher.VisitFolder(catalogue.c_str(), folder.c_str(), [&](const char* path, const char* stamp) {
    out.visitedPaths.push_back(path);
    // Every visited document must carry a stamp of exactly 14 characters.
    EXPECT_EQ(std::string(stamp).size(), 14u) << path;
  });
  LIndexer indexer;
  indexer.InitCleaner(catalogue.c_str(), folder.c_str());
  out.cleanerEntries = indexer.GetCleanCount();
  indexer.ReleaseCleaner();
  return out;
}

TEST(PathLookupTest, PathsOfThreeThousandBytesAreFoundCountedAndDeleted) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  std::string folder = "/archive";
  while (folder.size() < 2980) folder += "/component-" + std::to_string(folder.size());
  const std::vector<std::string> files = {folder + "/a.pdf", folder + "/sub/b.pdf", folder + "/c.xml"};
  ASSERT_GT(files[0].size(), 2980u);
  IndexPaths(catalogue, files);
  // This file lies outside the long folder, so it stays behind as the catalogue's one document
  // after that folder is deleted.
  IndexPaths(catalogue, {"/other/x.pdf"});

  const Lookups found = LookUp(catalogue, folder, files);
  EXPECT_EQ(found.exists, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(found.count, 3);
  EXPECT_EQ(found.cleanerEntries, 3);

  // The files are not on disk: cleaning deletes their entries.
  LIndexer().Clean(catalogue.c_str(), (folder + "/sub").c_str());
  EXPECT_EQ(LSearcher().Count(catalogue.c_str(), folder.c_str()), 2);
  LIndexer().DeleteDirectory(catalogue.c_str(), folder.c_str());
  EXPECT_EQ(LSearcher().Count(catalogue.c_str(), folder.c_str()), 0);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1);
}

TEST(PathLookupTest, CaseTwinsAndLookalikeFoldersAreDifferentPaths) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  // "/arch/A" is a name prefix of "/arch/A 2" and "/arch/A-B", and a case twin of "/arch/a". A
  // count of 1 for "/arch/A" shows that neither of these matches it.
  IndexPaths(catalogue, {"/x/Docs/a.pdf", "/x/Docs/b.pdf", "/x/docs/c.pdf", "/arch/A/1.pdf", "/arch/A 2/2.pdf",
                         "/arch/A-B/3.pdf", "/arch/a/4.pdf"});

  LSearcher searcher;
  int modified = 0;
  EXPECT_EQ(searcher.FileExists("/x/docs/a.pdf", catalogue.c_str(), &modified), 0);
  EXPECT_EQ(searcher.FileExists("/x/Docs/a.pdf", catalogue.c_str(), &modified), 1);
  // A prefix of a file's name does not name that file.
  EXPECT_EQ(searcher.FileExists("/x/Docs/a", catalogue.c_str(), &modified), 0);
  EXPECT_EQ(LookUp(catalogue, "/x/Docs", {}).count, 2);
  // A trailing slash still finds the same two documents as "/x/Docs".
  EXPECT_EQ(LookUp(catalogue, "/x/Docs/", {}).cleanerEntries, 2);
  EXPECT_EQ(LookUp(catalogue, "/x/docs", {}).count, 1);
  EXPECT_EQ(LookUp(catalogue, "/arch/A", {}).count, 1);
  // Whether a folder holds any document: its own path, or a path below it, exactly.
  for (const auto& [folder, expected] : std::vector<std::pair<std::string, int>>{{"/x/Docs", 1},
                                                                                 {"/x/docs/", 1},
                                                                                 {"/x/DOCS", 0},
                                                                                 {"/x/Docs/a.pdf", 1},
                                                                                 {"/x/Docs/a", 0},
                                                                                 {"/arch/A", 1},
                                                                                 {"/arch/B", 0},
                                                                                 {"/ar", 0},
                                                                                 {"/", 1},
                                                                                 {"/zzz", 0}}) {
    const Lookups lookups = LookUp(catalogue, folder, {});
    EXPECT_EQ(lookups.hasDocuments, expected) << folder;
    // VisitFolder returns the number of documents it visited, which is 0 for folders that hold
    // nothing.
    EXPECT_EQ(lookups.visited, lookups.count) << folder;
  }
  EXPECT_EQ(LookUp(catalogue, "/x/Docs", {}).visitedPaths,
            (std::vector<std::string>{"/x/Docs/a.pdf", "/x/Docs/b.pdf"}));

  LIndexer().DeleteDirectory(catalogue.c_str(), "/arch/A");
  // Deleted documents are still the engine's terms until a merge: they count for nothing.
  EXPECT_EQ(LookUp(catalogue, "/arch/A", {}).hasDocuments, 0);
  // Deleting "/arch/A" leaves the folder whose name only begins the same way.
  EXPECT_EQ(LookUp(catalogue, "/arch/A 2", {}).hasDocuments, 1);
  LIndexer indexer;
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  indexer.Delete(deleter, "/x/docs/a.pdf");  // no such file: nothing goes
  indexer.ReleaseDeleter(deleter);
  // Exactly six documents remain: "/arch/A/1.pdf" is gone, and "/x/Docs/a.pdf" survives the
  // deletion of its lowercase twin.
  EXPECT_EQ(SearchPaths("content:text", catalogue),
            (std::vector<std::string>{"/arch/A 2/2.pdf", "/arch/A-B/3.pdf", "/arch/a/4.pdf", "/x/Docs/a.pdf",
                                      "/x/Docs/b.pdf", "/x/docs/c.pdf"}));
}

// An empty or null folder gives no query, so Count, HasDocumentsUnder and VisitFolder each return
// -1, while "/" covers every document.
TEST(PathLookupTest, FolderThatYieldsNoQueryCountsMinusOne) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"});
  EXPECT_EQ(LSearcher().Count(catalogue.c_str(), ""), -1);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str(), nullptr), -1);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str(), "/"), 1);
  EXPECT_EQ(LSearcher().HasDocumentsUnder(catalogue.c_str(), ""), -1);
  EXPECT_EQ(LSearcher().HasDocumentsUnder(catalogue.c_str(), nullptr), -1);
  EXPECT_EQ(LSearcher().VisitFolder(catalogue.c_str(), "", [](const char*, const char*) {}), -1);
  EXPECT_EQ(LSearcher().HasDocumentsUnder(catalogue.c_str(), "/"), 1);
}

TEST(PathLookupTest, CatalogueDirectoryLongerThanTheEngineHoldsIsRefused) {
  TempDir dir;
  for (const size_t length : {4084u, 4095u}) {
    SCOPED_TRACE(length);
    std::string catalogue = dir.str();
    while (catalogue.size() + 200 < length) catalogue += "/" + std::string(199, 'c');
    catalogue += "/" + std::string(length - catalogue.size() - 1, 'd');
    ASSERT_EQ(catalogue.size(), length);
    LIndexer indexer;
    try {
      // Only the writer reports the refusal with an exception; the deleter, Count and search below
      // refuse with null, 0 and no results.
      indexer.GetWriter(catalogue.c_str());
      FAIL() << "a writer was opened";
    } catch (const LIndexError& e) {
      EXPECT_EQ(e.Code(), LIndexError::kPathTooLong);
    }
    EXPECT_EQ(indexer.GetDeleter(catalogue.c_str()), nullptr);
    EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 0);
    EXPECT_EQ(SearchPaths("content:x", catalogue).size(), 0u);
  }
}

}  // namespace
