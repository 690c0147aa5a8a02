// The service program under the service manager, run hard: stopped in the middle of a
// walk, killed with changes queued, changed while stopped, its catalogue deleted while it
// runs, its catalogue's disk full; and folders holding symbolic links and FIFOs. After each,
// the catalogue must equal the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServiceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/Shell.h"
#include "support/SmallTmpfs.h"
#include "support/TestPaths.h"
#include "support/Wait.h"

using namespace servicetest;
using testsupport::Quote;
using testsupport::RunCommand;

namespace {

std::set<std::string> Set(const std::vector<std::string>& paths) { return {paths.begin(), paths.end()}; }

bool AnyProcessRuns(const fs::path& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program) return true;
  }
  return false;
}

class ServiceRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = testsupport::BinDir();
    ASSERT_TRUE(fs::exists(bin + "/Veltrane")) << bin;
    service_ = std::make_unique<InstalledService>(root_.path(), bin, testsupport::SourceDir());
  }
  void TearDown() override { service_.reset(); }

  // One folder "Alpha" (reference ALPHA) over the given archive, with the configuration.
  void InstallAlpha(const fs::path& archive, ConfigSpec config = {}) {
    std::string out;
    ASSERT_TRUE(service_->InstallFolders({{"ALPHA", "Alpha", archive.string(), "", ""}}, config, &out)) << out;
  }
  // Starts the service and waits for the end of Alpha's folder start.
  void StartAndWaitForAlpha() {
    ASSERT_TRUE(service_->Start());
    ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Alpha")) << service_->Log();
  }
  // Invoice PDFs f000.pdf ... in the directory, created one after the other.
  static std::set<std::string> MakePdfs(const fs::path& directory, const std::string& prefix, int count) {
    std::set<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const fs::path path = directory / (prefix + std::to_string(1000 + i).substr(1) + ".pdf");
      WriteInvoicePdf(path, "invoice " + path.stem().string());
      paths.insert(path.string());
    }
    return paths;
  }
  // Every document file under the archive, as the catalogue should hold them.
  static std::set<std::string> DocumentsOnDisk(const fs::path& archive) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(archive); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "Catalogue_IS") it.disable_recursion_pending();
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file() && !it->is_symlink() && (ext == ".pdf" || ext == ".xml"))
        paths.insert(it->path().string());
    }
    return paths;
  }

  TempDir root_{"recovery"};
  std::unique_ptr<InstalledService> service_;
};

// The applet's stop in the middle of a walk over new files, then a restart: the files the
// walk had not reached yet are older than those it had indexed, and are still catalogued.
TEST_F(ServiceRecoveryTest, StopInTheMiddleOfAWalkThenRestartCataloguesEveryFile) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  MakePdfs(archive / "Sales", "old", 5);
  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  InstallAlpha(archive);
  StartAndWaitForAlpha();
  ASSERT_TRUE(service_->Stop()) << service_->LastExit();

  // Among the new files, one on which the reader hangs (its test switch): the newest, so the
  // first the folder's flush thread reads of those the start left to it. The stop finds the
  // catalogue unfinished on any machine, however quickly the other files are read.
  MakePdfs(archive / "Sales", "new", 200);
  WriteInvoicePdf(archive / "Sales" / "new100-reader-hang.pdf", "invoice held");
  const int onDisk = static_cast<int>(DocumentsOnDisk(archive).size());
  testsupport::ScopedEnv faults("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  const bool started = service_->Start();
  faults.Restore();
  ASSERT_TRUE(started);
  ASSERT_TRUE(service_->WaitForLine("Indexing Folder ALPHA...")) << service_->Log();
  ASSERT_TRUE(service_->Stop()) << service_->LastExit();
  const int catalogued = CatalogueCount(catalogue);
  ASSERT_LT(catalogued, onDisk) << "the stop came after the walk";
  RecordProperty("catalogued_when_stopped", catalogued);

  // Without the switch, the held file is read like the others.
  StartAndWaitForAlpha();
  EXPECT_TRUE(WaitUntil([&] { return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive); }))
      << service_->Log();
  EXPECT_EQ(CatalogueCount(catalogue), onDisk);
}

