// LSearcher on real catalogues: searches, the existence and stamp check, counts, stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"

using namespace indexlib_test;

namespace {

// A catalogue folder that does not exist is read as an empty one: the search succeeds with no hits
// and null arrays, FileExists reports the file as absent, and both counts give 0 rather than an
// error value.
TEST(SearcherTest, MissingCatalogueIsNoError) {
  TempDir dir;
  const std::string missing = dir / "none";
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search("invoice", missing.c_str());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->count, 0);
  EXPECT_EQ(result->paths, nullptr);
  EXPECT_EQ(result->dates, nullptr);
  searcher.ReleaseResult(result);
  // Starts at -1 so that the check below proves FileExists writes 0 into it, rather than leaving
  // it untouched.
  int modified = -1;
  EXPECT_EQ(searcher.FileExists("/a/b.pdf", missing.c_str(), &modified), 0);
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(searcher.Count(missing.c_str()), 0);
  EXPECT_EQ(searcher.Count(missing.c_str(), "/a"), 0);
}

TEST(SearcherTest, SearchGivesPathAndStampOfEveryHit) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::string a = dir / "docs/a.pdf", b = dir / "docs/b.pdf";
  WriteFile(a, "a");
  WriteFile(b, "b");
  // Known times make the stored stamps predictable; the second one, in 1999, checks a year before
  // 2000.
  SetFileTime(a, Utc(2017, 5, 2, 10, 20, 30));
  SetFileTime(b, Utc(1999, 12, 31, 23, 59, 59));
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  indexer.IndexFromContent(writer, a.c_str(), "invoice from Acme, total 120 EUR");
  indexer.IndexFromContent(writer, b.c_str(), "credit note from Acme");
  // This third document lacks "acme", so exactly two hits are expected.
  indexer.IndexFromContent(writer, "/elsewhere/c.pdf", "nothing relevant");
  indexer.CloseWriter(writer);

  LSearcher searcher;
  LSearcher::Result* result = searcher.Search("acme", catalogue.c_str());
  ASSERT_EQ(result->count, 2);
  std::map<std::string, std::string> stamps;
  // Keyed by path, so the check does not depend on the order of the two hits.
  for (int i = 0; i < result->count; ++i) stamps[result->paths[i]] = result->dates[i];
  searcher.ReleaseResult(result);
  // A stamp is a four-digit year counted from 1900, a month counted from zero, then day, hour,
  // minute and second: 2017-05-02 10:20:30 becomes 0117, 04, 02, 10, 20, 30.
  EXPECT_EQ(stamps, (std::map<std::string, std::string>{{a, "01170402102030"}, {b, "00991131235959"}}));

  // The service's own folder query.
  EXPECT_EQ(SearchPaths("path:\"" + dir.str() + "/docs\"", catalogue), (std::vector<std::string>{a, b}));
}

// More hits than one fetch of the engine's hit list: the best first, equal scores in the
// order they were catalogued.
TEST(SearcherTest, SearchListsEveryHitBestFirstThenInCatalogueOrder) {
  // 301 documents match "invoice": the best one, then 300 of equal score.
  TempDir dir;
  const std::string catalogue = dir / "cat";
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  std::vector<std::string> expected{"/docs/best.pdf"};
  for (int i = 0; i < 300; ++i) {
    const std::string path = "/docs/" + std::to_string(i) + ".pdf";
    indexer.IndexFromContent(writer, path.c_str(), ("invoice number " + std::to_string(i)).c_str());
    expected.push_back(path);
    // Catalogued in the middle of the run, so it can only come first by its higher score of three
    // occurrences, not by its place in the catalogue.
    if (i == 150) indexer.IndexFromContent(writer, "/docs/best.pdf", "invoice invoice invoice");
  }
  indexer.CloseWriter(writer);

  LSearcher searcher;
  LSearcher::Result* result = searcher.Search("invoice", catalogue.c_str());
  std::vector<std::string> paths(result->paths, result->paths + result->count);
  searcher.ReleaseResult(result);
  EXPECT_EQ(paths, expected);
}

// The caller gets the reason of a failed search on one line, the query text in it as typed
// (CJK included); the library prints nothing of its own.
TEST(SearcherTest, UnparsableQueryGivesItsMessageAndPrintsNothing) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/x.pdf"});
  LSearcher searcher;
  // Captures stdout, so that any text the library prints on its own would make the check below
  // fail.
  testing::internal::CaptureStdout();
  LSearcher::Result* result = searcher.Search("合計 content:(unbalanced", catalogue.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(result->count, LSearcher::kSearchFailed);
  EXPECT_EQ(result->paths, nullptr);
  ASSERT_NE(result->message, nullptr);
  const std::string message = result->message;
  EXPECT_NE(message.find("合計 content:(unbalanced"), std::string::npos) << message;
  // The message must hold no newline, so that a caller can log it as one line.
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  searcher.ReleaseResult(result);

  // The same searcher serves a valid query next; a null message shows the earlier failure does not
  // carry over.
  result = searcher.Search("x", catalogue.c_str());
  EXPECT_EQ(result->message, nullptr);
  searcher.ReleaseResult(result);
}

