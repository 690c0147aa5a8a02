// Optimising commits on a catalogue with one large segment: many single-document commits
// keep the segment count small and never rewrite the large segment, and the documents
// deleted meanwhile stay out of every count, existence check and search.
#include <CLucene.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"
#include "support/Sanitizers.h"

using namespace indexlib_test;

namespace {

namespace fs = std::filesystem;

// The engine's merge factor: ten segments of one size level make one of the next.
constexpr size_t kMergeFactor = 10;

// Each segment of a catalogue lies in one compound file.
std::set<std::string> SegmentFiles(const std::string& catalogue) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(catalogue))
    if (entry.path().extension() == ".cfs") names.insert(entry.path().filename().string());
  return names;
}

// Some 10 kB of words that vary from document to document, after one they all share.
std::string LongText(int n) {
  std::string text = "archived ";
  for (int word = 0; text.size() < 10000; ++word) text += "ledger" + std::to_string((n * 131 + word * 17) % 5003) + " ";
  return text;
}

std::string BasePath(int n) { return "/archive/old/INV-" + std::to_string(n) + ".pdf"; }
std::string NewPath(int n) { return "/archive/new/INV-" + std::to_string(n) + ".pdf"; }

// A catalogue whose documents lie in one segment of some 3 MB: a level of its own for
// the merge policy, well above the small segments of single commits.
std::string LargeSegment(const std::string& catalogue, int documents) {
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  for (int n = 0; n < documents; ++n) indexer.IndexFromContent(writer, BasePath(n).c_str(), LongText(n).c_str());
  indexer.CloseWriter(writer);
  const std::set<std::string> segments = SegmentFiles(catalogue);
  return segments.size() == 1 ? *segments.begin() : std::string();
}

int LiveAndDeleted(const std::string& catalogue) {
  lucene::index::IndexReader* reader = lucene::index::IndexReader::open(catalogue.c_str());
  const int all = reader->maxDoc();
  reader->close();
  _CLDELETE(reader);
  return all;
}

void DeletePath(LIndexer& indexer, const std::string& catalogue, const std::string& path) {
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  indexer.Delete(deleter, path.c_str());
  indexer.ReleaseDeleter(deleter);
}

TEST(MergeTest, SingleCommitsKeepFewSegmentsLeaveTheLargeOneAloneAndCountNoDeletedDocument) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const int baseDocuments = 300, commits = 300;
  const std::string large = LargeSegment(catalogue, baseDocuments);
  ASSERT_FALSE(large.empty());

  LIndexer indexer;
  std::set<std::string> deleted;
  size_t mostSegments = 0;
  for (int n = 0; n < commits; ++n) {
    void* writer = indexer.GetWriter(catalogue.c_str());
    indexer.IndexFromContent(writer, NewPath(n).c_str(), ("fresh invoice " + std::to_string(n)).c_str());
    indexer.ReleaseWriter(writer);
    if (n % 10 == 5) {
      // One document of each kind goes: from the large segment and from a recent one.
      for (const std::string& path : {BasePath(n), NewPath(n - 3)}) {
        DeletePath(indexer, catalogue, path);
        deleted.insert(path);
      }
    }
    const std::set<std::string> segments = SegmentFiles(catalogue);
    mostSegments = std::max(mostSegments, segments.size());
    ASSERT_TRUE(segments.count(large)) << "commit " << n << " rewrote the large segment";
  }
  // The large segment, and below it less than one full level of small ones.
  EXPECT_LE(mostSegments, 1 + kMergeFactor);

  LSearcher searcher;
  const int live = baseDocuments + commits - static_cast<int>(deleted.size());
  EXPECT_EQ(searcher.Count(catalogue.c_str()), live);
  EXPECT_GT(LiveAndDeleted(catalogue), live) << "the deleted documents of the large segment are still stored";
  EXPECT_EQ(searcher.Count(catalogue.c_str(), "/archive/old"), baseDocuments - static_cast<int>(deleted.size() / 2));
  EXPECT_EQ(searcher.Count(catalogue.c_str(), "/archive/new"), commits - static_cast<int>(deleted.size() / 2));
  int modified = 0;
  for (const std::string& path : deleted) {
    EXPECT_EQ(searcher.FileExists(path.c_str(), catalogue.c_str(), &modified), 0) << path;
  }
  EXPECT_EQ(searcher.FileExists(NewPath(commits - 1).c_str(), catalogue.c_str(), &modified), 1);
  EXPECT_EQ(searcher.FileExists(BasePath(0).c_str(), catalogue.c_str(), &modified), 1);

  for (const auto& [word, documents] : {std::pair{"fresh", commits}, std::pair{"archived", baseDocuments}}) {
    const std::vector<std::string> found = SearchPaths(word, catalogue);
    EXPECT_EQ(found.size(), static_cast<size_t>(documents) - deleted.size() / 2) << word;
    for (const std::string& path : found) EXPECT_FALSE(deleted.count(path)) << path;
  }
}

TEST(MergeTest, FlushingAnOpenWriterAfterEachDocumentLeavesTheLargeSegmentAlone) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::string large = LargeSegment(catalogue, 300);
  ASSERT_FALSE(large.empty());

  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  size_t mostSegments = 0;
  for (int n = 0; n < 100; ++n) {
    indexer.IndexFromContent(writer, NewPath(n).c_str(), "fresh");
    indexer.FlushWriter(writer);
    const std::set<std::string> segments = SegmentFiles(catalogue);
    mostSegments = std::max(mostSegments, segments.size());
    ASSERT_TRUE(segments.count(large)) << "flush " << n << " rewrote the large segment";
  }
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 400) << "a flush commits";
  indexer.ReleaseWriter(writer);
  EXPECT_LE(mostSegments, 1 + kMergeFactor);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 400);
}

// The catalogue is deleted (as rm -rf does it) while a commit runs the merge it set off:
// the writer's step fails with an error, never with an abort.
TEST(MergeTest, ACatalogueDeletedDuringItsMergeNeverAbortsTheWriter) {
  if (testsupport::kUnderThreadSanitizer) GTEST_SKIP() << testsupport::kOneThreadPerProcess;
  std::mt19937 random(5);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 60 && std::chrono::steady_clock::now() < end; ++round) {
    TempDir dir;
    const std::string catalogue = dir / "cat";
    // Nine segments of one level: the next commit's segment makes ten, which merge.
    {
      LIndexer indexer;
      for (int segment = 0; segment < static_cast<int>(kMergeFactor) - 1; ++segment) {
        void* writer = indexer.GetWriter(catalogue.c_str());
        for (int n = 0; n < 20; ++n) {
          const int number = segment * 20 + n;
          indexer.IndexFromContent(writer, BasePath(number).c_str(), LongText(number).c_str());
        }
        indexer.CloseWriter(writer);
      }
    }
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      LIndexer indexer;
      try {
        void* writer = indexer.GetWriter(catalogue.c_str());
        for (int n = 0; n < 20; ++n) indexer.IndexFromContent(writer, NewPath(n).c_str(), LongText(n).c_str());
        indexer.ReleaseWriter(writer);
      } catch (const LIndexError&) {
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    std::error_code error;
    // The writer may still make files in it: again until it is gone.
    for (int attempt = 0; attempt < 50 && std::filesystem::exists(catalogue); ++attempt)
      std::filesystem::remove_all(catalogue, error);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": the writer died of signal " << WTERMSIG(status);
  }
}

}  // namespace
