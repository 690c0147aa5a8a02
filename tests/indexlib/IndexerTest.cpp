// LIndexer's writers and deleters on real catalogues: creation, lock clearing after a
// killed writer, the document of a caller's text, deletion by path and by folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"

using namespace indexlib_test;

namespace {

// Runs once on an existing empty directory and once on a path that does not exist yet. In both
// cases a released writer must leave a committed catalogue with no documents, and the non-null
// deleter afterwards confirms that an index is there.
TEST(IndexerTest, WriterCreatesAnEmptyCatalogueInAnEmptyOrMissingDirectory) {
  for (const char* name : {"empty", "missing"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string catalogue = dir / name;
    // Only the "empty" case gets its directory made beforehand, so in the "missing" case GetWriter
    // has to create the directory itself.
    if (std::string(name) == "empty") std::filesystem::create_directory(catalogue);
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    ASSERT_NE(writer, nullptr);
    indexer.ReleaseWriter(writer);
    EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 0);
    void* deleter = indexer.GetDeleter(catalogue.c_str());
    EXPECT_NE(deleter, nullptr) << "an index exists now";
    indexer.ReleaseDeleter(deleter);
  }
}

// Every call here gets either the null deleter or the missing catalogue. None may fail, and the
// last check shows that none of them created the directory.
TEST(IndexerTest, DeleterCallsOnAMissingCatalogueDoNothing) {
  TempDir dir;
  LIndexer indexer;
  void* deleter = indexer.GetDeleter((dir / "none").c_str());
  EXPECT_EQ(deleter, nullptr);
  indexer.Delete(nullptr, "/a/b.pdf");
  indexer.FlushDeleter(nullptr);
  indexer.ReleaseDeleter(nullptr);
  indexer.DeleteDirectory((dir / "none").c_str(), "/a");
  indexer.Clean((dir / "none").c_str(), "/a");
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

// The first document is committed by CloseWriter, the second by FlushWriter followed by
// ReleaseWriter. A count of 2 shows that both ways commit, and that reopening a writer keeps the
// earlier document.
TEST(IndexerTest, AdditionsBecomeVisibleWhenTheWriterClosesAndReopeningKeepsThem) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  EXPECT_EQ(indexer.IndexFromContent(writer, "/a/1.pdf", "one"), 1);
  indexer.CloseWriter(writer);
  writer = indexer.GetWriter(catalogue.c_str());
  indexer.IndexFromContent(writer, "/a/2.pdf", "two");
  indexer.FlushWriter(writer);
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 2);
}

TEST(IndexerTest, ContentDocumentHoldsExactlyTheFourFieldsInOrder) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::string file = dir / "in/x.pdf";
  WriteFile(file, "x");
  SetFileTime(file, Utc(2017, 5, 2, 10, 20, 30));
  // Two separate indexers add the same file to one catalogue, once with text and once with an
  // empty string. The second document shows that an empty text still yields a content field,
  // holding an empty value.
  for (const std::string text : {"Invoice 42 total", ""}) {
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    EXPECT_EQ(indexer.IndexFromContent(writer, file.c_str(), text.c_str()), 1);
    indexer.CloseWriter(writer);
  }
  const auto documents = StoredDocuments(catalogue);
  ASSERT_EQ(documents.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(documents[i].Names(),
              (std::vector<std::string>{"pathUnTokenized", "path", "modificationDate", "content"}));
    EXPECT_EQ(documents[i].Values("pathUnTokenized"), std::vector<std::string>{file});
    EXPECT_EQ(documents[i].Values("path"), std::vector<std::string>{file});
    // The expected value is fixed, so it comes from the file time set above and not from the time
    // of indexing. In it, the year is counted from 1900 and the month from zero.
    EXPECT_EQ(documents[i].Values("modificationDate"), std::vector<std::string>{"01170402102030"});
  }
  EXPECT_EQ(documents[0].Values("content"), std::vector<std::string>{"Invoice 42 total"});
  EXPECT_EQ(documents[1].Values("content"), std::vector<std::string>{""});
}

