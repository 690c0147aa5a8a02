// The PDF library stand-in: the linkable edition's calls on PDFs held in memory, and the
// run-time edition loaded by name, as the service loads it, on PDF files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CatalogueFixture.h"
#include "platform/pdf/pdflib.h"
#include "support/PdfWriter.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

using namespace indexlib_test;

namespace {

// Loads the PDF's bytes into the instance as a document held in memory.
int LoadFromMemory(int instance, const std::string& pdf) {
  const int buffer = DPLCreateBuffer(instance, static_cast<int>(pdf.size()));
  EXPECT_NE(buffer, 0);
  EXPECT_EQ(DPLAddToBuffer(instance, buffer, pdf.data(), static_cast<int>(pdf.size())), 1);
  const int loaded = DPLLoadFromString(instance, buffer, "");
  // The document does not depend on the buffer once loaded.
  DPLReleaseBuffer(instance, buffer);
  return loaded;
}

TEST(PdfLibraryTest, PagesOfAPdfHeldInMemory) {
  const int instance = DPLCreateLibrary();
  ASSERT_GT(instance, 0);
  ASSERT_EQ(LoadFromMemory(instance, testsupport::BuildPdf({"First page", "Caf\xC3\xA9 (two)\nsecond line"})), 1);
  const int document = DPLSelectedDocument(instance);
  ASSERT_NE(document, 0);
  ASSERT_EQ(DPLPageCount(instance), 2);
  ASSERT_EQ(DPLSelectPage(instance, 1), 1);
  EXPECT_STREQ(DPLGetPageText(instance, 7), L"First page");
  ASSERT_EQ(DPLSelectPage(instance, 2), 1);
  EXPECT_STREQ(DPLGetPageText(instance, 7), L"Caf\u00e9 (two)\nsecond line");
  EXPECT_EQ(DPLSelectPage(instance, 0), 0);
  EXPECT_EQ(DPLSelectPage(instance, 3), 0);
  EXPECT_EQ(DPLRemoveDocument(instance, document), 1);
  EXPECT_EQ(DPLSelectedDocument(instance), 0);
  EXPECT_EQ(DPLPageCount(instance), 0);
  EXPECT_EQ(DPLReleaseLibrary(instance), 1);
  DPLLibraryShutDown();
}

TEST(PdfLibraryTest, BadPdfsFailWithTheLibrarysNumbers) {
  testsupport::PdfOptions locked;
  locked.passwordProtected = true;
  const std::string pdf = testsupport::BuildPdf({"x"});
  const std::vector<std::tuple<const char*, std::string, int>> cases = {
      {"not a PDF", "PDF Test", PDFLIB_DAMAGED},
      {"truncated", pdf.substr(0, 40), PDFLIB_DAMAGED},
      {"empty", "", PDFLIB_DAMAGED},
      {"password", testsupport::BuildPdf({"x"}, locked), PDFLIB_BAD_PASSWORD},
  };
  const int instance = DPLCreateLibrary();
  for (const auto& [name, bytes, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadFromMemory(instance, bytes), 0);
    EXPECT_EQ(DPLLastErrorCode(instance), error);
    EXPECT_EQ(DPLSelectedDocument(instance), 0);
  }
  EXPECT_EQ(DPLLoadFromString(instance, 999, ""), 0) << "unknown buffer";
  DPLReleaseLibrary(instance);
  EXPECT_EQ(DPLCreateBuffer(instance, 10), 0) << "released instance";
  EXPECT_EQ(DPLReleaseLibrary(instance), 0);
}

// The run-time edition as the service uses it: loaded by name, calls looked up by name.
class RunTimeEditionTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = BinDir() + "/" + PDFLIB_DLL_NAME;
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    if (library_) ::dlclose(library_);
  }
  template <typename F>
  F* Call(const char* name) {
    void* symbol = ::dlsym(library_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }
  void* library_ = nullptr;
};