TEST(SearcherTest, FileExistsReportsChangedStamps) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::string file = dir / "in/invoice.pdf";
  WriteFile(file, "v1");
  SetFileTime(file, Utc(2020, 1, 1, 0, 0, 0));
  IndexPaths(catalogue, {file});

  LSearcher searcher;
  int modified = -1;
  // The stamp is unchanged, so modified is 0. Moving the file's time by one second turns it to 1,
  // which shows that a one-second change is detected.
  EXPECT_EQ(searcher.FileExists(file.c_str(), catalogue.c_str(), &modified), 1);
  EXPECT_EQ(modified, 0);
  SetFileTime(file, Utc(2020, 1, 1, 0, 0, 1));
  EXPECT_EQ(searcher.FileExists(file.c_str(), catalogue.c_str(), &modified), 1);
  EXPECT_EQ(modified, 1);
  const std::string other = dir / "in/other.pdf";
  // A path not in the catalogue gives 0, and modified goes back to 0 even though the call before
  // set it to 1.
  EXPECT_EQ(searcher.FileExists(other.c_str(), catalogue.c_str(), &modified), 0);
  EXPECT_EQ(modified, 0);
}

// Paths are bytes: UTF-8, bytes that are not UTF-8, characters beyond the basic plane.
TEST(SearcherTest, PathsComeBackByteForByte) {
  // Non-ASCII UTF-8, bytes that are not valid UTF-8, a four-byte emoji, and the quote and
  // backslash that the query syntax uses.
  const std::vector<std::string> names = {
      "Soci\xC3\xA9t\xC3\xA9/f.pdf",
      "raw\xFF\xFE bytes/\xE9t\xE9.pdf",
      "emoji \xF0\x9F\x98\x80/x.pdf",
      "quote\"and\\backslash/y.pdf",
  };
  TempDir dir;
  const std::string catalogue = dir / "cat";
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(dir / name);
    WriteFile(paths.back(), "x");
  }
  IndexPaths(catalogue, paths);
  LSearcher searcher;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // Each name sits in its own folder, so a count by the parent folder must be exactly 1.
    EXPECT_EQ(searcher.Count(catalogue.c_str(), folder.c_str()), 1);
    int modified = -1;
    EXPECT_EQ(searcher.FileExists(path.c_str(), catalogue.c_str(), &modified), 1);
    EXPECT_EQ(modified, 0);
  }
  std::vector<std::string> expected = paths;
  // The expected hits are compared against the paths sorted by their bytes.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SearchPaths("content:text", catalogue), expected);

  LIndexer indexer;
  // Deleting by the exact byte path must remove every document, which leaves a count of 0.
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  for (const std::string& path : paths) indexer.Delete(deleter, path.c_str());
  indexer.ReleaseDeleter(deleter);
  EXPECT_EQ(searcher.Count(catalogue.c_str()), 0);
}

TEST(SearcherTest, CountSkipsDeletedDocuments) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/a.pdf", "/f/b.pdf", "/f/sub/c.pdf", "/g/d.pdf"});
  LSearcher searcher;
  EXPECT_EQ(searcher.Count(catalogue.c_str()), 4);
  // The folder count includes the subfolder /f/sub and leaves out /g, so it gives 3.
  EXPECT_EQ(searcher.Count(catalogue.c_str(), "/f"), 3);
  LIndexer indexer;
  void* deleter = indexer.GetDeleter(catalogue.c_str());
  indexer.Delete(deleter, "/f/b.pdf");
  indexer.ReleaseDeleter(deleter);
  // After the deletion, both the total and the folder count drop by one.
  EXPECT_EQ(searcher.Count(catalogue.c_str()), 3);
  EXPECT_EQ(searcher.Count(catalogue.c_str(), "/f"), 2);
}

