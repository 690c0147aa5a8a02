// A catalogue on a file system that fills up or refuses writes: the writer's steps are
// refused with an error (before the engine starts them, or where the engine meets the
// failure), the process never aborts, the writer stays usable, and nothing committed is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "CatalogueFixture.h"
#include "support/BlockedCommit.h"
#include "support/OtherUser.h"
#include "support/Sanitizers.h"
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

// A deletion commit whose writes fail part way (here the segments file cannot be put in
// place: EPERM) discards its engine reader and leaves the deleter open, with its deletions:
// its release later commits them.
TEST(DiskFullTest, ADeleterWhoseCommitFailedPartWayCommitsItsDeletionsAtItsRelease) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf", "/a/2.pdf"});
  LIndexer indexer;
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  indexer.Delete(deleter, "/a/1.pdf");
  {
    testsupport::BlockedCommit blocked(catalogue);
    if (!blocked.blocked()) GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system that can)";
    int code = 0;
    try {
      indexer.ReleaseDeleter(deleter);
    } catch (const LIndexError& e) {
      code = e.Code();
    }
    EXPECT_EQ(code, LIndexError::kCatalogueReadOnly);
  }
  indexer.ReleaseDeleter(deleter);
  EXPECT_EQ(SearchPaths("path:a", catalogue), (std::vector<std::string>{"/a/2.pdf"}));
}

// Some 8 kB of words that vary from document to document.
std::string VariedText(int n) {
  std::string text;
  for (int word = 0; text.size() < 8000; ++word) text += "w" + std::to_string((n * 131 + word * 17) % 7919) + " ";
  return text;
}

// One batch of twenty additions, committed: true when every step went through; a refusal
// (kCatalogueReadOnly, or kDiskFull for what the refusal left) ends the batch (false), any
// other error ends the process.
bool WriteBatch(LIndexer& indexer, const std::string& catalogue, int& next) {
  void* writer = nullptr;
  try {
    writer = indexer.GetWriter(catalogue.c_str());
    for (int i = 0; i < 20; ++i, ++next)
      indexer.IndexFromContent(writer, ("/f/" + std::to_string(next) + ".pdf").c_str(), VariedText(next).c_str());
    indexer.FlushWriter(writer);
    indexer.ReleaseWriter(writer);
    return true;
  } catch (const LIndexError& e) {
    if (e.Code() != LIndexError::kCatalogueReadOnly && e.Code() != LIndexError::kDiskFull) {
      std::fprintf(stderr, "unexpected error %d: %s\n", e.Code(), e.what());
      ::_exit(2);
    }
    if (writer) {
      try {
        indexer.CloseWriter(writer);
      } catch (const LIndexError&) {
      }
    }
    return false;
  }
}

