// What a typed query finds: Unicode forms, stop words inside phrases, wildcards and
// prefixes, on real catalogues.
#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CatalogueFixture.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"
#include "support/Sanitizers.h"

using namespace indexlib_test;

#ifdef TESTSUPPORT_UNDER_ASAN
// The sanitizer runtime's count of live heap bytes (its header comes with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What a heap measure may show of the allocator's own bookkeeping once, beside any search:
// glibc's count (a release build) counts the blocks a thread's cache holds as in use, and
// a thread that ends hands its cache back to an arena, which may keep some of it (a few
// hundred bytes, met in a GCC release build now and then). A search that keeps memory keeps
// some every time, so a bound per search above this allowance still finds it.
constexpr size_t kAllocatorAllowance = 512;

// Bytes the process holds on its heap now.
size_t HeapInUse() {
#ifdef TESTSUPPORT_UNDER_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

using testsupport::Base64;

// A UBL invoice whose attached PDF shows the text, read through the library's own PDF path.
std::string InvoiceWithPdf(const std::string& pdfText) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Invoice xmlns:cbc=\"urn:cbc\" xmlns:cac=\"urn:cac\"><cbc:UBLVersionID>2.1</cbc:UBLVersionID>"
         "<cbc:ID>INV-1</cbc:ID><cac:AdditionalDocumentReference><cbc:ID>pdf</cbc:ID><cac:Attachment>"
         "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\">" +
         Base64(testsupport::BuildPdf({pdfText})) +
         "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference></Invoice>\n";
}

std::string InvoiceWithNote(const std::string& note) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Invoice xmlns:cbc=\"urn:cbc\" xmlns:cac=\"urn:cac\"><cbc:UBLVersionID>2.1</cbc:UBLVersionID>"
         "<cbc:ID>INV-2</cbc:ID><cbc:Note>" +
         note + "</cbc:Note></Invoice>\n";
}

// Letters stored with combining accents or as ligatures, by each road text takes into a
// catalogue, are found as a keyboard types them, and the reverse.
TEST(SearchTextTest, AccentsAndLigaturesMeetInEveryForm) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::string decomposed = "Cafe\xCC\x81 re\xCC\x81sume\xCC\x81";  // e + U+0301
  const std::string ligatures =
      "\xEF\xAC\x81nal o\xEF\xAC\x83"
      "ce";  // U+FB01, U+FB03
  const std::string typed = "Caf\xC3\xA9 final office";
  const std::map<std::string, std::string> files = {
      {"decomposed-pdf.xml", InvoiceWithPdf(decomposed)},
      {"ligatures-pdf.xml", InvoiceWithPdf(ligatures)},
      {"decomposed-field.xml", InvoiceWithNote(decomposed)},
      {"ligatures-field.xml", InvoiceWithNote(ligatures)},
      {"typed-pdf.xml", InvoiceWithPdf(typed)},
  };
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue.c_str());
  for (const auto& [name, xml] : files) {
    WriteFile(dir / name, xml);
    EXPECT_EQ(indexer.Index(writer, (dir / name).c_str()), 1) << name;
  }
  indexer.IndexFromContent(writer, (dir / "decomposed.pdf").c_str(), decomposed.c_str());
  indexer.IndexFromContent(writer, (dir / "ligatures.pdf").c_str(), ligatures.c_str());
  indexer.CloseWriter(writer);

  const std::vector<std::string> accented = {dir / "decomposed-field.xml", dir / "decomposed-pdf.xml",
                                             dir / "decomposed.pdf", dir / "typed-pdf.xml"};
  const std::vector<std::string> ligated = {dir / "ligatures-field.xml", dir / "ligatures-pdf.xml",
                                            dir / "ligatures.pdf", dir / "typed-pdf.xml"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"caf\xC3\xA9", accented},
      {"cafe\xCC\x81", accented},
      {"\"caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9\"",
       {dir / "decomposed-field.xml", dir / "decomposed-pdf.xml", dir / "decomposed.pdf"}},
      {"final", ligated},
      {"\xEF\xAC\x81nal", ligated},
      {"office", ligated},
      {"o\xEF\xAC\x83"
       "ce",
       ligated},
      {"fi*", ligated},
      {"o?fice", ligated},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(SearchPaths(query, catalogue), expected) << query;
}

