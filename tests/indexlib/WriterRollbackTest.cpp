// A writer whose writes fail after the engine committed on its own, whose uncommitted steps
// outgrow what a rollback can replay, or whose step was refused: every document a call
// reported added reaches the catalogue, a loss reaches the caller, and a refused step
// leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "support/SmallTmpfs.h"

namespace {

using namespace indexlib_test;

// Some 20 kB of words no other document holds: the engine's buffer fills after some
// eighty of them, and it commits on its own.
std::string DistinctWords(int n) {
  std::string text;
  for (int word = 0; text.size() < 20000; ++word) text += "d" + std::to_string(n) + "x" + std::to_string(word) + " ";
  return text;
}

std::string PathOf(int n) { return "/f/" + std::to_string(n) + ".pdf"; }

// The paths of the first `count` documents.
std::vector<std::string> FirstPaths(int count) {
  std::vector<std::string> paths;
  for (int n = 0; n < count; ++n) paths.push_back(PathOf(n));
  return paths;
}

// Every write that makes a file larger fails with EFBIG while it lives, as a disk that
// is suddenly full fails them.
class WritesFail {
 public:
  WritesFail() {
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit none = previous_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~WritesFail() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  WritesFail(const WritesFail&) = delete;
  WritesFail& operator=(const WritesFail&) = delete;

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = nullptr;
};

// How many documents of the catalogue hold each path: one reading of the stored documents.
std::map<std::string, int> PathCounts(const std::string& catalogue) {
  std::map<std::string, int> counts;
  for (const StoredDocument& document : StoredDocuments(catalogue))
    for (const std::string& value : document.Values("pathUnTokenized")) ++counts[value];
  return counts;
}

int DocumentsOf(const std::string& path, const std::string& catalogue) {
  const std::map<std::string, int> counts = PathCounts(catalogue);
  const auto found = counts.find(path);
  return found == counts.end() ? 0 : found->second;
}

TEST(WriterRollbackTest, AFailedWriteAfterTheEnginesOwnCommitLosesNoDocumentReportedAdded) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  std::vector<int> added;
  for (int n = 0; n < 139; ++n)
    if (indexer.IndexFromContent(writer, PathOf(n).c_str(), DistinctWords(n).c_str()) == 1) added.push_back(n);
  ASSERT_GT(LSearcher().Count(catalogue.c_str()), 0) << "the engine never committed on its own";
  {
    WritesFail fail;
    try {
      if (indexer.IndexFromContent(writer, PathOf(139).c_str(), DistinctWords(139).c_str()) == 1) added.push_back(139);
    } catch (const LIndexError&) {
      // Not added: the caller tries it again.
    }
  }
  indexer.CloseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), static_cast<int>(added.size()));
  std::map<std::string, int> stored = PathCounts(catalogue);
  for (const int n : added) EXPECT_EQ(stored[PathOf(n)], 1) << PathOf(n);
}

TEST(WriterRollbackTest, ALossBeyondTheReplayBoundReachesTheCaller) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  // Few distinct words: the engine's buffer stays small, and it never commits on its own,
  // while the text kept for a replay outgrows its bound.
  const std::string text = [] {
    std::string repeated;
    while (repeated.size() < (1u << 20)) repeated += "same words again ";
    return repeated;
  }();
  for (int n = 0; n < 8; ++n) indexer.IndexFromContent(writer, PathOf(n).c_str(), text.c_str());
  ASSERT_EQ(LSearcher().Count(catalogue.c_str()), 0);
  int code = 0;
  {
    WritesFail fail;
    try {
      indexer.IndexFromContent(writer, PathOf(8).c_str(), text.c_str());
    } catch (const LIndexError& e) {
      code = e.Code();
    }
  }
  EXPECT_EQ(code, LIndexError::kUncommittedLost);
  // The writer goes on, with nothing of the lost steps.
  indexer.IndexFromContent(writer, PathOf(9).c_str(), "after");
  indexer.CloseWriter(writer);
  EXPECT_EQ(SearchPaths("content:after", catalogue), (std::vector<std::string>{PathOf(9)}));
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1);
}

// A step refused for want of room, a commit, then the caller's retry: one document.
TEST(WriterRollbackTest, ARefusedAdditionLeavesNothingBehind) {
  testsupport::SmallTmpfs disk(24u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  IndexPaths(catalogue, FirstPaths(20));
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  // A text larger than the disk: refused before the engine sees it.
  const std::string large(30u << 20, 'x');
  EXPECT_THROW(indexer.IndexFromContent(writer, "/g/refused.pdf", large.c_str()), LIndexError);
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 20);
  writer = indexer.GetWriter(catalogue.c_str());
  indexer.IndexFromContent(writer, "/g/refused.pdf", "retried");
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(DocumentsOf("/g/refused.pdf", catalogue), 1);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 21);
}

