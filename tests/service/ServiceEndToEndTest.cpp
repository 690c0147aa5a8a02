// The service program under the service manager, installed by the install script, on
// real folders: start-up scans, refusal of bad folder references, bad configuration,
// live updates, a SIGKILL in the middle of the first scan and the restart after it.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceEndToEnd.h"
#include "support/ScopedEnv.h"

using namespace servicetest;

namespace {

TEST_F(ServiceEndToEndTest, KilledInTheFirstScanAndRestartedCataloguesEveryDocumentExactlyOnce) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  std::set<std::string> documents;
  for (int i = 0; i < 120; ++i) {
    const std::string sub = i % 2 ? "Purchases" : "Sales";
    const std::string name = "inv-" + std::to_string(1000 + i);
    WriteInvoicePdf(archive / sub / (name + ".pdf"), "invoice " + name, 1 + i % 3);
    documents.insert((archive / sub / (name + ".pdf")).string());
    if (i % 3 == 0) {
      WriteInvoiceXml(archive / sub / (name + ".xml"), name);
      documents.insert((archive / sub / (name + ".xml")).string());
    }
  }
  const fs::path evil = root_.path() / "data" / "Evil";
  WriteInvoicePdf(evil / "Sales" / "keep.pdf", "must stay");
  InstallFolders({{"ALPHA", "Alpha Trading", archive.string(), "", ""},
                  {"../Evil", "Evil", evil.string(), "", ""},
                  {"OFF", "Switched off", evil.string(), "", "", false}});

  StartService();
  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  // Killed once the first sub-directory is committed, while the walk goes on.
  ASSERT_TRUE(WaitFor([&] { return CatalogueCount(catalogue) > 0; })) << Log();
  ASSERT_TRUE(service_.Kill()) << State();
  // How far the first scan had come (its committed documents), for the record.
  RecordProperty("catalogued_when_killed", CatalogueCount(catalogue));
  // A fast first scan may have ended before the kill: the lines waited for below must be
  // the restarted service's own.
  fs::remove(log_);

  StartService();
  ASSERT_TRUE(WaitForLog("starting monitoring for folder Alpha Trading")) << Log();
  const auto paths = CataloguePaths(catalogue, archive.string());
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), documents);
  EXPECT_EQ(paths.size(), documents.size()) << "no document twice";
  EXPECT_EQ(CatalogueCount(catalogue), static_cast<int>(documents.size()));

  const std::string log = Log();
  EXPECT_NE(log.find("Parameters Loaded Successfully\r\n"), std::string::npos);
  EXPECT_NE(log.find("Pellavox Folders.xml Loaded Successfully\r\n"), std::string::npos);
  EXPECT_NE(log.find(":error: Invalid Reference \"../Evil\" for folder Evil"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root_.path() / "data" / "Catalogue_IS"));
  EXPECT_FALSE(fs::exists(evil / "Catalogue_IS"));

  // Live: a new invoice is found, a removed one is dropped.
  const fs::path added = archive / "Sales" / "inv-new.pdf";
  WriteInvoicePdf(root_.path() / "inv-new.pdf", "zanzibar shipment");
  fs::rename(root_.path() / "inv-new.pdf", added);
  const fs::path removed = archive / "Purchases" / "inv-1001.pdf";
  fs::remove(removed);
  EXPECT_TRUE(WaitFor([&] { return CataloguePaths(catalogue, added.string()).size() == 1; }, 120)) << Log();
  EXPECT_TRUE(WaitFor([&] { return CataloguePaths(catalogue, removed.string()).empty(); }, 120));

  Stop();
  const std::string end = Log();
  EXPECT_NE(end.find("\tStopping...\r\n"), std::string::npos);
  EXPECT_EQ(end.rfind("\tStopped\r\n"), end.size() - std::string("\tStopped\r\n").size()) << end;
}

// systemd runs the service in the foreground and stops it with SIGTERM: a clean stop must
// read as one (exit status 0), or every stop would be recorded as a failure.
TEST_F(ServiceEndToEndTest, SigtermToTheForegroundRunEndsWithStatusZero) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  WriteInvoicePdf(archive / "Sales" / "one.pdf", "invoice one");
  InstallFolders({{"ALPHA", "Alpha Trading", archive.string(), "", ""}});

  const pid_t run = service_.RunInForeground();
  ASSERT_GT(run, 0);
  ASSERT_TRUE(WaitForLog("starting monitoring for folder Alpha Trading")) << Log();
  EXPECT_TRUE(service_.Terminate(run)) << service_.LastExit() << "\n" << Log();
  const std::string end = Log();
  EXPECT_EQ(end.rfind("\tStopped\r\n"), end.size() - std::string("\tStopped\r\n").size()) << end;
}