// Normalisation turns fullwidth forms into their ASCII twins; a twin that is the query
// syntax's quote or escape stays a character of the phrase, as the service's path phrases
// need.
TEST(SearchTextTest, FullwidthQuoteInAPathPhraseStaysInThePhrase) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::string folder = "/f/say \xEF\xBC\x82hi\xEF\xBC\x82 \xEF\xBC\xBCn";  // U+FF02, U+FF3C
  IndexPaths(catalogue, {folder + "/1.pdf", "/f/say/2.pdf"});
  EXPECT_EQ(SearchPaths("path:\"" + folder + "\"", catalogue), std::vector<std::string>{folder + "/1.pdf"});
  EXPECT_EQ(SearchPaths("\xEF\xBD\x93"
                        "ay",
                        catalogue),
            std::vector<std::string>{});  // fullwidth "s": content only
  EXPECT_EQ(SearchPaths("path:\xEF\xBD\x93"
                        "ay",
                        catalogue),
            (std::vector<std::string>{folder + "/1.pdf", "/f/say/2.pdf"}));
}

// Query syntax is what was typed as ASCII: punctuation that only normalisation turns into
// syntax (fullwidth colon, question mark, brackets, parentheses, asterisk) is text, so a
// query typed as the document has it finds the document. ASCII syntax works as before.
TEST(SearchTextTest, FullwidthPunctuationIsTextAndAsciiSyntaxStays) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"/f/colon.pdf", "alpha：beta"},
      {"/f/space.pdf", "alpha beta"},
      {"/f/total.pdf", "合計：1234 円"},
      {"/f/bracket.pdf", "total ［A］"},
      {"/f/minister.pdf", "Ist der Ministerpräsident？ Ja"},
      {"/f/cjk.pdf", "我们的立场：明确"},
      {"/f/ascii.pdf", "zebra zoc"},
  };
  for (const auto& [path, text] : documents) IndexPaths(catalogue, {path}, text);
  const std::vector<std::string> alpha = {"/f/colon.pdf", "/f/space.pdf"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"alpha：beta", alpha},
      {"\"alpha：beta\"", alpha},
      {"（alpha）", alpha},
      {"合計：1234", {"/f/total.pdf"}},
      {"［A］", {"/f/bracket.pdf"}},
      {"ministerpräsident？", {"/f/minister.pdf"}},
      {"我们的立场：", {"/f/cjk.pdf"}},
      {"zebra＊", {"/f/ascii.pdf"}},
      {"zeb＊", {}},  // a fullwidth asterisk is no wildcard
      {"path:\"/f/ascii.pdf\"", {"/f/ascii.pdf"}},
      {"content:zebra", {"/f/ascii.pdf"}},
      {"\"zebra zoc\"", {"/f/ascii.pdf"}},
      {"zeb*", {"/f/ascii.pdf"}},
      {"z?c", {"/f/ascii.pdf"}},
      {"zebro~", {"/f/ascii.pdf"}},
      {"alpha AND NOT beta", {}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(SearchPaths(query, catalogue), expected) << query;
}

// Phrases are parsed as the text was indexed, stop words kept.
TEST(SearchTextTest, PhrasesWithStopWordsMatch) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/1.pdf"}, "Page 1 of 2 - 4 chairs at 17.00 EUR, the table to the left");
  IndexPaths(catalogue, {"/f/2.pdf"}, "Page 1 to 2 - chairs 17.00");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"\"page 1 of 2\"", {"/f/1.pdf"}},
      {"\"chairs at 17.00\"", {"/f/1.pdf"}},
      {"\"the table to the left\"", {"/f/1.pdf"}},
      {"\"page 1\"", {"/f/1.pdf", "/f/2.pdf"}},
      {"of", {"/f/1.pdf"}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(SearchPaths(query, catalogue), expected) << query;
}

// Wildcards match term by term as the engine's would, in time linear in the term, also
// with many stars against long terms; a run of stars is one star.
TEST(SearchTextTest, WildcardsMatchWithoutBacktracking) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  std::string longTerms;
  for (int i = 0; i < 50; ++i) longTerms += "n" + std::string(200, 'a') + std::to_string(i) + " ";
  IndexPaths(catalogue, {"/f/long.pdf"}, longTerms);
  IndexPaths(catalogue, {"/f/short.pdf"}, "nix nox annex");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"n" + std::string(22, '*') + "x", {"/f/short.pdf"}},
      {"n*a*a*a*a*a*a*a*a*x", {}},
      {"n*a*a*a*a*a*a*a*a*49", {"/f/long.pdf"}},
      {"n?x", {"/f/short.pdf"}},
      {"a*x", {"/f/short.pdf"}},
      {"n*a?*9", {"/f/long.pdf"}},
      {"no*x", {"/f/short.pdf"}},
      {"\"n**x\"", {}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(SearchPaths(query, catalogue), expected) << query;
}