// Runs the step again until it is not refused for want of room (as the service keeps an
// event and tries it again); any other error ends the process.
template <typename Step>
void UntilDone(Step step) {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    try {
      step();
      return;
    } catch (const LIndexError& e) {
      if (e.Code() != LIndexError::kDiskFull) {
        std::fprintf(stderr, "unexpected error %d: %s\n", e.Code(), e.what());
        ::_exit(2);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ::_exit(3);
}

// A writer process's work: batches of additions, each committed, every refused step tried
// again. Ends with success when the catalogue holds every document: a step that failed
// half way lost none of the earlier ones.
[[noreturn]] void WriteBatches(const std::string& catalogue, int batches) {
  LIndexer indexer;
  int next = 0;
  for (int batch = 0; batch < batches; ++batch) {
    void* writer = nullptr;
    UntilDone([&] { writer = indexer.GetWriter(catalogue.c_str()); });
    for (int i = 0; i < 20; ++i, ++next) {
      const std::string path = "/f/" + std::to_string(next) + ".pdf";
      UntilDone([&] { indexer.IndexFromContent(writer, path.c_str(), VariedText(next).c_str()); });
    }
    UntilDone([&] { indexer.FlushWriter(writer); });
    // A refused release ends this use; the next GetWriter takes the writer up again.
    UntilDone([&] {
      if (!writer) writer = indexer.GetWriter(catalogue.c_str());
      void* releasing = writer;
      writer = nullptr;
      indexer.ReleaseWriter(releasing);
    });
  }
  ::_exit(LSearcher().Count(catalogue.c_str()) == next ? 0 : 4);
}

// Sets or clears the directory's immutable attribute (what chattr +i does).
bool SetImmutable(const std::string& directory, bool on) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// Takes every free block of the file system, holds them a moment, and gives them back.
void FillForAMoment(const std::string& filler, std::chrono::microseconds hold) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  std::this_thread::sleep_for(hold);
  ::close(fd);
  ::unlink(filler.c_str());
}

// How a child process ended: "ok", "exit N" or the signal that killed it.
std::string Ending(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return WEXITSTATUS(status) == 0 ? "ok" : "exit " + std::to_string(WEXITSTATUS(status));
}

// A large catalogue on a disk with less room left than its size: a new document and its
// commit need room for what they write (the document, the merge they set off), not for a
// rewrite of the whole catalogue, so they go through; a text that cannot fit is still refused.
TEST(DiskFullTest, AStepNeedsRoomForWhatItWritesNotForTheWholeCatalogue) {
  SmallTmpfs disk(48u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  {
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    for (int n = 0; n < 1200; ++n)
      indexer.IndexFromContent(writer, ("/old/" + std::to_string(n) + ".pdf").c_str(), VariedText(n).c_str());
    indexer.ReleaseWriter(writer);
  }
  const uint64_t catalogueBytes = [&] {
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(catalogue)) total += entry.file_size();
    return total;
  }();
  ASSERT_GT(catalogueBytes, 8u << 20);
  FillUpTo(disk / "filler", 4u << 20);

  LIndexer indexer;
  for (int n = 0; n < 3; ++n) {
    void* writer = indexer.GetWriter(catalogue.c_str());
    indexer.IndexFromContent(writer, ("/new/" + std::to_string(n) + ".pdf").c_str(), "a new invoice");
    indexer.ReleaseWriter(writer);
  }
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1203);
  void* writer = indexer.GetWriter(catalogue.c_str());
  const std::string large(2u << 20, 'x');
  try {
    indexer.IndexFromContent(writer, "/new/large.pdf", large.c_str());
    ADD_FAILURE() << "a text larger than the room left was not refused";
  } catch (const LIndexError& e) {
    EXPECT_EQ(e.Code(), LIndexError::kDiskFull);
  }
  indexer.ReleaseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1203);
}

// Another process fills the disk while a writer adds and commits: the writer's steps fail
// with kDiskFull wherever the engine meets the full disk, never with an abort, and the
// catalogue keeps opening with at least what was committed.
TEST(DiskFullTest, AFillerRacingTheWriterNeverAbortsIt) {
  if (testsupport::kUnderThreadSanitizer) GTEST_SKIP() << testsupport::kOneThreadPerProcess;
  SmallTmpfs disk(24u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::mt19937 random(7);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int rounds = 0;
  for (; rounds < 100 && std::chrono::steady_clock::now() < end; ++rounds) {
    const std::string catalogue = disk / ("cat" + std::to_string(rounds));
    const pid_t writer = ::fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) WriteBatches(catalogue, 6);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
    FillForAMoment(disk / "filler", std::chrono::microseconds(random() % 100000));
    ASSERT_EQ(Ending(writer), "ok") << "round " << rounds;
    EXPECT_GE(LSearcher().Count(catalogue.c_str()), 0);
    std::filesystem::remove_all(catalogue);
  }
}

// Some 2,000 words that no other document holds: the engine's buffer fills after some
// eighty such documents, and it commits on its own in the middle of a batch.
std::string DistinctWords(int n) {
  std::string text;
  for (int word = 0; word < 2000; ++word) text += "d" + std::to_string(n) + "x" + std::to_string(word) + " ";
  return text;
}