// Changes still waiting for their flush thread die with a killed process; the restart's
// walk finds them all, the renamed file too (a rename keeps the file's old times).
TEST_F(ServiceRecoveryTest, KilledWithChangesQueuedThenRestartedCataloguesTheDisk) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  MakePdfs(archive / "Sales", "inv", 8);
  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  InstallAlpha(archive);
  StartAndWaitForAlpha();
  ASSERT_EQ(CatalogueCount(catalogue), 8);

  const fs::path changed = archive / "Sales" / "inv000.pdf";
  const auto before = fs::last_write_time(changed);
  WriteInvoicePdf(changed, "invoice rewritten quetzal");
  fs::last_write_time(changed, before + std::chrono::seconds(5));
  WriteInvoicePdf(archive / "Sales" / "added.pdf", "invoice added");
  fs::rename(archive / "Sales" / "inv001.pdf", archive / "Sales" / "renamed.pdf");
  fs::remove(archive / "Sales" / "inv002.pdf");
  // PDF events wait 10 s before their flush thread takes them: kill before that.
  ASSERT_TRUE(service_->Kill());

  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Alpha", 120))
      << service_->State() << " " << service_->Pid() << "\n"
      << service_->Log();
  // The line comes once the PDFs the start left to the flush thread are in; the catalogue
  // is waited for all the same, with a guard that only turns a loss into a failure.
  EXPECT_TRUE(WaitUntil([&] { return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive); }))
      << service_->Log();
  EXPECT_EQ(CatalogueHits(catalogue, "quetzal"), 1);
}

// Made while the service was stopped: a rename, and a `cp -p` restore of an older copy over
// a catalogued file (old modification time, same file).
TEST_F(ServiceRecoveryTest, RenameAndRestoreWhileStoppedAreCataloguedAtTheRestart) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  const fs::path backup = root_.path() / "backup" / "inv002.pdf";
  WriteInvoicePdf(backup, "invoice first version walrus");
  fs::last_write_time(backup, fs::last_write_time(backup) - std::chrono::hours(24 * 30));
  MakePdfs(archive / "Sales", "inv", 6);
  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  InstallAlpha(archive);
  StartAndWaitForAlpha();
  ASSERT_TRUE(service_->Stop()) << service_->LastExit();

  fs::rename(archive / "Sales" / "inv001.pdf", archive / "Sales" / "renamed.pdf");
  ASSERT_EQ(RunCommand("cp -p " + Quote(backup.string()) + " " + Quote((archive / "Sales").string())), 0);

  StartAndWaitForAlpha();
  EXPECT_TRUE(WaitUntil([&] { return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive); }))
      << service_->Log();
  EXPECT_EQ(CatalogueHits(catalogue, "walrus"), 1) << "the restored text";
}

// A catalogue deleted while the service runs is found gone at the next event and rebuilt
// whole, without waiting for a restart.
// TRUE when the directory's files, with their sizes, stay the same for a second.
bool ListingIsSteady(const std::string& directory) {
  const auto listing = [&] {
    std::set<std::pair<std::string, std::uintmax_t>> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec))
      files.emplace(entry.path().string(), entry.file_size(ec));
    return files;
  };
  const auto before = listing();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return listing() == before;
}