// A prefix or wildcard finds every document whatever the number of terms it matches: a
// prefix such as "inv1*" meets thousands of invoice numbers in a real archive.
TEST(SearchTextTest, PrefixesAndWildcardsMatchAnyNumberOfTerms) {
  TempDir dir;
  const std::string invoices = dir / "invoices";
  LIndexer indexer;
  void* writer = indexer.GetWriter(invoices.c_str());
  for (int i = 0; i < 1500; ++i)
    indexer.IndexFromContent(writer, ("/inv/" + std::to_string(i) + ".pdf").c_str(),
                             ("invoice INV" + std::to_string(100000 + i)).c_str());
  indexer.IndexFromContent(writer, "/other.pdf", "in100000 nv100000 iv100000");
  indexer.CloseWriter(writer);
  LSearcher searcher;
  const auto count = [&](const std::string& query, const std::string& catalogue) {
    LSearcher::Result* result = searcher.Search(query.c_str(), catalogue.c_str());
    const int hits = result->count;
    EXPECT_EQ(result->message, nullptr) << query << ": " << result->message;
    searcher.ReleaseResult(result);
    return hits;
  };
  for (const char* query : {"inv*", "inv1*", "inv10*", "inv1?????", "INV1?????", "inv1*9 OR inv1*0*"})
    EXPECT_EQ(count(query, invoices), 1500) << query;
  EXPECT_EQ(count("inv1????", invoices), 0);
  EXPECT_EQ(count("inv1014*", invoices), 100);
  EXPECT_EQ(count("inv10149?", invoices), 10);

  // 100,000 terms under one prefix, 50 in each document.
  const std::string many = dir / "many";
  writer = indexer.GetWriter(many.c_str());
  for (int document = 0; document < 2000; ++document) {
    std::string text;
    for (int term = 0; term < 50; ++term) text += "w" + std::to_string(1000000 + document * 50 + term) + " ";
    indexer.IndexFromContent(writer, ("/w/" + std::to_string(document) + ".pdf").c_str(), text.c_str());
  }
  indexer.CloseWriter(writer);
  EXPECT_EQ(count("w*", many), 2000);
  EXPECT_EQ(count("w1?????9", many), 2000);
  EXPECT_EQ(count("w10999*", many), 2);
}

// Range bounds, fuzzy words, prefixes and wildcards typed with capitals beyond ASCII find
// what their lowercase forms find: the catalogue's words were lowercased by the analyzer,
// whatever the C locale.
TEST(SearchTextTest, CapitalsBeyondAsciiFindWhatLowercaseFinds) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/a.pdf"}, "\xC4\x81 total");                                     // ā
  IndexPaths(catalogue, {"/f/greek.pdf"}, "\xCE\xB1\xCE\xB2\xCE\xB3 note");                  // αβγ
  IndexPaths(catalogue, {"/f/ru.pdf"}, "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5");  // данные
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"[\xC4\x80 TO \xC4\x80]", "[\xC4\x81 TO \xC4\x81]"},  // [Ā TO Ā]
      {"[\xCE\x91\xCE\x92\xCE\x93 TO \xCE\x91\xCE\x92\xCE\x93]",
       "[\xCE\xB1\xCE\xB2\xCE\xB3 TO \xCE\xB1\xCE\xB2\xCE\xB3]"},
      {"{\xCE\x91 TO \xCE\x92}", "{\xCE\xB1 TO \xCE\xB2}"},  // {Α TO Β}
      {"\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95~0.8", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5~0.8"},
      {"\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x99~",
       "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB9~"},                                       // ДАННЫЙ~
      {"\xD0\x94\xD0\x90\xD0\x9D*", "\xD0\xB4\xD0\xB0\xD0\xBD*"},                                  // ДАН*
      {"\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D?\xD0\x95", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD?\xD0\xB5"},  // ДАНН?Е
  };
  const std::vector<std::vector<std::string>> expected = {
      {"/f/a.pdf"}, {"/f/greek.pdf"}, {"/f/greek.pdf"}, {"/f/ru.pdf"}, {"/f/ru.pdf"}, {"/f/ru.pdf"}, {"/f/ru.pdf"}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [capitals, lowercase] = pairs[i];
    EXPECT_EQ(SearchPaths(lowercase, catalogue), expected[i]) << lowercase;
    EXPECT_EQ(SearchPaths(capitals, catalogue), expected[i]) << capitals;
  }
}

