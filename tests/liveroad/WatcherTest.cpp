// The folder watcher end to end: real directories, real inotify, real catalogues, real PDFs.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "common/ErrorLog.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "common/Tool_FileSystem.h"
#include "liveroad/LiveRoadSupport.h"
#include "platform/ctime.h"
#include "service/ActivityLog.h"
#include "service/liveroad/DirectoriesWatcher.h"
#include "service/liveroad/FlushThread.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/Tool_QuickPDFLib.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace liveroad_test;

namespace {

struct Queued {
  int action;
  std::string name;  // relative to the test's root
  bool operator==(const Queued& o) const { return action == o.action && name == o.name; }
};

std::ostream& operator<<(std::ostream& out, const Queued& q) { return out << q.action << ":" << q.name; }

// Waits for the start of a second of the clock the watch folds changes by, and returns it.
LONGLONG StartOfASecond() {
  const LONGLONG now = MonotonicSeconds();
  while (MonotonicSeconds() == now) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return now + 1;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(archive / "Docs");
    fs::create_directories(catalogue);  // as the folder start makes it
    folder.SetReference("REF");
    folder.SetName("Folder One");
    folder.SetArchivePath(archive.c_str());
    listeners.Add(&listener);
    watcher = std::make_unique<CDirectoriesWatcher>();
    FlushSettleSeconds = 1;
    FlushSettleSecondsXml = 1;
  }
  void TearDown() override {
    ReleaseCatalogLock();
    watcher->StopAll();
    watcher.reset();
    FlushSettleSeconds = 10;
    FlushSettleSecondsXml = 2;
    SetDebugAction(FALSE);
    PXEXCEPTION::detail::ResetErrorLogState();
  }

  void Watch(const fs::path& directory, const PX::CFolder& f) {
    CString d = (directory.string() + "/").c_str();
    watcher->AddFolder(d, f, &config, &listeners, &SharedIndexTool(), &fileSystem, &pdf);
  }
  void Watch(const fs::path& directory) { Watch(directory, folder); }

  // The events queued on the catalogue under `within` (the test's root when empty), named
  // relative to it, up to and including the file `sentinel`; `sentinelQueuedAt` gets the
  // time the sentinel was queued.
  std::vector<Queued> QueuedUntil(const fs::path& sentinel, const fs::path& within = {},
                                  ULONGLONG* sentinelQueuedAt = nullptr) {
    const std::string base = (within.empty() ? root.path() : within).string() + "/";
    std::vector<Queued> events;
    bool seen = WaitFor([&] {
      auto* entry = IndexWriterRegistry::Instance().Find(catalogue.c_str());
      if (!entry) return false;
      events.clear();
      bool found = false;
      for (const auto& e : entry->QueuedEvents()) {
        std::string path = e.path.str();
        if (path == sentinel.string()) {
          found = true;
          if (sentinelQueuedAt) *sentinelQueuedAt = e.queuedAt;
        } else if (path.rfind(base, 0) == 0) {
          events.push_back({e.action, path.substr(base.size())});
        }
      }
      return found;
    });
    EXPECT_TRUE(seen) << "the sentinel " << sentinel << " was never queued";
    return events;
  }

  std::vector<std::string> Watched() {
    std::vector<std::string> result;
    CArray<CString> dirs = watcher->GetWatchedDirectories();
    for (int i = 0; i < dirs.GetSize(); ++i) result.push_back(dirs[i].str());
    return result;
  }

  TempDir root;
  fs::path archive = root.path() / "Arch";
  std::string catalogue = (archive / "Catalogue_IS" / "REF").string();
  CIndexingConfig config{(root.path() / "none" / "VeltraneConfig.xml").c_str()};
  CTool_FileSystem fileSystem;
  CTool_QuickPDFLib pdf;
  CollectingListener listener;
  CArray<MonitorListener*> listeners;
  PX::CFolder folder;
  std::unique_ptr<CDirectoriesWatcher> watcher;
};

