// Several users of one catalogue at once: a deleter while a writer of the same process is
// open, one writer with searchers on other threads, and two processes that both want to write.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"
#include "support/Sanitizers.h"
#include "support/Slowdown.h"

using namespace indexlib_test;

namespace {

// Runs `body` in a child process and fails when it does not end within `seconds`: a hang
// becomes a failure instead of stopping the suite (slower builds wait longer). The child's
// exit code is its result.
void RunGuarded(int seconds, const std::function<int()>& body) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) ::_exit(body());
  seconds *= testsupport::kSlowdown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "hung for " << seconds << " s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConcurrencyTest, DeletionsWhileAWriterIsOpenStayDeleted) {
  for (const char* way : {"Delete", "DeleteDirectory", "Cleaner"}) {
    SCOPED_TRACE(way);
    TempDir dir;
    const std::string catalogue = dir / "cat";
    IndexPaths(catalogue, {"/a/1.pdf", "/a/2.pdf", "/b/3.pdf"});

    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    indexer.IndexFromContent(writer, "/a/4.pdf", "four");
    if (std::string(way) == "Delete") {
      LIndexer other;
      void* deleter = other.GetDeleter(catalogue.c_str());
      ASSERT_NE(deleter, nullptr);
      other.Delete(deleter, "/a/1.pdf");
      other.Delete(deleter, "/a/2.pdf");
      other.Delete(deleter, "/a/4.pdf");
      other.ReleaseDeleter(deleter);
    } else if (std::string(way) == "DeleteDirectory") {
      LIndexer().DeleteDirectory(catalogue.c_str(), "/a");
      // The uncommitted /a/4.pdf was not seen by the folder's search: it stays.
      LIndexer other;
      void* deleter = other.GetDeleter(catalogue.c_str());
      other.Delete(deleter, "/a/4.pdf");
      other.ReleaseDeleter(deleter);
    } else {
      LIndexer cleaner;
      ASSERT_NE(cleaner.InitCleaner(catalogue.c_str(), "/a"), nullptr);
      for (int i = 0; i < cleaner.GetCleanCount(); ++i) cleaner.Clean(i, 1);
      cleaner.ReleaseCleaner();
      LIndexer other;
      void* deleter = other.GetDeleter(catalogue.c_str());
      other.Delete(deleter, "/a/4.pdf");
      other.ReleaseDeleter(deleter);
    }
    EXPECT_EQ(SearchPaths("content:text OR content:four", catalogue), (std::vector<std::string>{"/b/3.pdf"}));
    indexer.IndexFromContent(writer, "/b/5.pdf", "five");
    indexer.CloseWriter(writer);
    EXPECT_EQ(SearchPaths("content:text OR content:four OR content:five", catalogue),
              (std::vector<std::string>{"/b/3.pdf", "/b/5.pdf"}));
  }
}

// A writer adds and commits while searchers ask about what was committed: no call hangs, and
// no searcher sees less than was committed before it asked.
TEST(ConcurrencyTest, OneWriterAndSearchersInOneProcess) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string catalogue = dir / "cat";
    IndexPaths(catalogue, {"/f/0.pdf"});
    // A deadlock is what the guard catches: it is far beyond a round on a busy machine.
    RunGuarded(300, [&] {
      std::atomic<int> committed{1};
      std::atomic<bool> done{false};
      std::atomic<int> wrong{0};
      std::thread writerThread([&] {
        LIndexer indexer;
        for (int batch = 0; batch < 15; ++batch) {
          void* writer = indexer.GetWriter(catalogue.c_str());
          for (int i = 0; i < 10; ++i) {
            const std::string path = "/f/" + std::to_string(committed + i) + ".pdf";
            indexer.IndexFromContent(writer, path.c_str(), "text");
          }
          indexer.CloseWriter(writer);
          committed += 10;
        }
        done = true;
      });
      std::vector<std::thread> readers;
      for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
          LSearcher searcher;
          while (!done) {
            const int before = committed;
            if (searcher.Count(catalogue.c_str()) < before) ++wrong;
            const std::string path = "/f/" + std::to_string((before - 1) * t / 3) + ".pdf";
            int modified = 0;
            if (searcher.FileExists(path.c_str(), catalogue.c_str(), &modified) != 1) ++wrong;
            if (searcher.Count(catalogue.c_str(), "/f") < before) ++wrong;
            LSearcher::Result* result = searcher.Search("content:text", catalogue.c_str());
            if (result->count < before) ++wrong;
            searcher.ReleaseResult(result);
          }
        });
      }
      writerThread.join();
      for (std::thread& reader : readers) reader.join();
      return wrong == 0 && LSearcher().Count(catalogue.c_str()) == 151 ? 0 : 1;
    });
  }
}