TEST_F(RunTimeEditionTest, OpensFilesCountsAndExtractsPages) {
  TempDir dir;
  const std::string file = dir / "Fa\xC3\xA7tur\xFF 1.pdf";  // UTF-8 and a stray byte
  ASSERT_TRUE(testsupport::WritePdf(file, {"Invoice 1", "Total 42 EUR"}));
  const std::wstring widePath = [&] {
    std::wstring w;
    // The file name's bytes as the platform's wide form: UTF-8 decoded, the stray byte as U+DCFF.
    for (const wchar_t c : std::wstring(L"/Fa\u00e7tur\xDCFF 1.pdf")) w += c;
    std::wstring base;
    for (const char c : dir.str()) base += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return base + w;
  }();

  const int instance = Call<int()>("DPLCreateLibrary")();
  auto open = Call<int(int, const wchar_t*, const wchar_t*)>("DPLDAOpenFile");
  auto pages = Call<int(int, int)>("DPLDAGetPageCount");
  auto find = Call<int(int, int, int)>("DPLDAFindPage");
  auto extract = Call<const wchar_t*(int, int, int, int)>("DPLDAExtractPageText");
  auto close = Call<int(int, int)>("DPLDACloseFile");
  auto lastError = Call<int(int)>("DPLLastErrorCode");

  const int handle = open(instance, widePath.c_str(), L"");
  ASSERT_NE(handle, 0) << lastError(instance);
  EXPECT_EQ(pages(instance, handle), 2);
  const int page2 = find(instance, handle, 2);
  ASSERT_NE(page2, 0);
  EXPECT_STREQ(extract(instance, handle, page2, 7), L"Total 42 EUR");
  EXPECT_EQ(find(instance, handle, 3), 0);
  EXPECT_EQ(close(instance, handle), 1);

  EXPECT_EQ(open(instance, (widePath + L".missing").c_str(), L""), 0);
  EXPECT_EQ(lastError(instance), PDFLIB_CANNOT_OPEN);
  const std::string junk = dir / "junk.pdf";
  WriteFile(junk, "PDF Test");
  std::wstring wideJunk(junk.begin(), junk.end());
  EXPECT_EQ(open(instance, wideJunk.c_str(), L""), 0);
  EXPECT_EQ(lastError(instance), PDFLIB_DAMAGED);
  Call<int(int)>("DPLReleaseLibrary")(instance);
}

// Text comes in reading order: a column is read down before the next one, and a word that
// a line-end hyphen splits is whole again.
TEST_F(RunTimeEditionTest, PageTextInReadingOrderWithHyphenatedWordsJoined) {
  struct Case {
    const char* name;
    std::string page;
    bool twoColumns;
    std::vector<std::wstring> expected;  // in this order, each whole
    std::vector<std::wstring> absent;
  };
  const Case cases[] = {
      {"two columns",
       "Deliveries arrive\tPayment is due\nevery Monday\twithin thirty days\nat the docu-\tof the invoice\nments "
       "desk\tdate",
       true,
       {L"Deliveries arrive", L"every Monday", L"documents desk", L"Payment is due", L"within thirty days"},
       {L"docu-"}},
      {"line-end hyphen", "the lc-\ncodes of every acc-\nount", false, {L"lccodes", L"account"}, {L"lc-", L"acc-"}},
  };
  auto open = Call<int(int, const wchar_t*, const wchar_t*)>("DPLDAOpenFile");
  auto extract = Call<const wchar_t*(int, int, int, int)>("DPLDAExtractPageText");
  auto close = Call<int(int, int)>("DPLDACloseFile");
  const int instance = Call<int()>("DPLCreateLibrary")();
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "page.pdf";
    testsupport::PdfOptions options;
    options.twoColumns = c.twoColumns;
    ASSERT_TRUE(testsupport::WritePdf(file, {c.page}, options));
    const std::wstring wide(file.begin(), file.end());
    const int handle = open(instance, wide.c_str(), L"");
    ASSERT_NE(handle, 0);
    const std::wstring text = extract(instance, handle, 1, 7);
    close(instance, handle);
    size_t at = 0;
    for (const std::wstring& part : c.expected) {
      const size_t found = text.find(part, at);
      EXPECT_NE(found, std::wstring::npos) << std::string(part.begin(), part.end()) << " in order, in:\n"
                                           << std::string(text.begin(), text.end());
      if (found != std::wstring::npos) at = found + part.size();
    }
    for (const std::wstring& part : c.absent)
      EXPECT_EQ(text.find(part), std::wstring::npos) << std::string(part.begin(), part.end());
  }
  Call<int(int)>("DPLReleaseLibrary")(instance);
}

// The reader process of a caller, found among its children; 0 when it has none (left).
// With `hanging`, only one waiting in pause(), as the reader's test switch makes it hang.
pid_t ReaderOf(pid_t caller, bool hanging = false) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(pdftextkit-read") == std::string::npos) continue;
    const size_t close = line.rfind(')');
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == caller && state != 'Z') {
      std::ifstream wchan(entry.path() / "wchan");
      std::string waiting;
      std::getline(wchan, waiting);
      if (hanging && waiting.find("pause") == std::string::npos) continue;
      return static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    }
  }
  return 0;
}