TEST_F(ServiceRecoveryTest, CatalogueDeletedWhileRunningIsRebuilt) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  MakePdfs(archive / "Sales", "inv", 12);
  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  InstallAlpha(archive);
  StartAndWaitForAlpha();
  ASSERT_EQ(CatalogueCount(catalogue), 12);

  // A live change first, so that the catalogue's flush thread holds a writer on it.
  WriteInvoiceXml(archive / "Sales" / "live1.xml", "LIVE-1");
  ASSERT_TRUE(WaitUntil([&] { return CatalogueCount(catalogue) == 13; }, std::chrono::seconds(60))) << service_->Log();

  // Deleted once the flush thread is done with the commit and the merge that follows it:
  // an engine that finds its files vanish in the middle of a merge aborts the process.
  ASSERT_TRUE(WaitUntil([&] { return ListingIsSteady(catalogue); }, std::chrono::seconds(30)));
  fs::remove_all(catalogue);
  WriteInvoiceXml(archive / "Sales" / "live2.xml", "LIVE-2");
  // The next event finds the catalogue gone, or, when a late write of the engine made the
  // directory again, the next work step (every 60 s) finds it replaced: wait until the
  // catalogue holds each file on disk exactly once.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive) &&
               CatalogueCount(catalogue) == 14;
      },
      std::chrono::seconds(90)))
      << CatalogueCount(catalogue) << "\n"
      << service_->Log();
  EXPECT_EQ(service_->State(), "RUNNING");
}

// A catalogue that refuses writes, made so by a full disk and then by an immutable
// directory (standing in for a read-only remount), one episode after the other in one run:
// the service keeps running, writes one record per episode to the error log and to the
// activity log (which the applet shows), keeps the changes, and catches up once the
// catalogue takes writes again.
TEST_F(ServiceRecoveryTest, ACatalogueThatRefusesWritesIsSurvivedAndCaughtUp) {
  // Room for the index library's margin (its document buffer) and little more.
  testsupport::SmallTmpfs disk(32 << 20, "recovery-disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path archive = root_.path() / "data" / "Alpha";
  for (const char* number : {"A-1", "A-2", "A-3"})
    WriteInvoiceXml(archive / "Sales" / (std::string(number) + ".xml"), number);
  ConfigSpec config;
  config.catalogues = disk.dir();
  InstallAlpha(archive, config);
  StartAndWaitForAlpha();
  const std::string catalogue = disk / "ALPHA";
  ASSERT_EQ(CatalogueCount(catalogue), 3);

  const fs::path filler = disk / "filler";
  struct Episode {
    const char* name;
    std::function<void()> refuse, allow;
  };
  const std::vector<Episode> episodes = {
      {"full disk",
       [&] {
         const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         const std::string block(64 << 10, 'x');
         while (::write(fd, block.data(), block.size()) > 0) {
         }
         ::close(fd);
       },
       [&] { fs::remove(filler); }},
      {"immutable catalogue directory", [&] { ASSERT_EQ(RunCommand("chattr +i " + Quote(catalogue)), 0); },
       [&] { EXPECT_EQ(RunCommand("chattr -i " + Quote(catalogue)), 0); }},
  };
  const std::string refused = "Catalogue write refused";
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(refused); at != std::string::npos; at = text.find(refused, at + 1)) ++n;
    return n;
  };
  size_t episode = 0;
  for (const Episode& e : episodes) {
    SCOPED_TRACE(e.name);
    ++episode;
    const int before = CatalogueCount(catalogue);
    e.refuse();
    // Writes are allowed again however the episode ends (an immutable directory outlives
    // its test otherwise).
    struct Allow {
      std::function<void()> allow;
      ~Allow() {
        if (allow) allow();
      }
    } allowAtEnd{e.allow};
    const std::string name = "E" + std::to_string(episode);
    WriteInvoiceXml(archive / "Sales" / (name + "-1.xml"), name + "-1");
    WriteInvoiceXml(archive / "Sales" / (name + "-2.xml"), name + "-2");
    ASSERT_TRUE(WaitUntil([&] { return count(service_->ErrorLog()) == episode && count(service_->Log()) == episode; },
                          std::chrono::seconds(60)))
        << service_->ErrorLog() << service_->Log();
    // Past the next retry, still one record of the episode in each log.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(count(service_->ErrorLog()), episode) << service_->ErrorLog();
    EXPECT_EQ(count(service_->Log()), episode) << service_->Log();
    EXPECT_NE(service_->Log().find(":error: " + refused), std::string::npos);
    EXPECT_EQ(service_->State(), "RUNNING");
    EXPECT_EQ(CatalogueCount(catalogue), before);

    std::exchange(allowAtEnd.allow, nullptr)();
    EXPECT_TRUE(WaitUntil([&] { return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive); },
                          std::chrono::seconds(60)))
        << service_->Log();
    EXPECT_EQ(CatalogueCount(catalogue), before + 2);
  }
  ASSERT_TRUE(service_->Stop()) << service_->LastExit();
}

