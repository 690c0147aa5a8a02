// The writer registry, the catalogue lock and a flush thread woken and stopped.
#include <future>

#include <gtest/gtest.h>

#include "common/ErrorLog.h"
#include "common/Tool_FileSystem.h"
#include "liveroad/LiveRoadSupport.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "service/liveroad/FlushThread.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/MissingCatalogue.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace liveroad_test;

namespace {

// Each test starts with the stop flag cleared and the Catalogue_IS folder made, and ends by
// letting go of the catalogue lock, stopping every flush thread and deleting every entry. The
// registry from Instance() is one object for the whole test program, so a test that skipped this
// teardown would leave its entries and threads to the next.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlushStopRequested = FALSE;
    fs::create_directories(dir.path() / "Catalogue_IS");
  }
  void TearDown() override {
    ReleaseCatalogLock();
    IndexWriterRegistry::Instance().StopAllFlushThreads();
    IndexWriterRegistry::Instance().DeleteAll();
    FlushStopRequested = FALSE;
  }
  IndexWriterRegistry& registry = IndexWriterRegistry::Instance();
  TempDir dir;
  // Only the parent folder exists: the catalogue folder itself is made only by a creating call,
  // which the lookup tests check for.
  std::string catalogue = (dir.path() / "Catalogue_IS" / "REF").string();
};

// The answer of a probe made by another thread than the caller's.
int ProbeFromAnotherThread(const std::string& path) {
  // The probe's answer depends on the thread that asks, so it runs on a thread of its own. get()
  // waits for that thread, so `path`, taken by reference, outlives it.
  return std::async(std::launch::async, [&] { return LockCatalog(path.c_str(), FALSE); }).get();
}

TEST_F(RegistryTest, LookupWithoutCreationCreatesNothing) {
  // With creation off, an unknown catalogue gives nullptr, adds no entry and leaves the catalogue
  // folder unmade.
  EXPECT_EQ(registry.GetOrCreate(catalogue.c_str(), FALSE, catalogue.c_str(), nullptr, FALSE, TRUE, nullptr), nullptr);
  EXPECT_EQ(registry.GetCount(), 0);
  EXPECT_FALSE(fs::exists(catalogue));
}

TEST_F(RegistryTest, PathsDifferingInLetterCaseAreTwoCataloguesAndAnEntryHasNoWriterUntilAsked) {
  // Creating an entry opens no writer: Writer() and Indexer() stay null until a lookup asks for
  // the writer.
  auto* entry =
      registry.GetOrCreate(catalogue.c_str(), TRUE, catalogue.c_str(), &SharedIndexTool(), FALSE, FALSE, nullptr);
  ASSERT_NE(entry, nullptr);
  // Whoever asks for an entry's writer holds its consumer lock.
  platform::MutexLock working(entry->ConsumerLock());
  EXPECT_EQ(entry->Writer(), nullptr);
  EXPECT_EQ(entry->Indexer(), nullptr);
  CString upper = catalogue.c_str();
  upper.MakeUpper();
  // The upper-case path matches no entry, so the lookup finds nothing and leaves the lower-case
  // entry's writer unopened.
  EXPECT_EQ(registry.GetOrCreate(upper, FALSE, upper, nullptr, FALSE, TRUE, nullptr), nullptr);
  EXPECT_EQ(entry->Writer(), nullptr);
  // The lookup form of the call on the exact path gives back the same entry and opens its writer,
  // still with one entry in all.
  EXPECT_EQ(registry.GetOrCreate(catalogue.c_str(), FALSE, catalogue.c_str(), nullptr, FALSE, TRUE, nullptr), entry);
  EXPECT_NE(entry->Writer(), nullptr);
  EXPECT_EQ(registry.GetCount(), 1);
}

TEST_F(RegistryTest, ReleaseOfNothingDoesNothing) {
  registry.GetOrCreate(catalogue.c_str(), TRUE, catalogue.c_str(), nullptr, FALSE, FALSE, nullptr);
  // An empty path and an unknown one match no entry, so the count stays at 1. Only the real path
  // removes it.
  registry.Release("", TRUE);
  registry.Release("/no/such/catalogue", TRUE);
  EXPECT_EQ(registry.GetCount(), 1);
  registry.Release(catalogue.c_str(), TRUE);
  EXPECT_EQ(registry.GetCount(), 0);
}

TEST_F(RegistryTest, LockNameTurnsSeparatorsIntoUnderscores) {
  // Every '/' of the path becomes '_' after the fixed prefix.
  EXPECT_EQ(CatalogLockName("/Arch/Catalogue_IS/REF").str(), "Veltrane lock catalog _Arch_Catalogue_IS_REF");
}

TEST_F(RegistryTest, ProbeAnswersZeroOnlyForTheCatalogueHeldByAnotherThread) {
  const std::string a = "/arch/Catalogue_IS/A", b = "/arch/Catalogue_IS/B";
  // The probe answers 1 unless another thread holds that same path. A path differing only in
  // letter case is another catalogue and answers 1.
  EXPECT_EQ(ProbeFromAnotherThread(a), 1);  // empty slot
  EXPECT_EQ(LockCatalog(a.c_str(), TRUE), 1);
  EXPECT_EQ(ProbeFromAnotherThread(a), 0);
  EXPECT_EQ(ProbeFromAnotherThread("/ARCH/catalogue_is/a"), 1);  // another catalogue
  EXPECT_EQ(ProbeFromAnotherThread(b), 1);
  ReleaseCatalogLock();
  EXPECT_EQ(ProbeFromAnotherThread(a), 1);
  EXPECT_EQ(ProbeFromAnotherThread(b), 1);
}

