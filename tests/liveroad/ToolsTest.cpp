// The index tool, the PDF tool and the catalogue snapshot, on real catalogues and real PDFs.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/ErrorLog.h"
#include "liveroad/LiveRoadSupport.h"
#include "service/liveroad/CatalogueSnapshot.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/Tool_Indexer.h"
#include "service/liveroad/Tool_QuickPDFLib.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace fs = std::filesystem;
using namespace liveroad_test;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text the PDF tool gives for a file, by the service's sequence.
std::string PdfText(CTool_QuickPDFLib& tool, const std::string& path) {
  CString text;
  EXPECT_EQ(CTool_Indexer::ReadPdfText(path.c_str(), &tool, text), CTool_QuickPDFLib::Reading::Read) << path;
  return text.str();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(IndexToolTest, IsDocument) {
  struct Case {
    const char* path;
    int expected;
  } cases[] = {{"/A/x.pdf", 1},       {"/A/x.XML", 1},       {"/A/x.Pdf", 1}, {"/A/x.txt", 0},       {"/A/x", 0},
               {"/A/inv.PX$.xml", 0}, {"/A/inv.px$.PDF", 0}, {"/A.pdf/x", 0}, {"/A/inv.PX$x.xml", 1}};
  for (const auto& c : cases) EXPECT_EQ(SharedIndexTool().IsDocument(c.path), c.expected) << c.path;
}

TEST(PdfToolTest, JoinsPagesWithCrLfOnceTheTextBegan) {
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady()) << "the PDF library was not found beside the test program";
  TempDir dir;
  WritePdf(dir.path() / "three.pdf", {"Alpha", "", "Gamma"});
  WritePdf(dir.path() / "late.pdf", {"", "Beta"});
  std::string three = PdfText(tool, (dir.path() / "three.pdf").string());
  size_t first = three.find("\r\n");
  ASSERT_NE(first, std::string::npos) << three;
  EXPECT_EQ(Trimmed(three.substr(0, first)), "Alpha");
  EXPECT_EQ(three.compare(first, 4, "\r\n\r\n"), 0) << three;
  EXPECT_EQ(Trimmed(three.substr(first + 4)), "Gamma");
  EXPECT_EQ(Trimmed(PdfText(tool, (dir.path() / "late.pdf").string())), "Beta");
}

TEST(PdfToolTest, AFileItCannotOpenIsRecordedAndGivesNoText) {
  TempDir dir;
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady());
  WriteFile(dir.path() / "broken.pdf", "not a pdf at all");
  EXPECT_EQ(tool.DAOpenFile((dir.path() / "broken.pdf").c_str(), ""), 0);
  EXPECT_EQ(tool.DACloseFile(-1), 1);  // the failed open left the library's handle 0, not -1
  EXPECT_EQ(tool.DACloseFile(-1), 0);
  std::string log = ReadAll(dir.path() / "VeltranelogError.txt");
  EXPECT_NE(log.find("121"), std::string::npos) << log;
  EXPECT_NE(log.find("File or directory : " + (dir.path() / "broken.pdf").string()), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid file structure"), std::string::npos) << log;  // and why
  PXEXCEPTION::detail::ResetErrorLogState();
}

// Each unreadable document of a directory gets a record of its own, naming it.
TEST(PdfToolTest, EveryUnreadablePdfOfADirectoryHasItsOwnRecord) {
  TempDir dir;
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady());
  testsupport::PdfOptions locked;
  locked.passwordProtected = true;
  const std::vector<std::string> names = {"locked-1.pdf", "locked-2.pdf", "locked-3.pdf", "locked-4.pdf"};
  for (const std::string& name : names) {
    ASSERT_TRUE(testsupport::WritePdf((dir.path() / name).string(), {"secret"}, locked));
    EXPECT_EQ(tool.DAOpenFile((dir.path() / name).c_str(), ""), 0) << name;
    tool.DACloseFile(-1);
  }
  const std::string log = ReadAll(dir.path() / "VeltranelogError.txt");
  for (const std::string& name : names)
    EXPECT_NE(log.find("File or directory : " + (dir.path() / name).string() + "\r\n"), std::string::npos) << log;
  PXEXCEPTION::detail::ResetErrorLogState();
}

