// A catalogue on a file system that fills up: the writer's steps are refused with an error
// before the engine starts them, the writer stays usable, and nothing committed is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CatalogueFixture.h"
#include "support/SmallTmpfs.h"

namespace {

using namespace indexlib_test;
using testsupport::SmallTmpfs;

// Takes all but `leftBytes` of the file system's free space with one file.
void FillUpTo(const std::string& filler, uint64_t leftBytes) {
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(std::filesystem::path(filler).parent_path().c_str(), &fs), 0);
  const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  ASSERT_GT(freeBytes, leftBytes);
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(freeBytes - leftBytes)), 0);
  ::close(fd);
}

TEST(DiskFullTest, WriterStepsAreRefusedAndNothingCommittedIsLost) {
  SmallTmpfs disk(40u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  IndexPaths(catalogue, {"/a/1.pdf", "/a/2.pdf", "/a/3.pdf"});

  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(indexer.IndexFromContent(writer, "/a/4.pdf", "four"), 1);
  FillUpTo(disk / "filler", 256u << 10);

  // A text larger than what is left: the engine would write it at once and fail.
  const std::string large(1u << 20, 'x');
  try {
    indexer.IndexFromContent(writer, "/a/5.pdf", large.c_str());
    FAIL() << "an addition on a full disk was not refused";
  } catch (const LIndexError& e) {
    EXPECT_EQ(e.Code(), LIndexError::kDiskFull);
  }
  EXPECT_THROW(indexer.FlushWriter(writer), LIndexError);
  EXPECT_THROW(indexer.CloseWriter(writer), LIndexError);
  EXPECT_THROW(indexer.GetWriter((disk / "other").c_str()), LIndexError);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 3);

  // Room again: the catalogue's next writer is the refused one, and commits what it held.
  std::filesystem::remove(disk / "filler");
  writer = indexer.GetWriter(catalogue.c_str());
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(SearchPaths("path:a", catalogue),
            (std::vector<std::string>{"/a/1.pdf", "/a/2.pdf", "/a/3.pdf", "/a/4.pdf"}));
}

TEST(DiskFullTest, DeleterCommitIsRefusedAndTheDeletionsWait) {
  SmallTmpfs disk(40u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  IndexPaths(catalogue, {"/a/1.pdf", "/a/2.pdf"});

  LIndexer indexer;
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  indexer.Delete(deleter, "/a/1.pdf");
  FillUpTo(disk / "filler", 64u << 10);
  EXPECT_THROW(indexer.FlushDeleter(deleter), LIndexError);
  EXPECT_THROW(indexer.ReleaseDeleter(deleter), LIndexError);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 2);

  std::filesystem::remove(disk / "filler");
  indexer.ReleaseDeleter(deleter);
  EXPECT_EQ(SearchPaths("path:a", catalogue), (std::vector<std::string>{"/a/2.pdf"}));
}

}  // namespace