TEST_F(WatcherTest, AnArchiveIsWatchedAsItsSubDirectoriesButOriginalsAndCatalogues) {
  for (const char* d : {"Originals", "ORIGINALS2", "OriginalsWork", "catalogue_is", "Other"})
    fs::create_directories(archive / d);
  Watch(archive);
  EXPECT_EQ(Watched(),
            (std::vector<std::string>{(archive / "Docs").string() + "/", (archive / "ORIGINALS2").string() + "/",
                                      (archive / "Other").string() + "/"}));
  // Again: nothing new.
  Watch(archive);
  EXPECT_EQ(Watched().size(), 3u);
}

TEST_F(WatcherTest, AnArchiveWithoutSubDirectoriesGetsNoWatch) {
  fs::remove(archive / "Docs");
  Watch(archive);
  EXPECT_TRUE(Watched().empty());
}

TEST_F(WatcherTest, AnotherDirectoryIsWatchedWholeWithoutItsOriginalsAndCatalogues) {
  fs::path proc = root.path() / "Proc";
  fs::create_directories(proc);
  Watch(proc);
  Watch(proc);
  EXPECT_EQ(Watched().size(), 1u);
  ASSERT_EQ(LockCatalog(catalogue.c_str(), TRUE), 1);  // queue only, so that the queue can be read
  for (const char* f : {"ORIGINALS/a.xml", "Catalogue_IS/b.xml", "originals/c.pdf", "Originals2/d.xml",
                        "sub/ORIGINALS/e.pdf", "top.pdf", "scan.txt", "x.PX$.xml"})
    WriteFile(proc / f, "x");
  WriteFile(proc / "zz.xml", "x");
  std::vector<Queued> got = QueuedUntil(proc / "zz.xml");
  // Which files are queued is what counts here: a file's writing that falls in the next
  // second of the watch (a busy machine) is queued as a modification (3) of its own.
  got.erase(std::remove_if(got.begin(), got.end(), [](const Queued& q) { return q.action == 3; }), got.end());
  EXPECT_EQ(got,
            (std::vector<Queued>{{1, "Proc/Originals2/d.xml"}, {1, "Proc/sub/ORIGINALS/e.pdf"}, {1, "Proc/top.pdf"}}));
}

struct EventCase {
  const char* title;
  std::function<void(const fs::path& docs)> prepare;
  std::function<void(const fs::path& docs)> act;
  std::vector<Queued> expected;
};

class WatcherEventsTest : public WatcherTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(WatcherEventsTest, QueueTheEventsOfOneSecond) {
  // The watch folds the changes of a file within one second of its clock, and a busy machine
  // may spread a case over two. Each try has a directory of its own; a try whose changes were
  // not all queued within the second it started in is made again.
  constexpr int kTries = 20;
  const EventCase& c = GetParam();
  const fs::path docs = archive / "Docs";
  const auto tryDirectory = [&](int t) { return docs / ("try" + std::to_string(t)); };
  for (int t = 0; t < kTries; ++t) {
    fs::create_directories(tryDirectory(t));
    if (c.prepare) c.prepare(tryDirectory(t));
  }
  Watch(archive);
  ASSERT_EQ(LockCatalog(catalogue.c_str(), TRUE), 1);
  for (int t = 0; t < kTries; ++t) {
    const fs::path dir = tryDirectory(t);
    const LONGLONG second = StartOfASecond();
    c.act(dir);
    WriteFile(dir / "zz.xml", "x");
    ULONGLONG sentinelQueuedAt = 0;
    const std::vector<Queued> queued = QueuedUntil(dir / "zz.xml", dir, &sentinelQueuedAt);
    if (static_cast<LONGLONG>(sentinelQueuedAt / 1000) != second) continue;
    EXPECT_EQ(queued, c.expected) << "try " << t;
    return;
  }
  GTEST_SKIP() << "none of " << kTries << " tries fitted in one second";
}