// The reader process crashing or hanging (spinning on the processor) on a document costs
// that document only: one record naming it, and the next documents are read by a new reader.
TEST(PdfToolTest, AReaderThatCrashesOrHangsCostsOneDocument) {
  TempDir dir;
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  testsupport::ScopedEnv env("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  // Two seconds of the reader's processor time: a good document and a new reader's start
  // take a small part of it, however loaded the machine (the clock's bound is minutes).
  env.Set("VELTRANE_PDF_TIME_LIMIT", "2");
  CTool_QuickPDFLib tool;  // its reader starts with the switch set
  ASSERT_TRUE(tool.IsReady());
  struct Case {
    const char* name;
    const char* text;   // expected, empty when the document is lost
    const char* cause;  // in its record
  } cases[] = {
      {"before.pdf", "first invoice", nullptr},   {"reader-abort.pdf", "", "ended abnormally"},
      {"between.pdf", "second invoice", nullptr}, {"reader-spin.pdf", "", "not read within the time limit"},
      {"after.pdf", "third invoice", nullptr},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.path() / c.name;
    WritePdf(file, {*c.text ? c.text : "never read"});
    EXPECT_EQ(Trimmed(PdfText(tool, file.string())), c.text) << c.name;
  }
  const std::string log = ReadAll(dir.path() / "VeltranelogError.txt");
  for (const Case& c : cases) {
    const std::string field = "File or directory : " + (dir.path() / c.name).string() + "\r\n";
    const size_t at = log.find(field);
    if (!c.cause) {
      EXPECT_EQ(at, std::string::npos) << log;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << log;
    const size_t lineStart = log.rfind('\n', at);
    EXPECT_NE(log.substr(lineStart, at - lineStart).find(c.cause), std::string::npos) << log;
    EXPECT_EQ(log.find(field, at + 1), std::string::npos) << "one record for " << c.name;
  }
  env.Restore();
  PXEXCEPTION::detail::ResetErrorLogState();
}

// Each limit is recorded only when it is what ended the reading, and says where: text that
// runs out before the page limit names the text limit alone.
TEST(PdfToolTest, ADocumentCostsNoMoreThanItsLimitsAndTheRecordSaysWhichOneEndedIt) {
  const std::string line(50, 'x');
  std::string fullPage;
  for (int i = 0; i < 22; ++i) fullPage += line + "\n";
  struct Case {
    const char* name;
    std::string pageText;
    bool textCut;
    const char* record;  // the one limit record expected
  } cases[] = {
      {"text", fullPage, true, "text cut at page "},
      {"pages", "short page", false, "only the first 1000 of 1001 pages read"},
  };
  // The limits under test are the page and text limits: time enough for them to end the
  // reading, also on a loaded, sanitized build.
  testsupport::ScopedEnv limit("VELTRANE_PDF_TIME_LIMIT", "600");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UseErrorLog(dir.path() / "VeltranelogError.txt");
    CTool_QuickPDFLib tool;
    ASSERT_TRUE(tool.IsReady());
    std::vector<std::string> pages(PDF_MAX_PAGES + 1, c.pageText);
    pages[0] = "Opening words\n" + c.pageText;
    WritePdf(dir.path() / "long.pdf", pages);
    const std::string text = PdfText(tool, (dir.path() / "long.pdf").string());
    EXPECT_LE(text.size(), static_cast<size_t>(PDF_MAX_TEXT_BYTES));
    if (c.textCut) {
      EXPECT_GT(text.size(), static_cast<size_t>(PDF_MAX_TEXT_BYTES) * 9 / 10);
    }
    EXPECT_EQ(text.rfind("Opening words", 0), 0u);
    const std::string log = ReadAll(dir.path() / "VeltranelogError.txt");
    EXPECT_NE(log.find(c.record), std::string::npos) << log;
    EXPECT_EQ(log.find(c.textCut ? "PDF_MAX_PAGES" : "PDF_MAX_TEXT_BYTES"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error when saving image"), std::string::npos) << log;  // the limits say what they are
    PXEXCEPTION::detail::ResetErrorLogState();
  }
  limit.Restore();
}

// A document whose time runs out while its first pages are read keeps the pages read by then.
TEST(PdfToolTest, ADocumentOutOfTimeKeepsThePagesReadWithinIt) {
  TempDir dir;
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  testsupport::ScopedEnv env("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady());
  // The reader is started by an earlier document, so that the limit is spent on this one's
  // pages only, also on a loaded machine.
  WritePdf(dir.path() / "earlier.pdf", {"Earlier"});
  EXPECT_EQ(Trimmed(PdfText(tool, (dir.path() / "earlier.pdf").string())), "Earlier");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "2");
  const fs::path file = dir.path() / "inv-reader-slow-second.pdf";
  WritePdf(file, {"Quokka first page", "never read", "nor this"});
  const std::string text = PdfText(tool, file.string());
  EXPECT_EQ(text.rfind("Quokka first page", 0), 0u) << text;
  EXPECT_EQ(text.find("never"), std::string::npos) << text;
  const std::string log = ReadAll(dir.path() / "VeltranelogError.txt");
  EXPECT_NE(log.find("at page 2: The document was not read within the time limit"), std::string::npos) << log;
  env.Restore();
  PXEXCEPTION::detail::ResetErrorLogState();
}

// The reader process this process started (a child of that name), 0 without one.
pid_t ReaderOfThisProcess() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat) || stat.find("(pdftextkit-read") == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid() &&
        state != 'Z')
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

// A document's time is the reader's own processor time: a PDF that costs the reader half a
// second of it (the reader's test switch) keeps all its text under a one-second limit while
// four other processes share the reader's one processor with it, so that the clock runs
// several times faster than its reading.
TEST(PdfToolTest, APdfReadWhileOtherProcessesKeepTheReadersProcessorBusyKeepsAllItsText) {
  TempDir dir;
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  testsupport::ScopedEnv env("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady());
  WritePdf(dir.path() / "earlier.pdf", {"Earlier"});
  EXPECT_EQ(Trimmed(PdfText(tool, (dir.path() / "earlier.pdf").string())), "Earlier");
  const pid_t reader = ReaderOfThisProcess();
  ASSERT_GT(reader, 0);
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(reader, sizeof one, &one), 0);
  std::vector<std::unique_ptr<testsupport::ChildProcess>> hogs;
  for (int n = 0; n < 4; ++n)
    hogs.push_back(std::make_unique<testsupport::ChildProcess>([&one] {
      ::sched_setaffinity(0, sizeof one, &one);
      for (volatile unsigned long spins = 0;; spins = spins + 1) {
      }
    }));
  env.Set("VELTRANE_PDF_TIME_LIMIT", "1");
  const fs::path busy = dir.path() / "inv-reader-busy.pdf";
  WritePdf(busy, {"Busy numbat invoice"});
  EXPECT_EQ(Trimmed(PdfText(tool, busy.string())), "Busy numbat invoice");
  hogs.clear();
  env.Restore();
  EXPECT_EQ(ReadAll(dir.path() / "VeltranelogError.txt").find(busy.string()), std::string::npos);
  PXEXCEPTION::detail::ResetErrorLogState();
}

// A reader that gets no processor time at all (stopped by another process) is ended at the
// clock's bound; its document is no fault of its own: no record, and it is read again
// later, whole.
TEST(PdfToolTest, ADocumentWhoseReaderIsHeldUpIsReadAgainLater) {
  TempDir dir;
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady());
  WritePdf(dir.path() / "earlier.pdf", {"Earlier"});
  EXPECT_EQ(Trimmed(PdfText(tool, (dir.path() / "earlier.pdf").string())), "Earlier");
  const pid_t reader = ReaderOfThisProcess();
  ASSERT_GT(reader, 0);
  ASSERT_EQ(::kill(reader, SIGSTOP), 0);  // it spends nothing from now on, whatever the clock
  const fs::path file = dir.path() / "held.pdf";
  WritePdf(file, {"Held wombat invoice"});
  testsupport::ScopedEnv env("VELTRANE_PDF_WALL_LIMIT", "1");
  CString text;
  EXPECT_EQ(CTool_Indexer::ReadPdfText(file.c_str(), &tool, text), CTool_QuickPDFLib::Reading::Slow);
  env.Restore();
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(Trimmed(PdfText(tool, file.string())), "Held wombat invoice");
  EXPECT_EQ(ReadAll(dir.path() / "VeltranelogError.txt").find(file.string()), std::string::npos);
  PXEXCEPTION::detail::ResetErrorLogState();
}