// An installation runs from its program directory alone: with the build tree out of sight
// (a mount namespace lays an empty file system over it, as if it had been moved away), the
// installed service starts, reads its documents and stops cleanly.
TEST_F(ServiceEndToEndTest, TheInstalledServiceRunsWithItsBuildTreeMovedAway) {
  const fs::path archive = root_.path() / "data" / "Alpha";
  WriteInvoicePdf(archive / "Sales" / "one.pdf", "invoice one");
  WriteInvoiceXml(archive / "Sales" / "two.xml", "two");
  InstallFolders({{"ALPHA", "Alpha Trading", archive.string(), "", ""}});
  // The service manager's command is the administrator's, not the installation's.
  const fs::path vsc = root_.path() / "vsc";
  fs::copy_file(bin_ + "/vsc", vsc);
  const std::string buildTree = fs::path(bin_).parent_path().string();

  int hidden[2];
  ASSERT_EQ(::pipe2(hidden, O_CLOEXEC), 0);
  fs::remove(log_);
  const pid_t run = ::fork();
  if (run == 0) {
    const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", buildTree.c_str(), "tmpfs", 0, "size=64k") == 0;
    const char answer = ok ? '1' : '0';
    if (::write(hidden[1], &answer, 1) != 1 || !ok) ::_exit(77);
    ::execl(vsc.c_str(), vsc.c_str(), "run", "Pella Vox Indexing Service", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(run, 0);
  ::close(hidden[1]);
  char answer = '0';
  const bool read = ::read(hidden[0], &answer, 1) == 1;
  ::close(hidden[0]);
  if (!read || answer != '1') {
    ::waitpid(run, nullptr, 0);
    GTEST_SKIP() << "no mount namespace here (needs root): the build tree cannot be hidden";
  }

  int status = 0;
  bool ended = false;
  const std::string catalogue = (archive / "Catalogue_IS" / "ALPHA").string();
  EXPECT_TRUE(WaitFor([&] {
    ended = ended || ::waitpid(run, &status, WNOHANG) == run;
    return ended || CataloguePaths(catalogue, archive.string()).size() == 2;
  })) << Log();
  ASSERT_FALSE(ended) << "the installed service did not run without its build tree (status " << status << ")\n"
                      << Log();
  EXPECT_TRUE(WaitForLog("starting monitoring for folder Alpha Trading")) << Log();
  EXPECT_TRUE(service_.Terminate(run)) << service_.LastExit() << "\n" << Log();
}

TEST_F(ServiceEndToEndTest, BadStartingPointsGiveTheirLogLines) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string expectedLine;
    bool keepsRunning;
  };
  const fs::path data = root_.path() / "data";
  const std::string list = (data / "Pellavox Folders.xml").string();
  const fs::path archive = data / "Beta";
  auto goodList = [&] {
    WriteInvoicePdf(archive / "Sales" / "b1.pdf", "beta one");
    WriteFile(list, FoldersListXml({{"BETA", "Beta", archive.string(), "", ""}}));
  };
  const std::vector<Case> cases = {
      {"no configuration and no registry value", [&] { fs::remove(program_ / "VeltraneConfig.xml"); },
       ":error: Error While Loading Parameters", false},
      {"folders list missing",
       [&] {
         ConfigSpec c;
         c.foldersList = (data / "missing.xml").string();
         WriteConfig(c);
       },
       ":error: Pellavox Folders.xml path is not valid", false},
      {"catalogues directory missing",
       [&] {
         goodList();
         ConfigSpec c;
         c.foldersList = list;
         c.catalogues = (data / "no-catalogues").string();
         WriteConfig(c);
       },
       ":error: Catalogues path is not valid", false},
      {"folders list not XML",
       [&] {
         WriteFile(list, "<Folders><Folder>");
         ConfigSpec c;
         c.foldersList = list;
         WriteConfig(c);
       },
       ":error: Error While Loading Pellavox Folders.xml", true},
      {"configuration not XML, folders list from the registry",
       [&] {
         goodList();
         WriteFile(program_ / "VeltraneConfig.xml", "<PXIndexingConfig>");
         ASSERT_EQ(RunCommand(Quote(bin_ + "/veltrane-setup") + " set-folder-list " + Quote(list)), 0);
       },
       "starting monitoring for folder Beta", true},
      {"archive directory missing",
       [&] {
         fs::remove_all(archive);
         WriteFile(list, FoldersListXml({{"BETA", "Beta", archive.string(), (data / "Proc").string(), ""}}));
         ConfigSpec c;
         c.foldersList = list;
         WriteConfig(c);
       },
       "directory " + (data / "Proc").string() + " doesn't exist", true},
  };
  WriteFile(list, FoldersListXml({}));
  Install(list);
  // The install script writes FolderList; the cases decide whether there is one.
  fs::remove_all(root_.path() / "registry");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    c.prepare();
    StartService();
    EXPECT_TRUE(WaitForLog(c.expectedLine)) << Log();
    if (c.keepsRunning) {
      EXPECT_EQ(State(), "RUNNING");
      Stop();
    } else {
      EXPECT_TRUE(WaitFor([&] { return State() == "STOPPED"; })) << State();
      EXPECT_EQ(Log().find("starting monitoring"), std::string::npos);
    }
  }
}

TEST_F(ServiceEndToEndTest, WithoutALogPathTheServiceLogsInTheLogDirectoryItIsGiven) {
  // As the systemd unit runs it: the program directory is read-only there.
  const fs::path logs = root_.path() / "logs", archive = root_.path() / "data" / "Gamma";
  fs::create_directories(logs);
  WriteInvoicePdf(archive / "Sales" / "g1.pdf", "gamma one");
  InstallFolders({{"GAMMA", "Gamma", archive.string(), "", ""}});
  testsupport::ScopedEnv logDir("VELTRANE_LOG_DIR", logs.string());
  StartService();
  logDir.Restore();
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(logs / "PXIndexing.log").find("starting monitoring") != std::string::npos;
  })) << ReadFile(logs / "PXIndexing.log");
  EXPECT_FALSE(fs::exists(log_)) << "the activity log went beside the program";
  EXPECT_FALSE(fs::exists(program_ / "VeltranelogError.txt"));
  Stop();
}

}  // namespace