// A second process must not take a catalogue that a live writer holds; once that writer has
// gone (even killed), the catalogue is free again.
TEST(ConcurrencyTest, SecondProcessCannotTakeALiveWritersCatalogue) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/0.pdf"});
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The first writer: adds 300 documents, reports, waits, then commits them.
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    for (int i = 1; i <= 300; ++i)
      indexer.IndexFromContent(writer, ("/a/" + std::to_string(i) + ".pdf").c_str(), "text");
    char c = 'r';
    if (::write(toParent[1], &c, 1) != 1 || ::read(toChild[0], &c, 1) != 1) ::_exit(2);
    indexer.CloseWriter(writer);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  LIndexer indexer;
  EXPECT_THROW(indexer.GetWriter(catalogue.c_str()), LIndexError);
  EXPECT_THROW(indexer.GetDeleter(catalogue.c_str()), LIndexError);
  try {
    indexer.GetWriter(catalogue.c_str());
  } catch (const LIndexError& e) {
    EXPECT_EQ(e.Code(), LIndexError::kCatalogueBusy);
  }
  // Searches go on, and leave the live writer's lock alone.
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 1);
  EXPECT_TRUE(std::filesystem::exists(catalogue + "/write.lock"));
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 301);

  void* writer = indexer.GetWriter(catalogue.c_str());
  indexer.IndexFromContent(writer, "/a/301.pdf", "text");
  indexer.CloseWriter(writer);
  EXPECT_EQ(LSearcher().Count(catalogue.c_str()), 302);
}

// A process that only searches, racing writer rounds in another: it never makes a round's
// GetWriter fail (its lock check must not take the writer's lock), and it always sees the
// committed catalogue as existing, with its documents, whatever commit is under way.
TEST(ConcurrencyTest, ASearchingProcessNeitherDisturbsWritersNorMissesTheCatalogue) {
  if (testsupport::kUnderThreadSanitizer) GTEST_SKIP() << testsupport::kOneThreadPerProcess;
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/0.pdf"});
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t searcherProcess = ::fork();
  ASSERT_NE(searcherProcess, -1);
  if (searcherProcess == 0) {
    ::close(stop[1]);
    LSearcher searcher;
    int missed = 0;
    pollfd done{stop[0], POLLIN, 0};
    while (::poll(&done, 1, 0) == 0) {
      int modified = 0;
      if (searcher.Count(catalogue.c_str()) < 1) ++missed;
      if (searcher.FileExists("/f/0.pdf", catalogue.c_str(), &modified) != 1) ++missed;
    }
    ::_exit(std::min(missed, 100));
  }
  ::close(stop[0]);
  LIndexer indexer;
  int failed = 0, rounds = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (; rounds < 10000 && std::chrono::steady_clock::now() < end; ++rounds) {
    try {
      void* writer = indexer.GetWriter(catalogue.c_str());
      indexer.IndexFromContent(writer, ("/f/" + std::to_string(rounds + 1) + ".pdf").c_str(), "text");
      indexer.ReleaseWriter(writer);
    } catch (const LIndexError& e) {
      ++failed;
      ADD_FAILURE() << "round " << rounds << ": " << e.what();
      if (failed > 5) break;
    }
  }
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(searcherProcess, &status, 0), searcherProcess);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "searches that missed the committed catalogue";
  EXPECT_EQ(failed, 0) << "of " << rounds << " writer rounds";
}

}  // namespace