TEST(PdfToolTest, SequencesOfSeveralThreadsDoNotMix) {
  CTool_QuickPDFLib tool;
  ASSERT_TRUE(tool.IsReady());
  TempDir dir;
  const int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) WritePdf(dir.path() / (std::to_string(i) + ".pdf"), {"Page" + std::to_string(i)});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 25; ++round) {
        std::string text = PdfText(tool, (dir.path() / (std::to_string(i) + ".pdf")).string());
        if (Trimmed(text) != "Page" + std::to_string(i)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

class IndexToolCatalogueTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string catalogue = (dir.path() / "Catalogue_IS" / "REF").string();
  CTool_QuickPDFLib pdf;
  // The folder start makes the catalogues' directory; the writer makes the catalogue's own.
  void SetUp() override { fs::create_directories(dir.path() / "Catalogue_IS"); }
};

TEST_F(IndexToolCatalogueTest, IndexesAPdfWithItsTextAndAnUnreadableOneWithout) {
  WritePdf(dir.path() / "inv.pdf", {"Zanzibar invoice"});
  WriteFile(dir.path() / "empty.pdf", "");
  CTool_Indexer& tool = SharedIndexTool();
  // A PDF the reader cannot read now is left to the catalogue's flush thread (0), which the
  // folder start wakes once it has released the writer, as done here.
  tool.IndexDocument((dir.path() / "inv.pdf").c_str(), catalogue.c_str(), &pdf);
  tool.IndexDocument((dir.path() / "empty.pdf").c_str(), catalogue.c_str(), &pdf);
  EXPECT_EQ(tool.IndexDocument((dir.path() / "notes.txt").c_str(), catalogue.c_str(), &pdf), 1);
  tool.ReleaseWriter();
  IndexWriterRegistry::Instance().ProcessQueuedEvents(catalogue.c_str(), TRUE, TRUE);
  EXPECT_TRUE(testsupport::WaitFor([&] { return DocumentCount(catalogue) == 2; }));
  EXPECT_EQ(SearchPaths("zanzibar", catalogue), std::vector<std::string>{(dir.path() / "inv.pdf").string()});
  EXPECT_TRUE(Catalogued((dir.path() / "empty.pdf").string(), catalogue));
  EXPECT_FALSE(Catalogued((dir.path() / "notes.txt").string(), catalogue));
}

TEST_F(IndexToolCatalogueTest, DeletesDocumentsButNeverOtherFiles) {
  CTool_Indexer& tool = SharedIndexTool();
  // A catalogued document, and a catalogued path that is no document: DeleteDocument
  // leaves the second alone.
  const std::string document = (dir.path() / "x.pdf").string();
  const std::string txt = (dir.path() / "x.txt").string();
  LIndexer indexer;
  void* writer = indexer.GetWriter(const_cast<char*>(catalogue.c_str()));
  for (const std::string& path : {document, txt})
    indexer.IndexFromContent(writer, const_cast<char*>(path.c_str()), const_cast<char*>("text"));
  indexer.ReleaseWriter(writer);
  ASSERT_EQ(DocumentCount(catalogue), 2);
  tool.DeleteDocument(txt.c_str(), catalogue.c_str());
  EXPECT_EQ(DocumentCount(catalogue), 2);
  tool.DeleteDocument(document.c_str(), catalogue.c_str());
  EXPECT_EQ(DocumentCount(catalogue), 1);
  EXPECT_FALSE(Catalogued(document, catalogue));
}

TEST_F(IndexToolCatalogueTest, CommitWithoutAWriterOpensNothing) {
  CTool_Indexer& tool = SharedIndexTool();
  tool.CommitWriter(catalogue.c_str());
  EXPECT_FALSE(fs::exists(catalogue));
  tool.GetWriter(catalogue.c_str());
  tool.CommitWriter(catalogue.c_str());
  tool.ReleaseWriter();
  EXPECT_TRUE(fs::exists(catalogue));
}

TEST_F(IndexToolCatalogueTest, SnapshotHoldsTheDirectorysPathsButNotOriginals) {
  fs::path arch = dir.path() / "Arch";
  std::vector<std::string> files = {(arch / "a.pdf").string(), (arch / "Sub" / "b.xml").string(),
                                    (arch / "ORIGINALS" / "c.pdf").string()};
  LIndexer indexer;
  void* writer = indexer.GetWriter(const_cast<char*>(catalogue.c_str()));
  for (const auto& f : files) {
    WriteFile(f, "x");
    indexer.IndexFromContent(writer, const_cast<char*>(f.c_str()), const_cast<char*>("text"));
  }
  indexer.ReleaseWriter(writer);

  CCatalogueSnapshot snapshot;
  snapshot.Fill((arch.string() + "/").c_str(), catalogue.c_str());
  EXPECT_EQ(snapshot.GetCount(), 3);
  EXPECT_EQ(snapshot.GetSize(), 2);
  int changed = -1;
  EXPECT_TRUE(snapshot.IsIndexed(files[0].c_str(), &changed));
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(snapshot.IsIndexed(files[2].c_str(), &changed));
  EXPECT_FALSE(snapshot.IsIndexed((arch / "A.pdf").c_str(), &changed));  // letter case counts
  // Asked with the time a walk has just read: the same answers.
  struct stat written {};
  ASSERT_EQ(stat(files[0].c_str(), &written), 0);
  EXPECT_TRUE(snapshot.IsIndexed(files[0], written.st_mtime, &changed));
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(snapshot.IsIndexed(files[2], written.st_mtime, &changed));
  // Rewritten later: found, and changed.
  struct utimbuf later {};
  later.actime = later.modtime = time(nullptr) + 3600;
  utime(files[0].c_str(), &later);
  EXPECT_TRUE(snapshot.IsIndexed(files[0].c_str(), &changed));
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(snapshot.IsIndexed(files[0], later.modtime, &changed));
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(snapshot.IsIndexed(files[0], written.st_mtime, &changed));
  EXPECT_EQ(changed, 0);

  // Quotes and backslashes are file-name characters here, not query syntax.
  fs::path odd = dir.path() / "Say \"hi\" \\ there";
  const std::string oddFile = (odd / "q.pdf").string();
  WriteFile(oddFile, "x");
  writer = indexer.GetWriter(const_cast<char*>(catalogue.c_str()));
  indexer.IndexFromContent(writer, const_cast<char*>(oddFile.c_str()), const_cast<char*>("text"));
  indexer.ReleaseWriter(writer);
  CCatalogueSnapshot quoted;
  quoted.Fill((odd.string() + "/").c_str(), catalogue.c_str());
  EXPECT_EQ(quoted.GetCount(), 1);
  EXPECT_TRUE(quoted.IsIndexed(oddFile.c_str(), &changed));

  CCatalogueSnapshot originals;
  originals.Fill((arch.string() + "/originals/").c_str(), catalogue.c_str());
  EXPECT_EQ(originals.GetCount(), 0);
  EXPECT_FALSE(originals.IsIndexed(files[2].c_str(), &changed));
}

}  // namespace