// Query texts that the engine's parser cannot survive are refused before it sees them, with
// a message and a failed result; texts within the limits still work.
TEST(SearcherTest, HostileQueryTextsFailAndHarmNothing) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"}, "alpha beta");
  std::string manyClauses, nested;
  // 1100 "OR" joins give 1101 clauses.
  for (int i = 0; i < 1100; ++i) manyClauses += "alpha" + std::to_string(i) + " OR ";
  manyClauses += "alpha";
  // Groups nested 50,000 levels deep around a single word.
  for (int i = 0; i < 50000; ++i) nested += "(";
  nested += "alpha";
  for (int i = 0; i < 50000; ++i) nested += ")";
  const std::vector<std::pair<const char*, std::string>> hostile = {
      {"nesting", nested},
      {"clauses", manyClauses},
      {"quoted word", "\"" + std::string(3000, 'w') + "\""},
      {"word", std::string(3000, 'w')},
      {"length", std::string(20000, ' ') + "alpha"},
      {"quoted exclusive bounds", "{\"}\"\"}"},
      {"quoted lower bound", "{\"a\" TO b}"},
      {"quoted upper bound", "content:{a TO \"b\"}"},
      {"unclosed quoted bound", "x {a TO \"b"},
      {"wildcards", "a?b?c?d?e?f?g?h?i?j?k?l?m?n?o?p?q?r"},
  };
  LSearcher searcher;
  for (const auto& [name, text] : hostile) {
    SCOPED_TRACE(name);
    LSearcher::Result* result = searcher.Search(text.c_str(), catalogue.c_str());
    EXPECT_NE(result->message, nullptr);
    EXPECT_EQ(result->count, LSearcher::kSearchFailed);
    searcher.ReleaseResult(result);
  }
  // Texts at the limits: the most clauses and the longest phrase that the length allows.
  std::string fine = "(((alpha)))";
  for (int i = 0; i < 990; ++i) fine += " b";
  EXPECT_EQ(SearchPaths(fine, catalogue), std::vector<std::string>{"/a/1.pdf"});
  EXPECT_EQ(SearchPaths("\"" + std::string(1980, 'q') + "\" OR alpha", catalogue),
            std::vector<std::string>{"/a/1.pdf"});
  // A range, quoted range bounds, a phrase with an escaped quote and a bracket inside it, and a
  // run of 41 stars after "b", each within the limits.
  EXPECT_EQ(SearchPaths("{a TO b} OR [\"alpha\" TO \"alphb\"] OR \"{\\\"x\" OR b*" + std::string(40, '*'), catalogue),
            std::vector<std::string>{"/a/1.pdf"});
}

// Watch and flush threads query a catalogue at the same time; each call has its own searcher.
TEST(SearcherTest, ManyThreadsQueryOneCatalogueAtOnce) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  std::vector<std::string> paths;
  // Folder i % 4 gets every fourth document, so each of the four folders holds 10 of the 40.
  for (int i = 0; i < 40; ++i) paths.push_back("/f/" + std::to_string(i % 4) + "/doc" + std::to_string(i) + ".pdf");
  IndexPaths(catalogue, paths);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // 6 threads each run 30 rounds of an existence check, a folder count and a folder search. Any
  // wrong answer is counted in the atomic, which is checked after all threads join.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      LSearcher searcher;
      for (int i = 0; i < 30; ++i) {
        int modified = 0;
        // Index (t * 7 + i) % 40 gives each thread a different walk through the paths.
        if (searcher.FileExists(paths[(t * 7 + i) % paths.size()].c_str(), catalogue.c_str(), &modified) != 1) ++wrong;
        if (searcher.Count(catalogue.c_str(), "/f/1") != 10) ++wrong;
        if (SearchPaths("path:\"/f/2\"", catalogue).size() != 10) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(SearcherTest, ModificationStampKeepsItsStoredForm) {
  struct Case {
    std::time_t time;
    const char* stamp;
  };
  // Years 2000 and 2099 become 0100 and 0199, and December is stored as month 11.
  const Case cases[] = {
      {Utc(2017, 5, 2, 10, 20, 30), "01170402102030"},
      {Utc(1999, 12, 31, 23, 59, 59), "00991131235959"},
      {Utc(2000, 1, 1, 0, 0, 0), "01000001000000"},
      {Utc(2099, 12, 31, 23, 59, 59), "01991131235959"},
  };
  TempDir dir;
  const std::string file = dir / "f.pdf";
  WriteFile(file, "x");
  for (const Case& c : cases) {
    SetFileTime(file, c.time);
    char* stamp = LSearcher::GetModificationTime(file.c_str());
    EXPECT_STREQ(stamp, c.stamp);
    LSearcher::ReleaseDate(stamp);
  }
  // A file that does not exist still gets a stamp of the full 14-character length; only its length
  // is checked here.
  char* missing = LSearcher::GetModificationTime((dir / "none").c_str());
  EXPECT_EQ(std::string(missing).size(), 14u);
  LSearcher::ReleaseDate(missing);
}

}  // namespace