INSTANTIATE_TEST_SUITE_P(OneSecond, WatcherEventsTest,
                         ::testing::Values(EventCase{"created_and_written",
                                                     nullptr,
                                                     [](const fs::path& d) { WriteFile(d / "a.XML", "<a/>"); },
                                                     {{1, "a.XML"}}},
                                           EventCase{"case_twins",
                                                     nullptr,
                                                     [](const fs::path& d) {
                                                       WriteFile(d / "Invoice.xml", "<a/>");
                                                       WriteFile(d / "invoice.xml", "<b/>");
                                                     },
                                                     {{1, "Invoice.xml"}, {1, "invoice.xml"}}},
                                           EventCase{"deleted_and_created_again",
                                                     [](const fs::path& d) { WriteFile(d / "a.XML", "<a/>"); },
                                                     [](const fs::path& d) {
                                                       fs::remove(d / "a.XML");
                                                       WriteFile(d / "a.XML", "<b/>");
                                                     },
                                                     {{2, "a.XML"}, {1, "a.XML"}}},
                                           EventCase{"renamed",
                                                     [](const fs::path& d) { WriteFile(d / "a.XML", "<a/>"); },
                                                     [](const fs::path& d) { fs::rename(d / "a.XML", d / "b.xml"); },
                                                     {{4, "a.XML"}, {5, "b.xml"}}},
                                           EventCase{"no_documents",
                                                     nullptr,
                                                     [](const fs::path& d) {
                                                       WriteFile(d / "scan.txt", "x");
                                                       WriteFile(d / "x.PX$.xml", "x");
                                                       WriteFile(d / MONITORING_STOP_FILE, "");
                                                     },
                                                     {}}),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.title); });

TEST_F(WatcherTest, EventsQueuedUnderTheCatalogueLockAreDrainedByTheFolderStart) {
  Watch(archive);
  ASSERT_EQ(LockCatalog(catalogue.c_str(), TRUE), 1);
  fs::path docs = archive / "Docs";
  WritePdf(docs / "held.pdf", {"Persimmon"});
  WriteFile(docs / "held.xml", InvoiceXml("H-1"));
  WriteFile(docs / "zz.xml", InvoiceXml("Z-1"));
  QueuedUntil(docs / "zz.xml");
  watcher->ProcessQueuedEvents(catalogue.c_str(), TRUE, FALSE);
  ReleaseCatalogLock();
  // The drain reads no PDF (a folder start, which later folders wait for): it handles the
  // XML files and leaves the PDF to the flush thread.
  EXPECT_TRUE(WaitFor([&] {
    return DocumentCount(catalogue) == 3 &&
           IndexWriterRegistry::Instance().Find(catalogue.c_str())->GetQueueSize() == 0;
  }));
  EXPECT_EQ(SearchPaths("persimmon", catalogue), std::vector<std::string>{(docs / "held.pdf").string()});
  EXPECT_TRUE(Catalogued((docs / "held.xml").string(), catalogue));
  EXPECT_EQ(DocumentCount(catalogue), 3);
  EXPECT_EQ(IndexWriterRegistry::Instance().Find(catalogue.c_str())->GetQueueSize(), 0);
}