// The reader takes none of its caller's descriptors along (a catalogue's lock among them
// would outlive a killed service), and ends when its caller is killed.
TEST_F(RunTimeEditionTest, TheReaderHoldsNothingOfItsCallerAndEndsWithIt) {
  TempDir dir;
  const std::string file = dir / "one.pdf";
  ASSERT_TRUE(testsupport::WritePdf(file, {"Invoice 1"}));
  const std::wstring wide(file.begin(), file.end());
  auto create = Call<int()>("DPLCreateLibrary");
  auto open = Call<int(int, const wchar_t*, const wchar_t*)>("DPLDAOpenFile");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);  // inheritable, as a descriptor opened without O_CLOEXEC is
  const pid_t caller = ::fork();
  ASSERT_NE(caller, -1);
  if (caller == 0) {
    const int instance = create();
    const char answer = open(instance, wide.c_str(), L"") != 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  pid_t reader = 0;
  EXPECT_TRUE(testsupport::WaitFor([&] { return (reader = ReaderOf(caller)) != 0; }));
  if (reader) {
    // Its standard descriptors on /dev/null, its socket, and the document it opened itself.
    std::set<std::string> targets;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(reader) + "/fd")) {
      const std::string target = std::filesystem::read_symlink(fd.path()).string();
      targets.insert(target.rfind("socket:", 0) == 0 ? "socket" : target);
    }
    EXPECT_EQ(targets, (std::set<std::string>{"/dev/null", "socket", std::filesystem::canonical(file).string()}));
  }
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  if (reader) {
    EXPECT_TRUE(testsupport::WaitFor([&] { return ::kill(reader, 0) != 0 || ReaderOf(caller) == 0; }));
  }
}

// A start-up scan meets whatever lies in a folder: a FIFO named like a PDF must fail at
// once instead of blocking on its writer that never comes.
TEST_F(RunTimeEditionTest, FifoNamedLikeAPdfFailsAtOnce) {
  TempDir dir;
  const std::string fifo = dir / "stuck.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring wide(fifo.begin(), fifo.end());
  const int instance = Call<int()>("DPLCreateLibrary")();
  auto open = Call<int(int, const wchar_t*, const wchar_t*)>("DPLDAOpenFile");
  auto lastError = Call<int(int)>("DPLLastErrorCode");
  // A hang would stop the suite: the opening runs in a child that gets a minute.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::alarm(60);
    const bool refused = open(instance, wide.c_str(), L"") == 0 && lastError(instance) == PDFLIB_CANNOT_OPEN;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "blocked on the FIFO (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Call<int(int)>("DPLReleaseLibrary")(instance);
}

// The service's stop: a cancel from another thread ends a document on which the reader
// hangs (its test switch) at once, not at the time limit, and the instance reads nothing
// more. No reader process is left.
TEST_F(RunTimeEditionTest, ACancelEndsAHangingDocumentAtOnceAndEveryLaterOne) {
  TempDir dir;
  const std::string hanging = dir / "a-reader-hang.pdf";
  const std::string good = dir / "good.pdf";
  ASSERT_TRUE(testsupport::WritePdf(hanging, {"Invoice 1"}));
  ASSERT_TRUE(testsupport::WritePdf(good, {"Invoice 2"}));
  auto open = Call<int(int, const wchar_t*, const wchar_t*)>("DPLDAOpenFile");
  auto lastError = Call<int(int)>("DPLLastErrorCode");
  auto cancel = Call<int(int)>("DPLCancelReading");
  testsupport::ScopedEnv faults("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  const int instance = Call<int()>("DPLCreateLibrary")();

  std::atomic<bool> hangs{false};
  std::thread canceller([&] {
    hangs = testsupport::WaitFor([] { return ReaderOf(::getpid(), true) != 0; });
    cancel(instance);
  });
  const std::wstring wideHanging(hanging.begin(), hanging.end());
  EXPECT_EQ(open(instance, wideHanging.c_str(), L""), 0);
  canceller.join();
  faults.Restore();
  EXPECT_TRUE(hangs);
  // The cancel ended it, not the default time limit.
  EXPECT_EQ(lastError(instance), PDFLIB_READER_CANCELLED);

  const std::wstring wideGood(good.begin(), good.end());
  EXPECT_EQ(open(instance, wideGood.c_str(), L""), 0);
  EXPECT_EQ(lastError(instance), PDFLIB_READER_CANCELLED);
  EXPECT_EQ(ReaderOf(::getpid(), true), 0);
  Call<int(int)>("DPLReleaseLibrary")(instance);
}

// The index library carries its own PDF library edition inside; it must not hand those
// calls (or anything else of its static parts) to the program that loads it, which looks
// the run-time edition's calls up by the same names.
TEST(PdfLibraryTest, IndexLibraryExportsItsClassesAndNoPdfCalls) {
  void* indexmill = ::dlopen((BinDir() + "/libIndexmill.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(indexmill, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(indexmill, "_ZN8LIndexerC1Ev"), nullptr);
  EXPECT_NE(::dlsym(indexmill, "_ZN9LSearcher6SearchEPKcS1_"), nullptr);
  for (const char* call : {"DPLCreateLibrary", "DPLLoadFromString", "DPLDAOpenFile"}) {
    void* symbol = ::dlsym(indexmill, call);
    Dl_info info{};
    // Found at all, it must come from elsewhere than the index library.
    if (symbol && ::dladdr(symbol, &info)) {
      EXPECT_EQ(std::string(info.dli_fname).find("libIndexmill"), std::string::npos) << call;
    }
  }
  ::dlclose(indexmill);
}

}  // namespace