// A writer process adding large documents in batches of 150, each committed, every refused
// step tried again. Ends with success when the catalogue holds exactly the documents whose
// addition was reported, each once.
[[noreturn]] void WriteLargeDocumentsExactly(const std::string& catalogue, int documents) {
  LIndexer indexer;
  std::set<std::string> reported;
  void* writer = nullptr;
  for (int next = 0; next < documents;) {
    UntilDone([&] {
      if (!writer) writer = indexer.GetWriter(catalogue.c_str());
    });
    for (const int end = std::min(next + 150, documents); next < end; ++next) {
      const std::string path = "/f/" + std::to_string(next) + ".pdf";
      UntilDone([&] {
        if (indexer.IndexFromContent(writer, path.c_str(), DistinctWords(next).c_str()) == 1) reported.insert(path);
      });
    }
    UntilDone([&] {
      if (!writer) writer = indexer.GetWriter(catalogue.c_str());
      indexer.ReleaseWriter(std::exchange(writer, nullptr));
    });
  }
  std::map<std::string, int> stored;
  for (const StoredDocument& document : StoredDocuments(catalogue)) ++stored[document.Values("pathUnTokenized").at(0)];
  int lost = 0, twice = 0;
  for (const std::string& path : reported) lost += stored.count(path) ? 0 : 1;
  for (const auto& [path, count] : stored) twice += count > 1 || !reported.count(path) ? 1 : 0;
  if (lost || twice) std::fprintf(stderr, "%d documents lost, %d stored twice or unreported\n", lost, twice);
  ::_exit(lost ? 5 : twice ? 6 : 0);
}

// The disk fills and empties again and again while a writer adds documents large enough
// that the engine commits on its own between the writer's commits: every document reported
// added is in the catalogue, none twice.
TEST(DiskFullTest, AFillerRacingLargeDocumentsLosesNoneAndAddsNoneTwice) {
  if (testsupport::kUnderThreadSanitizer) GTEST_SKIP() << testsupport::kOneThreadPerProcess;
  SmallTmpfs disk(48u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::mt19937 random(13);
  for (int round = 0; round < 3; ++round) {
    const std::string catalogue = disk / ("cat" + std::to_string(round));
    const pid_t writer = ::fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) WriteLargeDocumentsExactly(catalogue, 250);
    // A bounded number of full moments: where a step takes longer than the gaps between them
    // (a slow build replaying a large batch), the writer still ends.
    int status = 0;
    for (int fills = 0; ::waitpid(writer, &status, WNOHANG) == 0; ++fills) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
      if (fills < 60) FillForAMoment(disk / "filler", std::chrono::microseconds(random() % 100000));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    std::filesystem::remove_all(catalogue);
  }
}

// The same race against a deleter: its commits fail with kDiskFull, never with an abort.
TEST(DiskFullTest, AFillerRacingADeleterNeverAbortsIt) {
  if (testsupport::kUnderThreadSanitizer) GTEST_SKIP() << testsupport::kOneThreadPerProcess;
  SmallTmpfs disk(24u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::mt19937 random(9);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 60 && std::chrono::steady_clock::now() < end; ++round) {
    const std::string catalogue = disk / "cat";
    {
      LIndexer indexer;
      void* writer = indexer.GetWriter(catalogue.c_str());
      for (int n = 0; n < 200; ++n)
        indexer.IndexFromContent(writer, ("/f/" + std::to_string(n) + ".pdf").c_str(), VariedText(n).c_str());
      indexer.ReleaseWriter(writer);
    }
    const pid_t deleterProcess = ::fork();
    ASSERT_NE(deleterProcess, -1);
    if (deleterProcess == 0) {
      LIndexer indexer;
      for (int n = 0; n < 200; n += 10) {
        try {
          void* deleter = indexer.GetDeleter(catalogue.c_str());
          for (int i = n; i < n + 10; ++i) indexer.Delete(deleter, ("/f/" + std::to_string(i) + ".pdf").c_str());
          indexer.FlushDeleter(deleter);
          indexer.ReleaseDeleter(deleter);
        } catch (const LIndexError& e) {
          if (e.Code() != LIndexError::kDiskFull) {
            std::fprintf(stderr, "unexpected error %d: %s\n", e.Code(), e.what());
            ::_exit(2);
          }
        }
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    FillForAMoment(disk / "filler", std::chrono::microseconds(random() % 30000));
    ASSERT_EQ(Ending(deleterProcess), "ok") << "round " << round;
    EXPECT_GE(LSearcher().Count(catalogue.c_str()), 0);
    std::filesystem::remove_all(catalogue);
  }
}

// Inodes run out while a writer is open: its steps are refused, nothing aborts, and once
// files can be made again the writer commits what it holds.
TEST(DiskFullTest, RunningOutOfInodesIsRefused) {
  SmallTmpfs disk(64u << 20, "veltrane-tmpfs", "nr_inodes=400");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string catalogue = disk / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"});
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    std::vector<std::string> fillers;
    for (int n = 0;; ++n) {
      const std::string name = disk / ("f" + std::to_string(n));
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
      fillers.push_back(name);
    }
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
      try {
        indexer.IndexFromContent(writer, ("/b/" + std::to_string(i) + ".pdf").c_str(), VariedText(i).c_str());
        indexer.FlushWriter(writer);
      } catch (const LIndexError& e) {
        if (e.Code() != LIndexError::kDiskFull) ::_exit(2);
        ++refused;
      }
    }
    for (const std::string& name : fillers) ::unlink(name.c_str());
    try {
      writer = indexer.GetWriter(catalogue.c_str());
      indexer.IndexFromContent(writer, "/c/1.pdf", "after");
      indexer.ReleaseWriter(writer);
    } catch (const LIndexError&) {
      ::_exit(3);
    }
    ::_exit(refused > 0 ? 0 : 4);
  }
  ASSERT_EQ(Ending(child), "ok");
  EXPECT_EQ(SearchPaths("content:after", catalogue), (std::vector<std::string>{"/c/1.pdf"}));
  EXPECT_GE(LSearcher().Count(catalogue.c_str()), 2);
}