TEST_F(RegistryTest, AFlushThreadWokenHandlesItsQueueAndStops) {
  // A settle time of 0 lets the XML event be handled at once. The test puts back 2 when it ends.
  FlushSettleSecondsXml = 0;
  CTool_FileSystem fileSystem;
  fs::path invoice = dir.path() / "inv.xml";
  WriteFile(invoice, InvoiceXml("F-1"));
  auto* entry =
      registry.GetOrCreate(catalogue.c_str(), TRUE, catalogue.c_str(), &SharedIndexTool(), FALSE, FALSE, nullptr);
  ASSERT_NE(entry, nullptr);
  // Woken with an empty queue first: it opens its writer, refreshes it and sleeps again.
  entry->Wake();
  // The writer is read under the consumer lock, as the rule above asks of whoever reads it.
  EXPECT_TRUE(WaitFor([&] {
    platform::MutexLock working(entry->ConsumerLock());
    return entry->Writer() != nullptr;
  }));
  entry->PushEvent(invoice.c_str(), 1, catalogue.c_str(), &SharedIndexTool(), &fileSystem, nullptr);
  entry->Wake();
  EXPECT_TRUE(WaitFor([&] { return Catalogued(invoice.string(), catalogue); }));
  // The exit code is no longer STILL_ACTIVE once the stop has returned, which shows the thread
  // ended rather than slept.
  entry->StopFlushThread();
  DWORD code = 0;
  ASSERT_TRUE(entry->flushThread->GetExitCodeThread(code));
  EXPECT_NE(code, STILL_ACTIVE);
  FlushSettleSecondsXml = 2;
}

// A catalogue deleted while its flush thread holds a writer on it: the next event finds it
// gone, lets the writer go without making the catalogue again, stays queued for the folder's
// new start and asks for that start.
TEST_F(RegistryTest, ACatalogueDeletedUnderItsFlushThreadIsLetGoAndItsFolderStartedAgain) {
  FlushSettleSecondsXml = 0;
  // Empties the restart list first, so the later check sees only what this test asked for.
  TakeCataloguesToRestart();
  CTool_FileSystem fileSystem;
  const fs::path first = dir.path() / "first.xml", second = dir.path() / "second.xml";
  WriteFile(first, InvoiceXml("F-1"));
  WriteFile(second, InvoiceXml("F-2"));
  auto* entry =
      registry.GetOrCreate(catalogue.c_str(), TRUE, catalogue.c_str(), &SharedIndexTool(), FALSE, FALSE, nullptr);
  ASSERT_NE(entry, nullptr);
  entry->PushEvent(first.c_str(), FILE_ACTION_ADDED, catalogue.c_str(), &SharedIndexTool(), &fileSystem, nullptr);
  entry->Wake();
  ASSERT_TRUE(WaitFor([&] { return Catalogued(first.string(), catalogue); }));
  // As a folder start does once it made the catalogue.
  NoteCatalogueInUse(catalogue.c_str());
  // Deleted between two of the thread's steps, with its writer open on the catalogue.
  ASSERT_TRUE(WaitFor([&] {
    platform::MutexLock working(entry->ConsumerLock());
    // Deletes the catalogue only once the queue is empty and the writer is open. Holding the
    // consumer lock keeps the thread between two of its steps while the folder goes.
    if (entry->GetQueueSize() != 0 || !entry->Writer()) return false;
    fs::remove_all(catalogue);
    return true;
  }));
  entry->PushEvent(second.c_str(), FILE_ACTION_ADDED, catalogue.c_str(), &SharedIndexTool(), &fileSystem, nullptr);
  entry->Wake();
  ASSERT_TRUE(WaitFor([] { return CatalogueRestartRequested(); }));
  EXPECT_EQ(TakeCataloguesToRestart(), std::vector<CString>{catalogue.c_str()});
  EXPECT_TRUE(CatalogueIsMissing(catalogue.c_str()));
  // The second event stays queued for the folder's new start rather than being dropped.
  EXPECT_EQ(entry->GetQueueSize(), 1);
  {
    platform::MutexLock working(entry->ConsumerLock());
    EXPECT_EQ(entry->Writer(), nullptr);
  }
  FlushSettleSecondsXml = 2;
}

TEST_F(RegistryTest, AFlushThreadWithoutEntryRecordsItAndEnds) {
  UseErrorLog(dir.path() / "VeltranelogError.txt");
  // Both calls return 0 and write a line each to the error log: one for a path with no entry, one
  // for an empty path.
  EXPECT_EQ(FlushThread("/no/entry/for/this"), 0u);
  EXPECT_EQ(FlushThread(""), 0u);
  PXEXCEPTION::detail::ResetErrorLogState();
  std::ifstream in(dir.path() / "VeltranelogError.txt");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("No IndexWriterToRelease"), std::string::npos) << log;
  EXPECT_NE(log.find("No catalogue path found"), std::string::npos) << log;
}

TEST_F(RegistryTest, DrainOfACatalogueWithoutEventsDoesNothing) {
  // Draining a catalogue that has no entry makes no entry and no folder.
  registry.ProcessQueuedEvents(catalogue.c_str(), TRUE, TRUE);
  EXPECT_EQ(registry.GetCount(), 0);
  EXPECT_FALSE(fs::exists(catalogue));
}

}  // namespace
