// The running service while its watched tree is treated roughly: a watched directory renamed
// just before a stop, a directory moved out of the tree, a link to a private file, new
// documents that a reader holds open, and a wall clock set back while changes settle.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServiceEndToEnd.h"
#include "platform/uniquefd.h"
#include "support/Sanitizers.h"
#include "support/ScopedEnv.h"
#include "support/Slowdown.h"

using namespace servicetest;

namespace {

class ServiceWatchEndToEndTest : public ServiceEndToEndTest {
 protected:
  // One folder whose archive holds Sales (with a 2024 sub-directory) and Purchases; started
  // and watched when this returns.
  void StartWatching() {
    archive_ = root_.path() / "data" / "Alpha";
    WriteInvoiceXml(archive_ / "Sales" / "2024" / "s1.xml", "S-1");
    WriteInvoiceXml(archive_ / "Sales" / "2024" / "s2.xml", "S-2");
    WriteInvoicePdf(archive_ / "Sales" / "2024" / "s3.pdf", "sales three");
    WriteInvoiceXml(archive_ / "Sales" / "s4.xml", "S-4");
    WriteInvoiceXml(archive_ / "Purchases" / "p1.xml", "P-1");
    InstallFolders({{"ALPHA", "Alpha Trading", archive_.string(), "", ""}});
    StartService();
    catalogue_ = (archive_ / "Catalogue_IS" / "ALPHA").string();
    ASSERT_TRUE(WaitForLog("starting monitoring for folder Alpha Trading")) << Log();
    ASSERT_EQ(CatalogueCount(catalogue_), 5);
  }
  bool Catalogued(const fs::path& path) {
    for (const auto& p : CataloguePaths(catalogue_, path.string()))
      if (p == path.string()) return true;
    return false;
  }
  // Written beside the tree and renamed in, so that the service never meets half a file.
  void Arrive(const fs::path& path, bool pdf, const std::string& text) {
    const fs::path staging = root_.path() / "staging" / path.filename();
    if (pdf)
      WriteInvoicePdf(staging, text);
    else
      WriteInvoiceXml(staging, text);
    fs::rename(staging, path);
  }