// Takes all but `leftBytes` of the file system's free space with one file.
void FillUpTo(const std::string& filler, uint64_t leftBytes) {
  std::filesystem::remove(filler);
  const auto space = std::filesystem::space(std::filesystem::path(filler).parent_path());
  ASSERT_GT(space.available, leftBytes);
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(space.available - leftBytes)), 0);
  ::close(fd);
}

// A release refused for want of room keeps the writer's additions in the library, for its
// next commit; the caller, told that the release failed, adds them again: after the retry,
// an addition refused on the way, and the commits, each path is in the catalogue once.
TEST(WriterRollbackTest, AnAdditionAddedAgainAfterARefusedReleaseIsStoredOnce) {
  // Whether the caller's first try again is refused too (the case met in use: the commit that
  // follows it lands the kept document, and the next try adds it a second time).
  for (const bool retryRefused : {true, false}) {
    SCOPED_TRACE(retryRefused ? "the first retry refused" : "the first retry accepted");
    testsupport::SmallTmpfs disk(24u << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string catalogue = disk / "cat";
    IndexPaths(catalogue, FirstPaths(20));
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    const std::string text(64u << 10, 'k');
    ASSERT_EQ(indexer.IndexFromContent(writer, "/g/kept.pdf", text.c_str()), 1);
    // Room for a writer, not for the commit of what it added.
    FillUpTo(disk / "filler", (1u << 20) + (64u << 10));
    EXPECT_THROW(indexer.ReleaseWriter(writer), LIndexError);
    // Room for that commit, not for a large addition.
    FillUpTo(disk / "filler", 3u << 20);
    writer = indexer.GetWriter(catalogue.c_str());
    if (retryRefused) {
      const std::string large(1u << 20, 'x');
      EXPECT_THROW(indexer.IndexFromContent(writer, "/g/kept.pdf", large.c_str()), LIndexError);
      indexer.ReleaseWriter(writer);
      writer = indexer.GetWriter(catalogue.c_str());
    }
    EXPECT_EQ(indexer.IndexFromContent(writer, "/g/kept.pdf", "retried"), 1);
    indexer.ReleaseWriter(writer);
    EXPECT_EQ(DocumentsOf("/g/kept.pdf", catalogue), 1);
    EXPECT_EQ(SearchPaths("content:retried", catalogue), (std::vector<std::string>{"/g/kept.pdf"}));
    EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 21);
  }
}

// The paths of additions a refused release left unconfirmed are forgotten once the next
// commit lands them, with no retry: the table of such paths does not grow for the life of
// the process. A later addition of such a path is then a plain one, as any addition is
// (while the path was unconfirmed, it replaced the path's documents).
TEST(WriterRollbackTest, PathsLandedByTheNextCommitAreForgotten) {
  testsupport::SmallTmpfs disk(24u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  IndexPaths(catalogue, {PathOf(0)});
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  std::vector<std::string> added;
  for (int i = 0; i < 300; ++i) added.push_back("/g/landed" + std::to_string(i) + ".pdf");
  std::string text;  // some 4 KB each: 1.2 MB in all
  for (int i = 0; i < 600; ++i) text += "landed ";
  for (const std::string& path : added) ASSERT_EQ(indexer.IndexFromContent(writer, path.c_str(), text.c_str()), 1);
  FillUpTo(disk / "filler", (1u << 20) + (64u << 10));
  EXPECT_THROW(indexer.ReleaseWriter(writer), LIndexError);
  std::filesystem::remove(disk / "filler");
  writer = indexer.GetWriter(catalogue.c_str());
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 301);
  writer = indexer.GetWriter(catalogue.c_str());
  for (const std::string& path : added) ASSERT_EQ(indexer.IndexFromContent(writer, path.c_str(), "again"), 1);
  indexer.ReleaseWriter(writer);
  for (const std::string& path : {added.front(), added.back()}) EXPECT_EQ(DocumentsOf(path, catalogue), 2) << path;
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 601);
}