// A catalogue directory that refuses writes, found when a writer is asked for.
TEST(DiskFullTest, ACatalogueThatCannotBeWrittenIsReportedAsSuch) {
  if (!testsupport::WhyNoOtherUser().empty()) GTEST_SKIP() << testsupport::WhyNoOtherUser();
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"});
  std::filesystem::permissions(dir.str(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  // 0 when both a writer and a deleter open, 1 when both are refused as read-only.
  const auto codeOfOpening = [&] {
    int readOnly = 0;
    LIndexer indexer;
    try {
      indexer.ReleaseWriter(indexer.GetWriter(catalogue.c_str()));
    } catch (const LIndexError& e) {
      if (e.Code() != LIndexError::kCatalogueReadOnly) return 2;
      ++readOnly;
    }
    try {
      indexer.ReleaseDeleter(indexer.GetDeleter(catalogue.c_str()));
    } catch (const LIndexError& e) {
      if (e.Code() != LIndexError::kCatalogueReadOnly) return 3;
      ++readOnly;
    }
    return readOnly == 2 ? 1 : readOnly == 0 ? 0 : 4;
  };
  // Another user's catalogue, and an immutable one.
  EXPECT_EQ(testsupport::RunAsNobody(codeOfOpening), 1);
  ASSERT_TRUE(SetImmutable(catalogue, true));
  EXPECT_EQ(codeOfOpening(), 1);
  ASSERT_TRUE(SetImmutable(catalogue, false));
  EXPECT_EQ(codeOfOpening(), 0);
}

// The catalogue directory turns immutable and back again and again while a writer works
// (the stand-in for a file system remounted read-only): every refused step fails with
// kCatalogueReadOnly, never with an abort, and once writes work again the writer catches up.
TEST(DiskFullTest, ADirectoryThatRefusesWritesMidStepNeverAbortsTheWriter) {
  if (testsupport::kUnderThreadSanitizer) GTEST_SKIP() << testsupport::kOneThreadPerProcess;
  if (::geteuid() != 0) GTEST_SKIP() << "setting a directory immutable needs root";
  std::mt19937 random(11);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < end; ++round) {
    TempDir dir;
    const std::string catalogue = dir / "cat";
    IndexPaths(catalogue, {"/a/1.pdf"});
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t writer = ::fork();
    ASSERT_NE(writer, -1);
    if (writer == 0) {
      ::close(stop[1]);
      LIndexer indexer;
      int next = 0;
      pollfd done{stop[0], POLLIN, 0};
      while (::poll(&done, 1, 0) == 0) WriteBatch(indexer, catalogue, next);
      const int first = next;
      if (!WriteBatch(indexer, catalogue, next)) ::_exit(3);
      int modified = 0;
      const std::string last = "/f/" + std::to_string(first) + ".pdf";
      ::_exit(LSearcher().FileExists(last.c_str(), catalogue.c_str(), &modified) == 1 ? 0 : 4);
    }
    ::close(stop[0]);
    for (int flip = 0; flip < 6; ++flip) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      SetImmutable(catalogue, flip % 2 == 0);
    }
    ASSERT_TRUE(SetImmutable(catalogue, false));
    ::close(stop[1]);
    ASSERT_EQ(Ending(writer), "ok") << "round " << round;
    EXPECT_GE(LSearcher().Count(catalogue.c_str()), 21);
  }
}

}  // namespace