// A symbolic link to a private file and one to a directory outside the folder are not
// followed, and a FIFO named like a PDF holds up neither the walk nor the stop.
TEST_F(ServiceRecoveryTest, LinksAreNotFollowedAndAFifoHoldsNothingUp) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  const fs::path outside = root_.path() / "private";
  WriteInvoicePdf(outside / "salaries.pdf", "salaries confidential okapi");
  fs::permissions(outside / "salaries.pdf", fs::perms::owner_read | fs::perms::owner_write);
  WriteInvoicePdf(outside / "more" / "bonus.pdf", "bonus confidential okapi");
  WriteInvoicePdf(archive / "Sales" / "a.pdf", "invoice a");
  fs::create_symlink(outside / "salaries.pdf", archive / "Sales" / "salaries.pdf");
  fs::create_directory_symlink(outside / "more", archive / "Sales" / "more");
  const fs::path fifo = archive / "Sales" / "stuck.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  InstallAlpha(archive);

  ASSERT_TRUE(service_->Start());
  const bool started = service_->WaitForLine("starting monitoring for folder Alpha");
  // A reader stuck on the FIFO is let go here, so that the test ends either way.
  const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  EXPECT_TRUE(started) << service_->Log();
  EXPECT_EQ(unblock, -1) << "nobody opened the FIFO";

  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  EXPECT_EQ(CataloguePaths(catalogue, archive.string()),
            std::vector<std::string>{(archive / "Sales" / "a.pdf").string()});
  EXPECT_EQ(CatalogueHits(catalogue, "okapi"), 0);
  EXPECT_TRUE(service_->Stop(30));
}

// A PDF on which the PDF reader crashes and one on which it hangs spinning (the reader's test switch)
// cost those two documents only: the start-up walk goes on, each has one record, and the
// stop leaves no reader process behind.
TEST_F(ServiceRecoveryTest, APdfThatCrashesOrHangsTheReaderCostsThatDocumentOnly) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  const std::set<std::string> good = MakePdfs(archive / "Sales", "f", 4);
  const std::vector<fs::path> bad = {archive / "Sales" / "f001-reader-abort.pdf",
                                     archive / "Sales" / "f002-reader-spin.pdf"};
  for (const fs::path& path : bad) WriteInvoicePdf(path, "never read okapi");
  InstallAlpha(archive);
  testsupport::ScopedEnv env;
  env.Set("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "3");
  const bool started = service_->Start();
  env.Restore();
  ASSERT_TRUE(started);
  ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Alpha")) << service_->Log();

  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  // The hanging one is left by the folder start to the folder's flush thread, which gives it
  // the full time limit.
  EXPECT_TRUE(WaitUntil([&] { return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive); },
                        std::chrono::seconds(60)))
      << service_->Log();
  EXPECT_EQ(CatalogueHits(catalogue, "invoice"), static_cast<int>(good.size()));
  EXPECT_EQ(CatalogueHits(catalogue, "okapi"), 0);
  const std::string errors = service_->ErrorLog();
  for (const fs::path& path : bad) {
    const std::string field = "File or directory : " + path.string() + "\r\n";
    const size_t at = errors.find(field);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(field, at + 1), std::string::npos) << "one record for " << path;
  }
  const fs::path reader = service_->Program() / "pdftextkit-reader";
  EXPECT_TRUE(service_->Stop(30));
  EXPECT_TRUE(WaitUntil([&] { return !AnyProcessRuns(reader); })) << "a reader process outlived the service";
}

