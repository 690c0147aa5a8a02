// Two catalogues written at once from two threads of one process: each catalogue has a lock
// of its own, so the two writers run side by side, and what the engine builds once for the
// whole process must be ready before they meet (ThreadSanitizer reports it otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"

using namespace indexlib_test;

namespace {

constexpr int kDocuments = 20;

// Opens a writer on the catalogue once the other thread is ready too, adds the documents
// and commits.
void WriteCatalogue(const std::string& catalogue, const std::string& folder, std::atomic<int>& ready) {
  ++ready;
  while (ready < 2) std::this_thread::yield();
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  ASSERT_NE(writer, nullptr);
  for (int i = 0; i < kDocuments; ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".pdf";
    indexer.IndexFromContent(writer, path.c_str(), "text of a document");
  }
  indexer.CloseWriter(writer);
}

TEST(TwoCataloguesTest, TwoThreadsWriteTwoCataloguesAtOnce) {
  TempDir dir;
  const std::string first = dir / "first";
  const std::string second = dir / "second";
  std::atomic<int> ready{0};
  std::thread one([&] { WriteCatalogue(first, "/one", ready); });
  std::thread two([&] { WriteCatalogue(second, "/two", ready); });
  one.join();
  two.join();
  LSearcher searcher;
  EXPECT_EQ(searcher.Count(first.c_str()), kDocuments);
  EXPECT_EQ(searcher.Count(second.c_str()), kDocuments);
  EXPECT_EQ(searcher.Count(first.c_str(), "/two"), 0);
  EXPECT_EQ(searcher.Count(second.c_str(), "/one"), 0);
}

}  // namespace