  fs::path archive_;
  std::string catalogue_;
};

// The wall clock of every program the test starts from now on, moved by writing an offset
// ("+0", "-1h") into a file that libfaketime reads at each call; the monotonic clock stays
// true. Inactive (and the test skipped) without libfaketime.
//
// libfaketime's processes share a semaphore and a block of shared memory named in
// FAKETIME_SHARED. Left to them, the first preloaded process of each command makes a pair
// and removes it at its exit, though the service it started runs on; a shell that execs its
// command never removes its pair, so every run left some behind, and a later process whose
// number matched a leftover could not start ("sem_open failed and recreation attempts
// failed"). Here the faketime wrapper makes one pair for the whole test, shared by every
// program the test starts, and removes it once its shell ends, when this object lets go of
// the shell's input (or the test's process ends).
class WallClockOffset {
 public:
  explicit WallClockOffset(const fs::path& file) : file_(file) {
    installed_ = fs::exists(kLibrary) && fs::exists(kWrapper);
    if (!installed_) return;
    const std::string shared = StartSharedState();
    if (shared.empty()) return;
    Set("+0");
    Keep("FAKETIME_SHARED", shared);
    Keep("LD_PRELOAD", kLibrary);
    Keep("FAKETIME_TIMESTAMP_FILE", file_.string());
    Keep("FAKETIME_NO_CACHE", "1");
    Keep("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    active_ = true;
  }
  ~WallClockOffset() {
    env_.Restore();
    holdShell_ = UniqueFd();
    if (wrapper_ > 0) ::waitpid(wrapper_, nullptr, 0);
  }
  WallClockOffset(const WallClockOffset&) = delete;
  WallClockOffset& operator=(const WallClockOffset&) = delete;

  bool Installed() const { return installed_; }
  bool Active() const { return active_; }
  void Set(const std::string& offset) { WriteFile(file_, offset + "\n"); }

 private:
  static constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  static constexpr const char* kWrapper = "/usr/bin/faketime";

  // The wrapper's shell prints the pair's names and waits for the end of its input, whose
  // other end only this process holds. Empty when the wrapper made no pair.
  std::string StartSharedState() {
    int names[2], hold[2];
    if (::pipe2(names, O_CLOEXEC) != 0) return "";
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(names[0]);
      ::close(names[1]);
      return "";
    }
    const char* argv[] = {
        "faketime", "--exclude-monotonic", "-f", "+0", "/bin/sh", "-c", "echo \"$FAKETIME_SHARED\"; read -r _",
        nullptr};
    wrapper_ = ::fork();
    if (wrapper_ == 0) {
      ::dup2(hold[0], 0);
      ::dup2(names[1], 1);
      ::execv(kWrapper, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(names[1]);
    ::close(hold[0]);
    holdShell_ = UniqueFd(hold[1]);
    std::string line;
    char c = 0;
    while (wrapper_ > 0 && ::read(names[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(names[0]);
    return line.rfind("/faketime_sem_", 0) == 0 ? line : "";
  }
  void Keep(const std::string& name, const std::string& value) { env_.Set(name, value); }
  fs::path file_;
  bool installed_ = false, active_ = false;
  pid_t wrapper_ = -1;
  UniqueFd holdShell_;
  testsupport::ScopedEnv env_;
};

// A PDF waits 10 s to settle: the wall clock set back an hour meanwhile must not make it wait
// an hour.
TEST_F(ServiceWatchEndToEndTest, AWallClockSetBackHoldsNoChangeUp) {
  // libfaketime loaded ahead of AddressSanitizer's runtime may call dlsym, and so malloc,
  // while that runtime sets its allocator up: the program it is preloaded into (a vsc
  // command of the test, the service) then waits for ever on the allocator's own lock, now
  // and then and more often on a busy machine. The other builds run this test.
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << "libfaketime and AddressSanitizer deadlock at a start";
  WallClockOffset clock(root_.path() / "clock-offset");
  if (!clock.Installed()) GTEST_SKIP() << "libfaketime is not installed";
  ASSERT_TRUE(clock.Active()) << "the faketime wrapper made no shared clock state";
  StartWatching();
  const fs::path pdf = archive_ / "Sales" / "late.pdf", xml = archive_ / "Purchases" / "late.xml";
  Arrive(pdf, true, "settled after the step");
  Arrive(xml, false, "X-LATE");
  // Set back once the watch has queued both changes (it needs milliseconds; neither settles
  // within the second).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  clock.Set("-1h");
  EXPECT_TRUE(WaitFor([&] { return Catalogued(pdf) && Catalogued(xml); }, 90)) << Log();
  Stop();
}

TEST_F(ServiceWatchEndToEndTest, AWatchedDirectoryRenamedHoldsNoStopUp) {
  StartWatching();
  const fs::path renamed = archive_ / "Sales-old";
  fs::rename(archive_ / "Sales", renamed);
  // Its documents are no longer where the catalogue says (the path query also finds the
  // new name's, which holds the same words), and the new name is watched.
  const std::string old = (archive_ / "Sales").string() + "/";
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& path : CataloguePaths(catalogue_, old))
          if (path.rfind(old, 0) == 0) return false;
        return true;
      },
      60))
      << Log();
  EXPECT_TRUE(WaitFor([&] { return Catalogued(renamed / "s4.xml"); }, 40)) << Log();
  const auto start = std::chrono::steady_clock::now();
  Stop();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // A stop held up waits for its threads' time-outs (minutes); a slow build takes longer.
  EXPECT_LT(seconds, 30 * testsupport::kSlowdown) << Log();
  EXPECT_TRUE(Catalogued(archive_ / "Purchases" / "p1.xml"));
}

TEST_F(ServiceWatchEndToEndTest, TheCatalogueFollowsMovesOutLinksAndHeldFiles) {
  StartWatching();

  // New documents that a reader holds open are catalogued all the same.
  const fs::path heldXml = archive_ / "Sales" / "held.xml";
  const fs::path heldPdf = archive_ / "Sales" / "held.pdf";
  Arrive(heldXml, false, "H-1");
  Arrive(heldPdf, true, "held pair");
  {
    UniqueFd readerXml(::open(heldXml.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd readerPdf(::open(heldPdf.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readerXml && readerPdf);
    EXPECT_TRUE(WaitFor([&] { return Catalogued(heldXml) && Catalogued(heldPdf); }, 40)) << Log();
  }
  EXPECT_EQ(Log().find("is locked"), std::string::npos) << Log();

  // A link to a file of the service's user that nobody else may read is not followed.
  const fs::path secret = root_.path() / "private" / "secret.xml";
  WriteInvoiceXml(secret, "SECRET-7");
  ::chmod(secret.parent_path().c_str(), 0700);
  ::chmod(secret.c_str(), 0600);
  const fs::path link = archive_ / "Sales" / "secret.xml";
  fs::create_symlink(secret, link);
  const fs::path after = archive_ / "Sales" / "after-link.xml";
  Arrive(after, false, "A-1");
  ASSERT_TRUE(WaitFor([&] { return Catalogued(after); }, 40)) << Log();
  EXPECT_FALSE(Catalogued(link));

  // A directory moved out of the tree takes its documents out of the catalogue.
  const fs::path moved = archive_ / "Sales" / "2024";
  fs::create_directories(root_.path() / "elsewhere");
  fs::rename(moved, root_.path() / "elsewhere" / "2024");
  EXPECT_TRUE(WaitFor([&] { return CataloguePaths(catalogue_, moved.string() + "/").empty(); }, 40)) << Log();
  EXPECT_TRUE(Catalogued(archive_ / "Sales" / "s4.xml"));
  EXPECT_TRUE(Catalogued(archive_ / "Purchases" / "p1.xml"));
  EXPECT_EQ(CatalogueCount(catalogue_), 5);  // s4, p1, the held pair and the one after the link
}

// A first-level directory made while the folder is watched is watched as the folder start
// would: one made with its files, and one made empty and filled later. Originals stays out.
TEST_F(ServiceWatchEndToEndTest, NewFirstLevelDirectoriesOfTheArchiveAreWatched) {
  StartWatching();
  fs::create_directories(archive_ / "Inbox" / "2025");
  fs::create_directories(archive_ / "Empty");
  fs::create_directories(archive_ / "Originals");
  Arrive(archive_ / "Inbox" / "i1.xml", false, "I-1");
  Arrive(archive_ / "Inbox" / "2025" / "i2.pdf", true, "inbox two");
  Arrive(archive_ / "Originals" / "o1.xml", false, "O-1");
  EXPECT_TRUE(WaitFor(
      [&] { return Catalogued(archive_ / "Inbox" / "i1.xml") && Catalogued(archive_ / "Inbox" / "2025" / "i2.pdf"); },
      40))
      << Log();
  Arrive(archive_ / "Empty" / "e1.xml", false, "E-1");
  EXPECT_TRUE(WaitFor([&] { return Catalogued(archive_ / "Empty" / "e1.xml"); }, 40)) << Log();
  EXPECT_FALSE(Catalogued(archive_ / "Originals" / "o1.xml"));
  EXPECT_EQ(CatalogueCount(catalogue_), 8);
}

// Two folders whose references differ only in letter case are two folders, at the start and
// while watched.
TEST_F(ServiceWatchEndToEndTest, FoldersWhoseReferencesDifferInCaseKeepTheirDocumentsApart) {
  const fs::path lower = root_.path() / "data" / "acme";
  const fs::path upper = root_.path() / "data" / "ACME";
  for (int i = 0; i < 3; ++i)
    WriteInvoiceXml(lower / "Sales" / ("l" + std::to_string(i) + ".xml"), "L-" + std::to_string(i));
  for (int i = 0; i < 2; ++i)
    WriteInvoiceXml(upper / "Sales" / ("u" + std::to_string(i) + ".xml"), "U-" + std::to_string(i));
  InstallFolders({{"acme", "Acme Lower", lower.string(), "", ""}, {"ACME", "Acme Upper", upper.string(), "", ""}});
  StartService();
  const std::string lowerCatalogue = (lower / "Catalogue_IS" / "acme").string();
  const std::string upperCatalogue = (upper / "Catalogue_IS" / "ACME").string();
  ASSERT_TRUE(WaitForLog("starting monitoring for folder Acme Lower")) << Log();
  ASSERT_TRUE(WaitForLog("starting monitoring for folder Acme Upper")) << Log();
  EXPECT_TRUE(WaitFor([&] { return CatalogueCount(lowerCatalogue) == 3 && CatalogueCount(upperCatalogue) == 2; }, 60))
      << CatalogueCount(lowerCatalogue) << " " << CatalogueCount(upperCatalogue) << Log();
  // One document into each at once, so that both catalogues are open for writing together.
  WriteInvoiceXml(root_.path() / "staging" / "l9.xml", "L-9");
  WriteInvoicePdf(root_.path() / "staging" / "u9.pdf", "upper live");
  fs::rename(root_.path() / "staging" / "l9.xml", lower / "Sales" / "l9.xml");
  fs::rename(root_.path() / "staging" / "u9.pdf", upper / "Sales" / "u9.pdf");
  auto holds = [](const std::string& catalogue, const fs::path& path) {
    for (const auto& p : CataloguePaths(catalogue, path.string()))
      if (p == path.string()) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        return holds(lowerCatalogue, lower / "Sales" / "l9.xml") && holds(upperCatalogue, upper / "Sales" / "u9.pdf");
      },
      40))
      << Log();
  EXPECT_EQ(CatalogueCount(lowerCatalogue), 4);
  EXPECT_EQ(CatalogueCount(upperCatalogue), 3);
  EXPECT_FALSE(holds(lowerCatalogue, upper / "Sales" / "u9.pdf"));
  EXPECT_FALSE(holds(upperCatalogue, lower / "Sales" / "l9.xml"));
}

}  // namespace