TEST_F(WatcherTest, TheFolderStartHoldsBackItsCataloguesFlushThreadOnly) {
  PX::CFolder other;
  other.SetReference("OTHER");
  fs::path otherArchive = root.path() / "OtherArch";
  other.SetArchivePath(otherArchive.c_str());
  std::string otherCatalogue = (otherArchive / "Catalogue_IS" / "OTHER").string();
  fs::create_directories(otherArchive / "Docs");
  fs::create_directories(otherCatalogue);
  Watch(archive);
  Watch(otherArchive, other);
  fs::path docs = archive / "Docs";
  // A flush thread at work on the catalogue when the folder start begins.
  WriteFile(docs / "before.xml", InvoiceXml("W-0"));
  ASSERT_TRUE(WaitFor([&] { return Catalogued((docs / "before.xml").string(), catalogue); }));
  auto* entry = IndexWriterRegistry::Instance().Find(catalogue.c_str());
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(LockCatalog(catalogue.c_str(), TRUE), 1);
  {
    platform::MutexLock working(entry->ConsumerLock());
    EXPECT_EQ(entry->Writer(), nullptr);  // closed: the folder start has the catalogue to itself
  }
  WriteFile(docs / "during.xml", InvoiceXml("W-1"));
  WriteFile(otherArchive / "Docs" / "other.xml", InvoiceXml("W-2"));
  // The other catalogue's flush thread runs; this one's waits for the drain.
  ASSERT_TRUE(WaitFor([&] { return Catalogued((otherArchive / "Docs" / "other.xml").string(), otherCatalogue); }));
  // Each folder has a watch thread of its own, at idle priority: this one's may come later.
  ASSERT_TRUE(WaitFor([&] { return entry->GetQueueSize() >= 1; }));
  EXPECT_FALSE(Catalogued((docs / "during.xml").string(), catalogue));
  watcher->ProcessQueuedEvents(catalogue.c_str(), TRUE, FALSE);
  EXPECT_TRUE(Catalogued((docs / "during.xml").string(), catalogue));
  ReleaseCatalogLock();
  // After the folder start the flush thread takes over again.
  WriteFile(docs / "after.xml", InvoiceXml("W-3"));
  ASSERT_TRUE(WaitFor([&] { return Catalogued((docs / "after.xml").string(), catalogue); }));
  // A late event of during.xml (its write's close, from a watch thread at idle priority) may
  // still be re-indexing it: deleted and committed, not yet added again.
  EXPECT_TRUE(WaitFor([&] { return DocumentCount(catalogue) == 3 && entry->GetQueueSize() == 0; }))
      << DocumentCount(catalogue);
}

TEST_F(WatcherTest, TheCatalogueFollowsCreatesChangesRenamesAndDeletes) {
  SetDebugAction(TRUE);
  Watch(archive);
  fs::path docs = archive / "Docs";
  fs::path first = docs / "Sub" / "inv.pdf", renamed = docs / "Sub" / "renamed.pdf";
  WritePdf(first, {"Kumquat invoice"});
  ASSERT_TRUE(WaitFor([&] { return SearchPaths("kumquat", catalogue).size() == 1; }));
  WritePdf(first, {"Rambutan invoice"});
  ASSERT_TRUE(WaitFor([&] { return SearchPaths("rambutan", catalogue).size() == 1; }));
  EXPECT_TRUE(SearchPaths("kumquat", catalogue).empty());
  fs::rename(first, renamed);
  ASSERT_TRUE(
      WaitFor([&] { return Catalogued(renamed.string(), catalogue) && !Catalogued(first.string(), catalogue); }));
  EXPECT_EQ(SearchPaths("rambutan", catalogue), std::vector<std::string>{renamed.string()});
  EXPECT_EQ(DocumentCount(catalogue), 1);
  fs::remove(renamed);
  ASSERT_TRUE(WaitFor([&] { return DocumentCount(catalogue) == 0; }));
  EXPECT_GE(listener.Count(5, "index file " + first.string()), 1);
  EXPECT_EQ(listener.Count(6, "remove file (rename old) " + first.string()), 1);
  EXPECT_EQ(listener.Count(5, "index file (rename new) " + renamed.string()), 1);
  // A late re-reading of renamed.pdf that finds the file gone takes its document away
  // itself: the removal's own event may come after the count fell.
  EXPECT_TRUE(WaitFor([&] { return listener.Count(6, "remove file " + renamed.string()) >= 1; }));
  EXPECT_EQ(listener.Count(6, "remove file " + renamed.string()), 1);
}

