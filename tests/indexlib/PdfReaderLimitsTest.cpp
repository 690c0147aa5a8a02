// The PDF library's reader processes kept within bounds: what the library holds of a
// reader's replies, how long an unused reader lives, and what a reader inherits.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CatalogueFixture.h"
#include "platform/pdf/pdflib.h"
#include "platform/pdf/readerprocess.h"
#include "platform/safefile.h"
#include "support/PdfWriter.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

using namespace indexlib_test;
namespace fs = std::filesystem;

namespace {

// A figure of /proc/self/status, in kB.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// The reader processes this process started and that still run.
int ReadersOfThisProcess() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(pdftextkit-read") == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid() &&
        state != 'Z')
      ++count;
  }
  return count;
}

using testsupport::ScopedEnv;

// A reader that floods its caller with unasked pages leaves the caller's memory within a
// document's text budget, and is ended for it.
TEST(PdfReaderLimitsTest, AFloodingReaderIsEndedAndCostsNoMoreThanADocument) {
  // The run-time edition, copied beside the flooding program under the reader's name.
  TempDir dir;
  fs::copy_file(BinDir() + "/" + PDFLIB_DLL_NAME, dir / PDFLIB_DLL_NAME);
  fs::copy_file(BinDir() + "/flooding-pdf-reader", dir / "pdftextkit-reader");
  void* library = ::dlopen((dir / PDFLIB_DLL_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto create = reinterpret_cast<int (*)()>(::dlsym(library, "DPLCreateLibrary"));
  auto open = reinterpret_cast<int (*)(int, const wchar_t*, const wchar_t*)>(::dlsym(library, "DPLDAOpenFile"));
  auto lastError = reinterpret_cast<int (*)(int)>(::dlsym(library, "DPLLastErrorCode"));
  auto release = reinterpret_cast<int (*)(int)>(::dlsym(library, "DPLReleaseLibrary"));
  ASSERT_TRUE(create && open && lastError && release);
  const std::string file = dir / "any.pdf";
  ASSERT_TRUE(testsupport::WritePdf(file, {"never read"}));
  const std::wstring wide(file.begin(), file.end());

  const ScopedEnv limit("VELTRANE_PDF_TIME_LIMIT", "60");
  const long before = StatusKb("VmRSS");
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
  const int instance = create();
  EXPECT_EQ(open(instance, wide.c_str(), L""), 0);
  EXPECT_EQ(lastError(instance), PDFLIB_READER_OVERSPOKE);
  const long grown = StatusKb("VmHWM") - before;
  // One page's text at most (4 MiB as wide characters) and the room to receive it.
  EXPECT_LT(grown, 32 * 1024) << "kB above the resident size before the document";
  release(instance);
  EXPECT_EQ(ReadersOfThisProcess(), 0);
}

// A reader left unused ends after the idle limit; the next document starts another. The
// test runs the idle sweep itself, at a time it chooses: an hour's idle limit keeps the
// reader alive however slowly the test runs, and the sweep is told the hour has passed.
TEST(PdfReaderLimitsTest, AnIdleReaderEndsAndTheNextDocumentStartsAnother) {
  const ScopedEnv idle("VELTRANE_PDF_READER_IDLE", "3600");
  TempDir dir;
  const std::string pdf = testsupport::BuildPdf({"Idle okapi"});
  const int instance = DPLCreateLibrary();
  for (int round = 0; round < 2; ++round) {
    const int buffer = DPLCreateBuffer(instance, static_cast<int>(pdf.size()));
    DPLAddToBuffer(instance, buffer, pdf.data(), static_cast<int>(pdf.size()));
    ASSERT_EQ(DPLLoadFromString(instance, buffer, ""), 1);
    DPLReleaseBuffer(instance, buffer);
    ASSERT_EQ(DPLSelectPage(instance, 1), 1);
    EXPECT_STREQ(DPLGetPageText(instance, 7), L"Idle okapi");
    DPLRemoveDocument(instance, DPLSelectedDocument(instance));
    EXPECT_EQ(ReadersOfThisProcess(), 1);
    pdfreader::EndReadersIdleSince(pdfreader::Clock::now() - std::chrono::milliseconds(1));
    EXPECT_EQ(ReadersOfThisProcess(), 0);
  }
  DPLReleaseLibrary(instance);
}

// A catalogue's lock is taken and let go by closing its descriptor (the kernel ends the lock
// with the last descriptor of its open file). Readers started meanwhile must never hold a
// copy of such a descriptor, or the lock outlives its release and the next writer is refused.
// Where a start does copy the descriptors, about a third of the starts meet the locker's
// release even on a loaded machine: forty starts all missing it is a chance below one in
// a million, and each start is a whole process started (under ThreadSanitizer, a fork).
TEST(PdfReaderLimitsTest, ReadersStartedWhileLocksComeAndGoHoldNoneOfThem) {
  TempDir dir;
  const std::string lockFile = dir / "catalogue.lock";
  const std::string pdf = testsupport::BuildPdf({"Lock okapi"});
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, taken{0};
  std::thread locker([&] {
    while (!done) {
      const safefile::FileLock lock = safefile::FileLock::TryLock(lockFile, safefile::FileLock::Exclusive);
      if (lock.locked())
        ++taken;
      else
        ++refused;
    }
  });
  for (int start = 0; start < 40; ++start) {
    const int instance = DPLCreateLibrary();  // a new reader for each
    const int buffer = DPLCreateBuffer(instance, static_cast<int>(pdf.size()));
    DPLAddToBuffer(instance, buffer, pdf.data(), static_cast<int>(pdf.size()));
    EXPECT_EQ(DPLLoadFromString(instance, buffer, ""), 1);
    DPLReleaseLibrary(instance);
  }
  done = true;
  locker.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(refused.load(), 0) << "lock attempts refused while readers started";
}

}  // namespace