// The retry that replaces a kept addition is itself kept for a replay: when a later step's
// writes fail, the replayed steps still leave the path once, with the retry's text.
TEST(WriterRollbackTest, AReplacingRetryIsReplayedAfterARollback) {
  testsupport::SmallTmpfs disk(24u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  IndexPaths(catalogue, {PathOf(0)});
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  ASSERT_EQ(indexer.IndexFromContent(writer, "/g/kept.pdf", std::string(64u << 10, 'k').c_str()), 1);
  FillUpTo(disk / "filler", (1u << 20) + (64u << 10));
  EXPECT_THROW(indexer.ReleaseWriter(writer), LIndexError);
  std::filesystem::remove(disk / "filler");
  writer = indexer.GetWriter(catalogue.c_str());
  ASSERT_EQ(indexer.IndexFromContent(writer, "/g/kept.pdf", "retried"), 1);
  {
    WritesFail fail;
    EXPECT_THROW(indexer.IndexFromContent(writer, "/g/failed.pdf", DistinctWords(1).c_str()), LIndexError);
  }
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(DocumentsOf("/g/kept.pdf", catalogue), 1);
  EXPECT_EQ(SearchPaths("content:retried", catalogue), (std::vector<std::string>{"/g/kept.pdf"}));
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 2);
}

// A replay gives every kept document its text as it was added, whatever its characters:
// plain, accented (one byte a character in the replay's copy) and beyond Latin.
TEST(WriterRollbackTest, AReplayGivesEachDocumentItsTextAsAdded) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {PathOf(0)});
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"/g/plain.pdf", "plain invoice text"},
      {"/g/accents.pdf", "facture r\u00e9gl\u00e9e \u00e0 Z\u00fcrich"},
      {"/g/greek.pdf", "\u03c4\u03b9\u03bc\u03bf\u03bb\u03cc\u03b3\u03b9\u03bf"},
      {"/g/mixed.pdf", "Gr\u00f6\u00dfe \u767a\u7968 \U0001d11e"}};
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  for (const auto& [path, text] : documents) ASSERT_EQ(indexer.IndexFromContent(writer, path.c_str(), text.c_str()), 1);
  {
    WritesFail fail;
    EXPECT_THROW(indexer.IndexFromContent(writer, "/g/failed.pdf", DistinctWords(1).c_str()), LIndexError);
  }
  indexer.ReleaseWriter(writer);
  const std::vector<StoredDocument> stored = StoredDocuments(catalogue);
  for (const auto& document : documents) {
    const std::vector<std::string> path{document.first};
    const auto it = std::find_if(stored.begin(), stored.end(),
                                 [&](const StoredDocument& one) { return one.Values("pathUnTokenized") == path; });
    ASSERT_NE(it, stored.end()) << document.first;
    EXPECT_EQ(it->Values("content"), std::vector<std::string>{document.second}) << document.first;
  }
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 5);
}

// The same with an addition whose writes fail part way: nothing of it is left either.
TEST(WriterRollbackTest, AnAdditionWhoseWritesFailedLeavesNothingBehind) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, FirstPaths(20));
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  indexer.IndexFromContent(writer, "/g/before.pdf", "before");
  {
    WritesFail fail;
    EXPECT_THROW(indexer.IndexFromContent(writer, "/g/refused.pdf", DistinctWords(1).c_str()), LIndexError);
  }
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 21);
  writer = indexer.GetWriter(catalogue.c_str());
  indexer.IndexFromContent(writer, "/g/refused.pdf", "retried");
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(DocumentsOf("/g/refused.pdf", catalogue), 1);
  EXPECT_EQ(DocumentsOf("/g/before.pdf", catalogue), 1);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 22);
}

// The last release or close of a writer whose writes fail for another cause than a full
// disk or a read-only directory (here EFBIG, which stands for any IO error) ends the
// writer: what it added since its last commit is not in the catalogue, and the caller
// learns it (kUncommittedLost), to add it again.
TEST(WriterRollbackTest, ALastReleaseWhoseWritesFailReportsWhatItLost) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "ReleaseWriter" : "CloseWriter");
    TempDir dir;
    const std::string catalogue = dir / "cat";
    IndexPaths(catalogue, {PathOf(0)});
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    ASSERT_EQ(indexer.IndexFromContent(writer, "/g/added.pdf", "added"), 1);
    int code = 0;
    {
      WritesFail fail;
      try {
        release ? indexer.ReleaseWriter(writer) : indexer.CloseWriter(writer);
      } catch (const LIndexError& e) {
        code = e.Code();
      }
    }
    writer = indexer.GetWriter(catalogue.c_str());
    indexer.CloseWriter(writer);
    EXPECT_EQ(DocumentsOf("/g/added.pdf", catalogue), 0);
    EXPECT_EQ(code, LIndexError::kUncommittedLost);
    EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1);
  }
}

}  // namespace