TEST_F(WatcherTest, BadFilesEndAsThePartsSayAndLoseNothingElse) {
  UseErrorLog(root.path() / "VeltranelogError.txt");
  Watch(archive);
  fs::path docs = archive / "Docs";
  WriteFile(docs / "broken.xml", "<Invoice><unclosed>");
  WriteFile(docs / "empty.pdf", "");
  WritePdf(docs / "gone.pdf", {"Gone"});
  fs::remove(docs / "gone.pdf");
  std::string badName = (docs / "bad\xff\xfe.pdf").string();
  WritePdf(badName, {"Tamarind"});
  // Held open by another party: the lease probe says locked.
  std::ofstream lockedXml(docs / "locked.xml");
  lockedXml << InvoiceXml("L-1") << std::flush;
  std::ofstream lockedPdf(docs / "locked.pdf");
  lockedPdf << testsupport::BuildPdf({"Lychee"}) << std::flush;
  WriteFile(docs / "good.xml", InvoiceXml("G-1"));

  std::string locked = (docs / "locked.xml").string();
  ASSERT_TRUE(WaitFor([&] { return listener.Count(1, "Impossible file " + locked + " is locked") >= 1; }));
  // Its creation and its writing fall in two seconds of the watch on a busy machine: two
  // changes, each reported.
  ASSERT_TRUE(WaitFor(
      [&] { return listener.CountWithCause(1, "Impossible to index file " + (docs / "broken.xml").string()) >= 1; }));
  ASSERT_TRUE(
      WaitFor([&] { return Catalogued((docs / "good.xml").string(), catalogue) && Catalogued(badName, catalogue); }));
  EXPECT_EQ(SearchPaths("tamarind", catalogue), std::vector<std::string>{badName});
  ASSERT_TRUE(WaitFor([&] { return Catalogued((docs / "empty.pdf").string(), catalogue); }));
  EXPECT_FALSE(Catalogued((docs / "gone.pdf").string(), catalogue));
  EXPECT_FALSE(Catalogued((docs / "broken.xml").string(), catalogue));
  // Once closed (a change notification of its own, seconds after the first), each is indexed.
  lockedXml.close();
  lockedPdf.close();
  ASSERT_TRUE(WaitFor([&] { return Catalogued(locked, catalogue) && SearchPaths("lychee", catalogue).size() == 1; }));
  for (const auto& report : listener.Reports()) {
    EXPECT_EQ(report.first, 1) << report.second;  // no debug lines, nothing about the PDFs
    EXPECT_EQ(report.second.find(".pdf"), std::string::npos) << report.second;
  }
  std::ifstream in(root.path() / "VeltranelogError.txt");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find((docs / "empty.pdf").string()), std::string::npos) << log;
  // A held file is tried again until it is free, and its closing is a change of its own: the
  // second pass replaces the document it finds, so the count settles a moment later.
  EXPECT_TRUE(WaitFor([&] { return DocumentCount(catalogue) == 5; })) << DocumentCount(catalogue);
}

TEST_F(WatcherTest, DebouncesByTheFilesType) {
  FlushSettleSeconds = 10;
  FlushSettleSecondsXml = 2;
  Watch(archive);
  fs::path docs = archive / "Docs";
  LONGLONG start = CTime::GetCurrentTime().GetTime();
  WriteFile(docs / "a.xml", InvoiceXml("A-1"));
  WritePdf(docs / "b.pdf", {"Durian"});
  ASSERT_TRUE(WaitFor([&] { return Catalogued((docs / "a.xml").string(), catalogue); }));
  EXPECT_GE(CTime::GetCurrentTime().GetTime() - start, 2);
  ASSERT_TRUE(WaitFor([&] { return Catalogued((docs / "b.pdf").string(), catalogue); }));
  EXPECT_GE(CTime::GetCurrentTime().GetTime() - start, 10);
}