// The text holds 12000 distinct terms, w0 to w11999. w9999 is the 10000th term and is still found,
// while w10000 is the 10001st and must not be, so the cut falls right after ten thousand terms.
TEST(IndexerTest, OnlyTheFirstTenThousandTermsOfAFieldAreIndexed) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "w" + std::to_string(i) + " ";
  IndexPaths(catalogue, {"/a/long.pdf"}, text);
  EXPECT_EQ(SearchPaths("w9999", catalogue).size(), 1u);
  EXPECT_TRUE(SearchPaths("w10000", catalogue).empty());
}

// Leaves the catalogue as a writer killed in the middle of its work does: locked, with
// an addition that was never committed.
void KillWhileWriting(const std::string& catalogue) {
  // The child never returns. It adds a document without committing it and kills itself with
  // SIGKILL, which runs no destructor, so the lock file and the uncommitted addition stay behind.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    indexer.IndexFromContent(writer, "/a/lost.pdf", "never committed");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  // The parent makes sure the child died by a signal and left write.lock, so every caller starts
  // from a locked catalogue.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(catalogue + "/write.lock"));
}

TEST(IndexerTest, WriterClearsTheLockOfAKilledWriterAndSaysSoOnce) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf", "/a/2.pdf"});
  KillWhileWriting(catalogue);

  LIndexer indexer;
  // Stdout is captured only around GetWriter, so the message must come from that call, and exactly
  // once.
  testing::internal::CaptureStdout();
  void* writer = indexer.GetWriter(catalogue.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Index was locked... unlocking it.\n");
  indexer.IndexFromContent(writer, "/a/3.pdf", "three");
  indexer.ReleaseWriter(writer);
  // lost.pdf is absent: clearing the lock does not revive the killed writer's uncommitted
  // addition, while both committed documents and the new one are present.
  EXPECT_EQ(SearchPaths("path:\"/a\"", catalogue), (std::vector<std::string>{"/a/1.pdf", "/a/2.pdf", "/a/3.pdf"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "cat/write.lock"));
}

// Every call that opens an existing catalogue clears a lock left behind.
TEST(IndexerTest, EveryOpeningCallClearsTheLockOfAKilledWriter) {
  // Each entry opens the locked catalogue through a different public call. The GetDeleter entry
  // deletes one of the two documents, which is why the check after each call asks for at least 1
  // document rather than 2.
  const std::vector<std::pair<const char*, void (*)(const std::string&)>> openers = {
      {"GetDeleter",
       [](const std::string& c) {
         LIndexer indexer;
         void* deleter = indexer.GetDeleter(c.c_str());
         indexer.Delete(deleter, "/a/1.pdf");
         indexer.ReleaseDeleter(deleter);
       }},
      {"Search", [](const std::string& c) { EXPECT_EQ(SearchPaths("path:a", c).size(), 2u); }},
      {"FileExists",
       [](const std::string& c) {
         int modified = 0;
         EXPECT_EQ(LSearcher().FileExists("/a/1.pdf", c.c_str(), &modified), 1);
       }},
      {"Count", [](const std::string& c) { EXPECT_EQ(LSearcher().Count(c.c_str()), 2); }},
      {"CountFolder", [](const std::string& c) { EXPECT_EQ(LSearcher().Count(c.c_str(), "/a"), 2); }},
      {"DeleteDirectory", [](const std::string& c) { LIndexer().DeleteDirectory(c.c_str(), "/b"); }},
      {"Cleaner",
       [](const std::string& c) {
         LIndexer indexer;
         EXPECT_NE(indexer.InitCleaner(c.c_str(), "/a"), nullptr);
         indexer.ReleaseCleaner();
       }},
  };
  for (const auto& [name, open] : openers) {
    SCOPED_TRACE(name);
    TempDir dir;
    // Each opener gets a fresh catalogue with two committed documents and a fresh kill, so one
    // opener's unlocking cannot hide another's failure.
    const std::string catalogue = dir / "cat";
    IndexPaths(catalogue, {"/a/1.pdf", "/a/2.pdf"});
    KillWhileWriting(catalogue);
    open(catalogue);
    EXPECT_FALSE(std::filesystem::exists(catalogue + "/write.lock"));
    EXPECT_GE(LSearcher().Count(catalogue.c_str()), 1);
  }
}

TEST(IndexerTest, DeleteRemovesEveryDocumentOfExactlyThatPathAtTheCommit) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  // /a/x.pdf is indexed twice, beside a path that only starts with it and one that only ends with
  // it. Delete must remove both copies and neither neighbour.
  IndexPaths(catalogue, {"/a/x.pdf", "/a/x.pdf", "/a/x.pdf.bak", "/b/a/x.pdf"});
  LIndexer indexer;
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  indexer.Delete(deleter, "/a/x.pdf");
  // Before FlushDeleter the searcher still sees all 4 documents. The deletion takes effect only at
  // the commit, which drops the count to 2.
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 4) << "not committed yet";
  indexer.FlushDeleter(deleter);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 2);
  indexer.ReleaseDeleter(deleter);
  EXPECT_EQ(SearchPaths("content:text", catalogue), (std::vector<std::string>{"/a/x.pdf.bak", "/b/a/x.pdf"}));
}