// Searches of every kind give back all they took: many rounds hold no more than a few.
TEST(SearchTextTest, SearchesLeaveNothingBehind) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/1.pdf"}, "page 1 of 2, chairs at 17.00 alpha");
  LSearcher searcher;
  const auto search = [&](const char* query) { searcher.ReleaseResult(searcher.Search(query, catalogue.c_str())); };
  for (const char* query : {"-alpha", "NOT chairs", "alpha OR (-beta)", "+alpha -(-beta)", "pagx~ chairs", "alpah~",
                            "chair* OR c?airs", "\"page 1 of 2\"", "+pag* -chairs", "(c* OR a*)^2"}) {
    for (int i = 0; i < 20; ++i) search(query);
    const size_t before = HeapInUse();
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) search(query);
    const size_t after = HeapInUse();
    EXPECT_LT(after, before + kRounds * 8 + kAllocatorAllowance) << query << ": " << (after - before) << " bytes kept";
  }
}

// A group the engine never needs to read, beside a required part that matches nothing or
// behind one in a conjunction, keeps nothing either, at any depth and with phrases,
// prefixes, wildcards, similar words and ranges; the hits and their order stay.
TEST(SearchTextTest, GroupsLeftUnreadKeepNothing) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/1.pdf"}, "invoice note alpha page 1 of 2");
  IndexPaths(catalogue, {"/f/2.pdf"}, "credit note notes beta");
  IndexPaths(catalogue, {"/f/3.pdf"}, "invoice invoice gamma");
  LSearcher searcher;
  const auto search = [&](const std::string& query) {
    LSearcher::Result* result = searcher.Search(query.c_str(), catalogue.c_str());
    std::vector<std::string> paths;
    for (int i = 0; i < result->count; ++i) paths.emplace_back(result->paths[i]);
    if (result->message) paths.emplace_back(result->message);
    searcher.ReleaseResult(result);
    return paths;  // in hit order
  };
  const std::vector<std::string> none;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // A required word, group, phrase, prefix, wildcard, similar word or range matching nothing.
      {"+zzz (invoice note)", none},
      {"+zzz (invoice note)^2 -beta", none},
      {"+(zzz yyy) (invoice note)", none},
      {"+\"note zzz\" (invoice note)", none},
      {"+\"alpha invoice\" (invoice note)", none},
      {"+zz* (invoice note)", none},
      {"+z?z (inv* no?e)", none},
      {"+zzzzzz~0.9 (invoice note)", none},
      {"+[zza TO zzb] (invoice note)", none},
      {"+[19000101 TO 19100101] (invoice note)", none},  // bounds read as dates before 1970
      {"+{zzzzzz TO zzzzzz} (invoice note)", none},
      // The engine's own group of similar words beside it.
      {"+zzz note~", none},
      {"+zzz (invoice~ credit~)", none},
      // Conjunctions, where the group comes after the part that matches nothing or before it.
      {"+zzz +(invoice note)", none},
      {"+(invoice note) +zzz", none},
      {"+inv* +(zzz (note credit))", {"/f/1.pdf"}},
      // Nested groups.
      {"+path:zzz (invoice (note credit))", none},
      {"alpha (+zzz (invoice note))", {"/f/1.pdf"}},
      {"(+zzz (invoice (+note credit))) gamma", {"/f/3.pdf"}},
      {"+invoice (zzz (note beta))", {"/f/1.pdf", "/f/3.pdf"}},
      // Prohibited groups and prohibited-only clauses; a phrase with a missing word beside a group.
      {"+zzz -(invoice note)", none},
      {"+note -(gamma (alpha zzz))", {"/f/2.pdf"}},
      {"alpha (-beta)", {"/f/1.pdf"}},
      {"\"invoice zzz\" (invoice note)", {"/f/1.pdf", "/f/3.pdf", "/f/2.pdf"}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(search(query), expected) << query;
  // Rounds of searches run in a thread of their own, whose cache of freed blocks the heap
  // takes back at its end.
  const auto searchRounds = [&](const std::string& query, int rounds) {
    std::thread([&] {
      for (int i = 0; i < rounds; ++i) search(query);
    }).join();
  };
  for (const auto& [query, expected] : cases) searchRounds(query, 20);
  for (const auto& [query, expected] : cases) {
    const size_t before = HeapInUse();
    // A group kept costs more than a hundred bytes a search: 25 rounds show it many times over.
    constexpr int kRounds = 25;
    searchRounds(query, kRounds);
    const size_t after = HeapInUse();
    EXPECT_LT(after, before + kRounds * 8 + kAllocatorAllowance) << query << ": " << (after - before) << " bytes kept";
  }
}