TEST_F(WatcherTest, ABurstIsCataloguedExactlyOnce) {
  Watch(archive);
  fs::path docs = archive / "Docs";
  const int kEach = 150;
  for (int i = 0; i < kEach; ++i) {
    WritePdf(docs / ("d" + std::to_string(i / 50)) / ("p" + std::to_string(i) + ".pdf"), {"Page " + std::to_string(i)});
    WriteFile(docs / ("x" + std::to_string(i) + ".xml"), InvoiceXml("B-" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitFor([&] { return DocumentCount(catalogue) >= 2 * kEach; }));
  // Once the queue has run dry, every document is there exactly once.
  auto* entry = IndexWriterRegistry::Instance().Find(catalogue.c_str());
  ASSERT_TRUE(WaitFor([&] { return entry->GetQueueSize() == 0; }));
  EXPECT_EQ(DocumentCount(catalogue), 2 * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(
        Catalogued((docs / ("d" + std::to_string(i / 50)) / ("p" + std::to_string(i) + ".pdf")).string(), catalogue));
    EXPECT_TRUE(Catalogued((docs / ("x" + std::to_string(i) + ".xml")).string(), catalogue));
  }
}

TEST_F(WatcherTest, AnOverflowPutsTheFolderOnTheRescanList) {
  UseErrorLog(root.path() / "VeltranelogError.txt");
  Watch(archive);
  fs::path docs = archive / "Docs";
  int queued = 16384;
  if (std::ifstream limits("/proc/sys/fs/inotify/max_queued_events"); limits) limits >> queued;
  {
    // The watch thread stops at the registry with the first document; the kernel's queue fills.
    CMutex registryMutex(FALSE, "safearrayindex");
    CSingleLock registryLock(&registryMutex, TRUE);
    WriteFile(docs / "first.xml", InvoiceXml("O-1"));
    for (int i = 0; i <= queued; ++i) {
      int fd = open((docs / ("n" + std::to_string(i) + ".txt")).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    registryLock.Unlock();
  }
  CArray<CString> references;
  ASSERT_TRUE(WaitFor([&] { return watcher->TakeFoldersToRescan(references) != FALSE; }));
  ASSERT_EQ(references.GetSize(), 1);
  EXPECT_EQ(references[0].str(), "REF");
  EXPECT_FALSE(watcher->TakeFoldersToRescan(references));
  // The watch goes on.
  WriteFile(docs / "after.xml", InvoiceXml("O-2"));
  EXPECT_TRUE(WaitFor([&] { return Catalogued((docs / "after.xml").string(), catalogue); }));
}

// A watched sub-directory of the archive renamed: its documents leave the catalogue at once,
// the folder is put on the list to start again, and the name watched anew once it holds a
// directory again.
// A first-level directory of the archive renamed: its documents leave under the old name and
// come back under the new one, which is watched at once; the folder is not started again.
TEST_F(WatcherTest, ARenamedFirstLevelDirectoryCostsOnlyItsDocuments) {
  UseErrorLog(root.path() / "VeltranelogError.txt");
  fs::path docs = archive / "Docs";
  fs::create_directories(archive / "Keep");
  Watch(archive);
  WriteFile(docs / "sub" / "a.xml", InvoiceXml("R-1"));
  WriteFile(archive / "Keep" / "k.xml", InvoiceXml("R-2"));
  ASSERT_TRUE(WaitFor([&] {
    return Catalogued((docs / "sub" / "a.xml").string(), catalogue) &&
           Catalogued((archive / "Keep" / "k.xml").string(), catalogue);
  }));
  fs::rename(docs, archive / "Docs2");
  EXPECT_TRUE(WaitFor([&] {
    return !Catalogued((docs / "sub" / "a.xml").string(), catalogue) &&
           Catalogued((archive / "Docs2" / "sub" / "a.xml").string(), catalogue);
  }));
  EXPECT_TRUE(Catalogued((archive / "Keep" / "k.xml").string(), catalogue));
  WriteFile(archive / "Docs2" / "b.xml", InvoiceXml("R-3"));
  EXPECT_TRUE(WaitFor([&] { return Catalogued((archive / "Docs2" / "b.xml").string(), catalogue); }));
  CArray<CString> references;
  EXPECT_FALSE(watcher->TakeFoldersToRescan(references));
  // Back under its old name, which is free again.
  fs::rename(archive / "Docs2", docs);
  WriteFile(docs / "c.xml", InvoiceXml("R-4"));
  EXPECT_TRUE(WaitFor([&] {
    return Catalogued((docs / "c.xml").string(), catalogue) &&
           Catalogued((docs / "sub" / "a.xml").string(), catalogue) &&
           !Catalogued((archive / "Docs2" / "b.xml").string(), catalogue);
  }));
}

// Sub-directories moved about while the watch thread is busy, so that the watch reads the
// moves in one go: the catalogue ends equal to the disk. Each case names what it leaves under
// Docs; the file `after` is written once the watch thread reads again.
struct MoveCase {
  const char* title;
  std::function<void(const fs::path& docs, const fs::path& outside)> act;
  const char* after;
  std::vector<std::string> left;
};

class WatcherMovesTest : public WatcherTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(WatcherMovesTest, TheCatalogueEndsEqualToTheDisk) {
  const MoveCase& c = GetParam();
  fs::path docs = archive / "Docs";
  fs::path outside = root.path() / "outside";
  fs::create_directories(outside);
  Watch(archive);
  WriteFile(docs / "d" / "a.xml", InvoiceXml("M-1"));
  WriteFile(docs / "d" / "b.xml", InvoiceXml("M-2"));
  ASSERT_TRUE(WaitFor([&] { return DocumentCount(catalogue) == 2; }));
  {
    // The watch thread stops at the registry with the first document.
    CMutex registryLock(FALSE, "safearrayindex");
    while (!registryLock.Lock()) {  // no time-out: taken at the first call
    }
    WriteFile(docs / "busy.xml", InvoiceXml("M-3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.act(docs, outside);
    registryLock.Unlock();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  WriteFile(docs / c.after, InvoiceXml("M-4"));
  auto exact = [&] {
    if (DocumentCount(catalogue) != static_cast<int>(c.left.size()) + 1) return false;
    if (!Catalogued((docs / "busy.xml").string(), catalogue)) return false;
    for (const auto& name : c.left)
      if (!Catalogued((docs / name).string(), catalogue)) return false;
    return true;
  };
  EXPECT_TRUE(WaitFor(exact)) << DocumentCount(catalogue);
}

INSTANTIATE_TEST_SUITE_P(FastMoves, WatcherMovesTest,
                         ::testing::Values(MoveCase{"moved_out_and_made_again",
                                                    [](const fs::path& docs, const fs::path& outside) {
                                                      fs::rename(docs / "d", outside / "d");
                                                      fs::create_directory(docs / "d");
                                                      WriteFile(docs / "d" / "a.xml", InvoiceXml("N-1"));
                                                    },
                                                    "d/late.xml",
                                                    {"d/a.xml", "d/late.xml"}},
                                           MoveCase{"renamed_then_moved_out",
                                                    [](const fs::path& docs, const fs::path& outside) {
                                                      fs::rename(docs / "d", docs / "e");
                                                      fs::rename(docs / "e", outside / "e");
                                                    },
                                                    "zz.xml",
                                                    {"zz.xml"}},
                                           // Renamed before the watch read its arrival: it is
                                           // watched under its new name.
                                           MoveCase{"moved_in_and_renamed",
                                                    [](const fs::path& docs, const fs::path& outside) {
                                                      WriteFile(outside / "m" / "in.xml", InvoiceXml("N-2"));
                                                      fs::rename(outside / "m", docs / "m");
                                                      fs::rename(docs / "m", docs / "n");
                                                    },
                                                    "n/late.xml",
                                                    {"d/a.xml", "d/b.xml", "n/in.xml", "n/late.xml"}}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.title); });

TEST_F(WatcherTest, StopFolderEndsTheFoldersWatchesAndReleasesItsCatalogueOnce) {
  fs::path proc = root.path() / "Proc";
  fs::create_directories(proc);
  folder.SetProcessingPath(proc.c_str());
  Watch(archive);
  Watch(proc);
  PX::CFolder other;
  other.SetReference("OTHER");
  other.SetArchivePath((root.path() / "OtherArch").c_str());
  fs::create_directories(root.path() / "OtherArch" / "Docs");
  Watch(root.path() / "OtherArch", other);
  ASSERT_EQ(Watched().size(), 3u);
  WriteFile(proc / "p.xml", InvoiceXml("P-1"));
  ASSERT_TRUE(WaitFor([&] { return Catalogued((proc / "p.xml").string(), catalogue); }));

  PX::CFolder stranger;
  stranger.SetReference("NOBODY");
  watcher->StopFolder(stranger);
  EXPECT_EQ(Watched().size(), 3u);

  PX::CFolder twin;
  twin.SetReference("ref");  // another folder: references are compared exactly
  watcher->StopFolder(twin);
  EXPECT_EQ(Watched().size(), 3u);

  PX::CFolder same;
  same.SetReference("REF");
  watcher->StopFolder(same);
  EXPECT_EQ(Watched(), std::vector<std::string>{(root.path() / "OtherArch" / "Docs").string() + "/"});
  EXPECT_EQ(IndexWriterRegistry::Instance().Find(catalogue.c_str()), nullptr);
  EXPECT_FALSE(fs::exists(proc / MONITORING_STOP_FILE));
  EXPECT_FALSE(fs::exists(archive / "Docs" / MONITORING_STOP_FILE));
  // Not watched any more: a new file stays out of the catalogue, which was closed cleanly.
  EXPECT_EQ(DocumentCount(catalogue), 1);
}

// Two folders whose references and archives differ only in letter case: each document goes
// into its own folder's catalogue.
TEST_F(WatcherTest, FoldersThatDifferInCaseKeepTheirDocumentsApart) {
  PX::CFolder twin;
  twin.SetReference("ref");
  fs::path twinArchive = root.path() / "arch";
  twin.SetArchivePath(twinArchive.c_str());
  std::string twinCatalogue = (twinArchive / "Catalogue_IS" / "ref").string();
  fs::create_directories(twinArchive / "Docs");
  fs::create_directories(twinCatalogue);
  Watch(archive);
  Watch(twinArchive, twin);
  for (int i = 0; i < 3; ++i) {
    WriteFile(archive / "Docs" / ("u" + std::to_string(i) + ".xml"), InvoiceXml("U-" + std::to_string(i)));
    WriteFile(twinArchive / "Docs" / ("l" + std::to_string(i) + ".xml"), InvoiceXml("L-" + std::to_string(i)));
  }
  // Each count is waited for: on a loaded machine a file's later change may reach its flush
  // thread after the file was catalogued, and its new reading replaces the document then.
  EXPECT_TRUE(WaitFor([&] { return DocumentCount(catalogue) == 3 && DocumentCount(twinCatalogue) == 3; }))
      << DocumentCount(catalogue) << " + " << DocumentCount(twinCatalogue);
  EXPECT_TRUE(Catalogued((twinArchive / "Docs" / "l0.xml").string(), twinCatalogue));
}

TEST_F(WatcherTest, StopAllReleasesEveryEntryAlsoWithoutWatchedDirectories) {
  auto* entry = IndexWriterRegistry::Instance().GetOrCreate(catalogue.c_str(), TRUE, catalogue.c_str(),
                                                            &SharedIndexTool(), FALSE, TRUE, nullptr);
  ASSERT_NE(entry, nullptr);
  watcher->StopAll();
  EXPECT_EQ(IndexWriterRegistry::Instance().GetCount(), 0);
  watcher->StopAll();  // a second stop finds nothing to do
}

TEST_F(WatcherTest, ADirectoryRemovedWhileWatchedEndsOnlyItsOwnWatch) {
  fs::create_directories(archive / "Other");
  Watch(archive);
  ASSERT_EQ(Watched().size(), 2u);
  fs::remove_all(archive / "Docs");
  WriteFile(archive / "Other" / "o.xml", InvoiceXml("R-1"));
  EXPECT_TRUE(WaitFor([&] { return Catalogued((archive / "Other" / "o.xml").string(), catalogue); }));
  watcher->StopAll();
  EXPECT_TRUE(Watched().empty());
}

}  // namespace