// Folders whose names are English stop words, and paths holding quotes and backslashes:
// every count, existence test and deletion by folder must see the whole path.
struct FolderCase {
  // Becomes the suffix of the test name through the lambda of INSTANTIATE_TEST_SUITE_P.
  const char* name;
  const char* folder;
  std::vector<std::string> inside;   // relative to the folder, sub-folders included
  std::vector<std::string> outside;  // full paths of neighbours
};

class FolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderTest, CountAndDeleteDirectoryAgreeAndSpareTheNeighbours) {
  const FolderCase& c = GetParam();
  TempDir dir;
  const std::string catalogue = dir / "cat";
  std::vector<std::string> all = c.outside;
  // The full list holds the neighbours first, then each inside name joined to the folder with a
  // slash. The inside names of a case are therefore relative and its outside paths whole.
  for (const std::string& name : c.inside) all.push_back(std::string(c.folder) + "/" + name);
  IndexPaths(catalogue, all);

  LSearcher searcher;
  for (const std::string& path : all) {
    int modified = -1;
    EXPECT_EQ(searcher.FileExists(path.c_str(), catalogue.c_str(), &modified), 1) << path;
  }
  // A folder's count includes its sub-folders: StopWordIn expects 3, for x.pdf, sub/y.pdf and
  // sub/deeper/z.xml.
  EXPECT_EQ(searcher.Count(catalogue.c_str(), c.folder), static_cast<int>(c.inside.size()));

  // Afterwards the folder count must be 0 and the total must equal the neighbour count. A
  // neighbour sharing a prefix, such as /data/a/c.pdf beside the folder /data/a"b, must be neither
  // counted nor deleted.
  LIndexer().DeleteDirectory(catalogue.c_str(), c.folder);
  EXPECT_EQ(searcher.Count(catalogue.c_str(), c.folder), 0);
  EXPECT_EQ(searcher.Count(catalogue.c_str()), static_cast<int>(c.outside.size()));
  for (const std::string& path : c.outside) {
    int modified = -1;
    EXPECT_EQ(searcher.FileExists(path.c_str(), catalogue.c_str(), &modified), 1) << path;
  }
}