// Checks of a damaged catalogue (its segment files overwritten) fail and keep nothing: the
// engine keeps part of a segment reader on every failed opening, so the library opens such
// a catalogue no more until one of its files changes. Once a writer made it anew, it is
// read again.
TEST(SearchTextTest, ChecksOfADamagedCatalogueKeepNothing) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/a/1.pdf"});
  for (const auto& entry : std::filesystem::directory_iterator(catalogue))
    if (entry.path().filename().string().rfind("segments", 0) != 0) WriteFile(entry.path().string(), "garbage");
  LSearcher searcher;
  const auto check = [&](int which) {
    int modified = 0;
    switch (which % 5) {
      case 0: {
        LSearcher::Result* result = searcher.Search("path:a", catalogue.c_str());
        EXPECT_EQ(result->count, LSearcher::kSearchFailed);
        searcher.ReleaseResult(result);
        break;
      }
      case 1: EXPECT_EQ(searcher.Count(catalogue.c_str()), 0); break;
      case 2: EXPECT_EQ(searcher.Count(catalogue.c_str(), "/a"), -1); break;
      case 3: EXPECT_EQ(searcher.FileExists("/a/1.pdf", catalogue.c_str(), &modified), 0); break;
      default: EXPECT_EQ(searcher.HasDocumentsUnder(catalogue.c_str(), "/a"), -1);
    }
  };
  // In threads of their own, whose caches of freed blocks the heap takes back at their end.
  const auto checks = [&](int count) {
    std::thread([&] {
      for (int i = 0; i < count; ++i) check(i);
    }).join();
  };
  checks(10);
  const size_t before = HeapInUse();
  constexpr int kChecks = 1000;
  checks(kChecks);
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + kAllocatorAllowance) << (after - before) << " bytes kept";
  std::filesystem::remove_all(catalogue);
  IndexPaths(catalogue, {"/b/1.pdf"});
  EXPECT_EQ(searcher.Count(catalogue.c_str()), 1);
  EXPECT_EQ(SearchPaths("path:b", catalogue), std::vector<std::string>{"/b/1.pdf"});
}

// Texts the parser refuses (unbalanced groups, a field or boost without its term, bad
// escapes, a leading wildcard, a similarity of 1 or more) fail and keep nothing: 1,000 of
// them hold no more than a few bytes (what the engine's parser kept of one was some 50 bytes).
TEST(SearchTextTest, RefusedQueriesKeepNothing) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/1.pdf"}, "page 1 of 2 alpha");
  const std::vector<std::string> refused = {
      "page (of", "page (of 2", "alpha)",    "a:(b c",   "x a:(b",   "(alpha)^",  "(alpha)^x", "alpha^",
      "\"page 1", "a:",         "alpha AND", "ab\\u12",  "ab\\u12*", "ab\\uzzzz", "alpha~1",   "alpha~2",
      "*alpha",   "a:?lpha",    "f:(a *b)",  "a:b c:(d", ":",        "a [b TO",   "a {b TO c", "\\",
  };
  LSearcher searcher;
  const auto search = [&](const std::string& query) {
    LSearcher::Result* result = searcher.Search(query.c_str(), catalogue.c_str());
    const bool failed = result->count == LSearcher::kSearchFailed && result->message;
    searcher.ReleaseResult(result);
    return failed;
  };
  for (const std::string& query : refused) EXPECT_TRUE(search(query)) << query;
  for (const std::string& query : refused) search(query);
  const size_t before = HeapInUse();
  constexpr int kSearches = 1000;
  for (int i = 0; i < kSearches; ++i) search(refused[i % refused.size()]);
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + 4096 + kAllocatorAllowance) << (after - before) << " bytes kept";
  // The same syntax, whole, still works.
  for (const char* query : {"page (of)", "(alpha)^2", "a:b OR alpha", "alpha~0.5", "alpha^2", "\"page 1\""})
    EXPECT_EQ(SearchPaths(query, catalogue), std::vector<std::string>{"/f/1.pdf"}) << query;
}

}  // namespace