// A stop while the PDF reader hangs on a document (the reader's test switch, the default
// time limit) cuts that document short: the stop is quick and clean, leaves no reader, and
// writes no record for the document, which the next start reads again. Once while the
// start-up walk reads it, once while the watch does.
TEST_F(ServiceRecoveryTest, AStopDuringAHangingPdfIsQuickAndLeavesTheDocumentForTheNextStart) {
  struct Case {
    const char* name;
    bool presentAtStart;
  };
  for (const Case& c : {Case{"walk", true}, Case{"watch", false}}) {
    SCOPED_TRACE(c.name);
    service_.reset();
    service_ =
        std::make_unique<InstalledService>(root_.path() / c.name, testsupport::BinDir(), testsupport::SourceDir());
    const fs::path archive = root_.path() / c.name / "data" / "Alpha";
    const std::set<std::string> good = MakePdfs(archive / "Sales", "f", 3);
    const fs::path hanging = archive / "Sales" / "h-reader-hang.pdf";
    if (c.presentAtStart) WriteInvoicePdf(hanging, "never read okapi");
    InstallAlpha(archive);
    const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
    testsupport::ScopedEnv env("PDFTEXTKIT_READER_TEST_FAULTS", "1");
    ASSERT_TRUE(service_->Start());
    // The folder start leaves its PDFs to the folder's flush thread: the hang is met there,
    // first of all (the newest file), and the start is announced only once it is over.
    if (!c.presentAtStart) {
      ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Alpha")) << service_->Log();
      EXPECT_EQ(Set(CataloguePaths(catalogue, archive.string())), good);
      WriteInvoicePdf(hanging, "never read okapi");
    }
    const fs::path reader = service_->Program() / "pdftextkit-reader";
    ASSERT_TRUE(WaitUntil([&] { return AProcessHangs(reader); }, std::chrono::seconds(60))) << service_->Log();

    const auto stopStart = std::chrono::steady_clock::now();
    const bool stopped = service_->Stop(60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopStart).count();
    std::printf("[ %s ] stop during a hanging PDF: %.1f s\n", c.name, seconds);
    EXPECT_TRUE(stopped) << service_->LastExit() << "\n" << service_->Log();
    EXPECT_TRUE(WaitUntil([&] { return !AnyProcessRuns(reader); }, std::chrono::seconds(10)))
        << "a reader process outlived the service";
    EXPECT_EQ(service_->ErrorLog().find(hanging.string()), std::string::npos) << service_->ErrorLog();
    EXPECT_NE(service_->Log().find("Reading of " + hanging.string() + " ended by the stop"), std::string::npos)
        << service_->Log();
    EXPECT_EQ(CatalogueHits(catalogue, "okapi"), 0);
    if (!c.presentAtStart) {
      EXPECT_EQ(Set(CataloguePaths(catalogue, archive.string())), good);
    }

    // The next start reads the document again, whole once the reader no longer hangs on it.
    env.Restore();
    ASSERT_TRUE(service_->Start());
    ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Alpha", 180)) << service_->Log();
    EXPECT_TRUE(WaitUntil([&] { return Set(CataloguePaths(catalogue, archive.string())) == DocumentsOnDisk(archive); },
                          std::chrono::seconds(60)))
        << service_->Log();
    EXPECT_TRUE(WaitUntil([&] { return CatalogueHits(catalogue, "okapi") == 1; })) << service_->Log();
    EXPECT_EQ(service_->ErrorLog().find(hanging.string()), std::string::npos) << service_->ErrorLog();
    EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
  }
}

}  // namespace