// The lambda uses each case's name as the test name suffix, so a failure is reported under, for
// example, Quote or NonAscii.
INSTANTIATE_TEST_SUITE_P(
    Paths, FolderTest,
    testing::Values(
        FolderCase{
            "StopWordIn", "/data/in", {"x.pdf", "sub/y.pdf", "sub/deeper/z.xml"}, {"/data/x.pdf", "/data/out/x.pdf"}},
        FolderCase{"StopWordsTheA", "/data/the/a", {"to.pdf", "for/it.pdf"}, {"/data/the/b.pdf", "/data/a/x.pdf"}},
        FolderCase{"Quote", "/data/a\"b", {"c.pdf", "d/e.pdf"}, {"/data/a/c.pdf", "/data/b/c.pdf"}},
        FolderCase{"Backslash", "/data/x\\y", {"c.pdf"}, {"/data/x/c.pdf", "/data/y.pdf"}},
        FolderCase{"NonAscii", "/data/Soci\xC3\xA9t\xC3\xA9", {"f.pdf", "g.pdf"}, {"/data/Societe/f.pdf"}}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The engine's global memory goes last of all; a process does this once, so a child does it.
TEST(IndexerTest, ClearMemoryEndsAProcessCleanly) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child indexes, counts and clears memory, then reports only through its exit status.
    // _exit skips atexit handlers and static destructors, so none of them runs after ClearMemory.
    IndexPaths(dir / "cat", {"/a/1.pdf"});
    const int count = LSearcher().Count((dir / "cat").c_str());
    LSearcher::ClearMemory();
    ::_exit(count == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED rules out a crash inside ClearMemory, and status 0 means the count taken before it
  // was 1.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IndexerTest, EngineFailuresReachTheCallerAsLIndexError) {
  TempDir dir;
  // A regular file stands where the catalogue's parent directory would be, so the engine cannot
  // create the catalogue and GetWriter must throw.
  WriteFile(dir / "plain", "not a directory");
  LIndexer indexer;
  EXPECT_THROW(indexer.GetWriter((dir / "plain/cat").c_str()), LIndexError);
  // A second call catches the error as std::exception to check that its message is not empty.
  try {
    indexer.GetWriter((dir / "plain/cat").c_str());
  } catch (const std::exception& e) {
    EXPECT_STRNE(e.what(), "");
  }
}

TEST(IndexerTest, DamagedCatalogueGivesClearResultsAndNoCrash) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"});
  // Every file except those whose names start with "segments" is overwritten, so the catalogue
  // still looks present but cannot be read.
  for (const auto& entry : std::filesystem::directory_iterator(catalogue))
    if (entry.path().filename().string().rfind("segments", 0) != 0) WriteFile(entry.path().string(), "garbage");
  LSearcher searcher;
  testing::internal::CaptureStdout();
  // Search must print nothing. It returns a result carrying kSearchFailed, no paths and a message,
  // and the result still needs ReleaseResult.
  LSearcher::Result* result = searcher.Search("path:a", catalogue.c_str());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result->count, LSearcher::kSearchFailed);
  EXPECT_EQ(result->paths, nullptr);
  EXPECT_NE(result->message, nullptr);
  EXPECT_EQ(printed, "");
  searcher.ReleaseResult(result);
  // modified starts at -1, so the next check shows that FileExists set it to 0 on failure.
  int modified = -1;
  EXPECT_EQ(searcher.FileExists("/a/1.pdf", catalogue.c_str(), &modified), 0);
  EXPECT_EQ(modified, 0);
  // The two Count forms fail differently: the whole-catalogue count gives 0, the folder count
  // gives -1.
  EXPECT_EQ(searcher.Count(catalogue.c_str()), 0);
  EXPECT_EQ(searcher.Count(catalogue.c_str(), "/a"), -1);
  EXPECT_THROW(LIndexer().GetDeleter(catalogue.c_str()), LIndexError);
}

}  // namespace

// A damaged or partly copied catalogue that kept its generation file but lost its
// segments file holds nothing a writer can open: the writer makes a fresh one there.
TEST(IndexerTest, WriterRebuildsACatalogueLeftWithoutItsSegmentsFile) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"});
  // Only names starting with segments_ are removed. segments.gen stays, which the next assertion
  // makes sure of.
  for (const auto& entry : std::filesystem::directory_iterator(catalogue))
    if (entry.path().filename().string().rfind("segments_", 0) == 0) std::filesystem::remove(entry.path());
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(catalogue) / "segments.gen"));
  // Indexing again must succeed on this catalogue. Afterwards only /b/1.pdf is there, and the
  // count of 1 shows the earlier document is not carried over.
  IndexPaths(catalogue, {"/b/1.pdf"});
  EXPECT_EQ(SearchPaths("path:b", catalogue), (std::vector<std::string>{"/b/1.pdf"}));
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1);
}
