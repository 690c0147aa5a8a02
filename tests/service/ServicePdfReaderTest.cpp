// The service's PDF readers under faults: a reader that hangs in one folder, a reader
// program that cannot run for a while, and another process that tries to reach a reader.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"
#include "support/Wait.h"

using namespace servicetest;

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Another process of the same user, as any local user could: it watches the machine's
// Unix sockets and connects five of its own (more than a listen backlog of four lets
// through) to every one named for a reader of the service `program` runs, and holds them.
// It leaves the file `found` once it has found one.
void FillEveryReaderSocket(const fs::path& program, const fs::path& found) {
  std::vector<int> held;
  std::vector<char> table(1 << 22);
  const std::string mark = "@pdftextkit-reader";
  for (;;) {
    const int fd = ::open("/proc/net/unix", O_RDONLY);
    size_t size = 0;
    for (ssize_t n; fd >= 0 && size < table.size() && (n = ::read(fd, table.data() + size, table.size() - size)) > 0;)
      size += static_cast<size_t>(n);
    if (fd >= 0) ::close(fd);
    const std::string_view text(table.data(), size);
    for (size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
      const std::string_view name = text.substr(at + 1, text.find('\n', at) - at - 1);
      // Named for the process it serves: other services on this machine are left alone.
      const std::string pid(name.substr(mark.size(), name.find('-', mark.size()) - mark.size()));
      std::error_code error;
      if (fs::read_symlink("/proc/" + pid + "/exe", error) != program) continue;
      if (!fs::exists(found)) WriteFile(found, "found");
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      for (int n = 0; n < 5; ++n) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), length) == 0)
          held.push_back(socket);
      }
    }
  }
}

// A process that keeps a processor busy.
void Spin() {
  for (volatile unsigned long n = 0;; n = n + 1) {
  }
}

// The first processor this process may run on, where the service pins itself.
int FirstProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int cpu = 0;
  while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed)) ++cpu;
  return cpu;
}

// Two processes keeping the service's processor busy, so that a reader's start takes the
// time it takes on a busy machine.
std::vector<std::unique_ptr<testsupport::ChildProcess>> BusyServiceProcessor() {
  std::vector<std::unique_ptr<testsupport::ChildProcess>> hogs;
  const int cpu = FirstProcessor();
  for (int n = 0; n < 2; ++n)
    hogs.push_back(std::make_unique<testsupport::ChildProcess>([cpu] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof one, &one);
      Spin();
    }));
  return hogs;
}

// The processors a process may run on, as /proc shows them ("0-7"); empty when it is gone.
std::string AllowedProcessors(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 18));
  return "";
}

// The processes running `program`.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program)
      found.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
  }
  return found;
}

class ServicePdfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = testsupport::BinDir();
    ASSERT_TRUE(fs::exists(bin + "/Veltrane")) << bin;
    service_ = std::make_unique<InstalledService>(root_.path(), bin, testsupport::SourceDir());
  }
  void TearDown() override { service_.reset(); }

  // Folders Alpha and Beta, each with one invoice, installed and started.
  void InstallAndStartTwoFolders() {
    for (const char* name : {"Alpha", "Beta"}) WriteInvoiceXml(Archive(name) / "Sales" / "first.xml", "F-1");
    std::string out;
    ASSERT_TRUE(service_->InstallFolders(
        {{"ALPHA", "Alpha", Archive("Alpha").string(), "", ""}, {"BETA", "Beta", Archive("Beta").string(), "", ""}}, {},
        &out))
        << out;
    ASSERT_TRUE(service_->Start());
  }
  // The same, watched and catalogued when this returns.
  void StartTwoFolders() {
    InstallAndStartTwoFolders();
    for (const char* name : {"Alpha", "Beta"})
      ASSERT_TRUE(service_->WaitForLine(std::string("starting monitoring for folder ") + name)) << service_->Log();
  }
  fs::path Archive(const std::string& name) const { return root_.path() / "data" / name; }
  std::string Catalogue(const std::string& name) const {
    std::string reference = name;
    for (char& c : reference) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (Archive(name) / "Catalogue_IS" / reference).string();
  }
  bool Catalogued(const std::string& folder, const fs::path& path) {
    for (const auto& p : CataloguePaths(Catalogue(folder), path.string()))
      if (p == path.string()) return true;
    return false;
  }
  // Written beside the tree and renamed in, so that the service never meets half a file.
  void Arrive(const fs::path& path, const std::string& text) {
    const fs::path staging = root_.path() / "staging" / path.filename();
    if (path.extension() == ".pdf")
      WriteInvoicePdf(staging, text);
    else
      WriteInvoiceXml(staging, text);
    fs::rename(staging, path);
  }
  fs::path Reader() const { return service_->Program() / "pdftextkit-reader"; }

  TempDir root_{"pdfreaders"};
  std::unique_ptr<InstalledService> service_;
};

// A PDF on which one folder's reader hangs holds up no other folder: Beta's new pair is
// catalogued while Alpha's reader still hangs, and the stop does not wait for it.
TEST_F(ServicePdfReaderTest, AHangingPdfInOneFolderHoldsNoOtherFolderUp) {
  testsupport::ScopedEnv env;
  env.Set("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "600");
  StartTwoFolders();
  env.Restore();
  Arrive(Archive("Alpha") / "Sales" / "h-reader-hang.pdf", "never read okapi");
  ASSERT_TRUE(WaitUntil([&] { return AProcessHangs(Reader()); }, std::chrono::seconds(60))) << service_->Log();

  const fs::path xml = Archive("Beta") / "Sales" / "b2.xml", pdf = Archive("Beta") / "Sales" / "b2.pdf";
  Arrive(xml, "B-2");
  Arrive(pdf, "beta numbat");
  EXPECT_TRUE(WaitUntil([&] { return Catalogued("Beta", xml) && Catalogued("Beta", pdf); }, std::chrono::seconds(90)))
      << service_->Log();
  EXPECT_EQ(CatalogueHits(Catalogue("Beta"), "numbat"), 1);
  EXPECT_TRUE(AProcessHangs(Reader())) << "Beta's pair was to be catalogued while Alpha's reader hangs";
  // The service keeps to one processor; its readers do not share it, so that one spinning
  // on a hostile PDF slows neither the service nor another folder's reader.
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) > 1) {
    const std::vector<pid_t> services = ProcessesOf(service_->Program() / "Veltrane");
    ASSERT_EQ(services.size(), 1u);
    const std::string serviceProcessors = AllowedProcessors(services.front());
    for (const pid_t reader : ProcessesOf(Reader()))
      EXPECT_NE(AllowedProcessors(reader), serviceProcessors) << "a reader on the service's one processor";
  }
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
}

// A hanging PDF every 15 s in one folder, spinning on a processor or asleep in turn, holds no
// other folder's documents: each of Beta's pairs is catalogued within its settle time plus a
// few seconds, every time. The delay is what this test is about, so it is asserted; each wait
// itself waits for the state with a generous guard, so that a slow machine shows as a delay
// in the failure message rather than as a hang.
TEST_F(ServicePdfReaderTest, AHangingPdfEveryFifteenSecondsHoldsNoOtherFolderUp) {
  testsupport::ScopedEnv env("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  StartTwoFolders();
  env.Restore();
  // The PDF's settle time (the longer of the pair's) and the few seconds it may take beyond it.
  constexpr auto kSettle = std::chrono::seconds(10), kBeyond = std::chrono::seconds(10);
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const std::string n = std::to_string(round);
    Arrive(Archive("Alpha") / "Sales" / ("h" + n + (round % 2 ? "-reader-hang.pdf" : "-reader-spin.pdf")),
           "never read okapi");
    const fs::path xml = Archive("Beta") / "Sales" / ("b" + n + ".xml");
    const fs::path pdf = Archive("Beta") / "Sales" / ("b" + n + ".pdf");
    Arrive(xml, "B-" + n);
    Arrive(pdf, "beta numbat " + n);
    ASSERT_TRUE(
        WaitUntil([&] { return Catalogued("Beta", xml) && Catalogued("Beta", pdf); }, std::chrono::seconds(180)))
        << service_->Log();
    const auto delay = std::chrono::steady_clock::now() - start;
    EXPECT_LE(delay, kSettle + kBeyond) << "round " << round << ": Beta's pair took "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
                                        << " ms";
    std::this_thread::sleep_until(start + std::chrono::seconds(15));
  }
  EXPECT_EQ(CatalogueHits(Catalogue("Beta"), "numbat"), 5);
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
}

// At start, many PDFs that hang the reader hold no later folder's start up: each folder's
// start leaves its PDFs to its flush thread, which reads them one at a time, and the next
// folder starts (its invoice XML is catalogued) while the first folder's reader hangs on the
// first of them. A start is announced only once its PDFs are in. Both folders hold such PDFs,
// whichever the service starts first.
TEST_F(ServicePdfReaderTest, ManySlowPdfsMetAtStartHoldNoLaterFolderUp) {
  constexpr int kSlow = 150;
  for (const char* name : {"Alpha", "Beta"})
    for (int i = 0; i < kSlow; ++i)
      WriteInvoicePdf(Archive(name) / "Sales" / ("h" + std::to_string(1000 + i) + "-reader-hang.pdf"),
                      "never read okapi");
  testsupport::ScopedEnv env;
  env.Set("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "600");
  InstallAndStartTwoFolders();
  env.Restore();
  // A start that gave each of these PDFs even one second would hold the later folder for
  // 150 s and more: the guard is below that, and far above what the starts themselves need
  // on a loaded machine (the first start's pause of 20 s included).
  const auto started = [&](const char* name) { return Catalogued(name, Archive(name) / "Sales" / "first.xml"); };
  EXPECT_TRUE(WaitUntil([&] { return started("Alpha") && started("Beta"); }, std::chrono::seconds(120)))
      << service_->Log();
  EXPECT_TRUE(AProcessHangs(Reader())) << "each flush thread reads its first hanging PDF";
  EXPECT_EQ(service_->Log().find("starting monitoring for folder"), std::string::npos)
      << "no folder's PDFs are catalogued yet";
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
  EXPECT_EQ(Occurrences(service_->Log(), " ended by the stop"), 2u)
      << "one reading under way in each folder: " << service_->Log();
}

// No other process can reach a reader, however quick: one that tries at every reader start
// (the folder start's, each folder's flush thread's) holds no reading up, and the stop is
// prompt.
TEST_F(ServicePdfReaderTest, AnotherProcessTryingToReachTheReadersHoldsNothingUp) {
  const fs::path atStart = Archive("Alpha") / "Sales" / "at-start.pdf";
  WriteInvoicePdf(atStart, "alpha dingo");
  const fs::path found = root_.path() / "stranger-found-a-reader";
  const testsupport::ChildProcess stranger([&] { FillEveryReaderSocket(service_->Program() / "Veltrane", found); });
  ASSERT_TRUE(stranger.Started());
  const auto hogs = BusyServiceProcessor();
  StartTwoFolders();
  EXPECT_TRUE(WaitUntil([&] { return CatalogueHits(Catalogue("Alpha"), "dingo") == 1; })) << service_->Log();
  const fs::path alpha = Archive("Alpha") / "Sales" / "a2.pdf", beta = Archive("Beta") / "Sales" / "b2.pdf";
  Arrive(alpha, "alpha quoll");
  Arrive(beta, "beta quoll");
  EXPECT_TRUE(WaitUntil([&] { return Catalogued("Alpha", alpha) && Catalogued("Beta", beta); })) << service_->Log();
  EXPECT_EQ(CatalogueHits(Catalogue("Alpha"), "quoll") + CatalogueHits(Catalogue("Beta"), "quoll"), 2);
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
  EXPECT_FALSE(fs::exists(found)) << "a reader's channel could be found by another process";
}

// PDFs met while the reader program cannot run stay unread, with one record for the whole
// episode, and are read once it runs again: while the service runs, and across a restart.
TEST_F(ServicePdfReaderTest, APdfMetWhileTheReaderCannotRunIsReadOnceItCan) {
  StartTwoFolders();
  const std::string cannotRun = "could not be started";
  ASSERT_EQ(::chmod(Reader().c_str(), 0644), 0);
  const fs::path first = Archive("Alpha") / "Sales" / "down-1.pdf", second = Archive("Alpha") / "Sales" / "down-2.pdf";
  Arrive(first, "wombat one");
  Arrive(second, "wombat two");
  ASSERT_TRUE(
      WaitUntil([&] { return service_->ErrorLog().find(cannotRun) != std::string::npos; }, std::chrono::seconds(60)))
      << service_->Log();
  EXPECT_FALSE(Catalogued("Alpha", first));
  ASSERT_EQ(::chmod(Reader().c_str(), 0755), 0);
  EXPECT_TRUE(WaitUntil([&] { return CatalogueHits(Catalogue("Alpha"), "wombat") == 2; }, std::chrono::seconds(90)))
      << service_->Log();
  EXPECT_EQ(Occurrences(service_->ErrorLog(), cannotRun), 1u) << service_->ErrorLog();

  // Met again while the reader cannot run, then the service stopped: the next start reads it.
  ASSERT_EQ(::chmod(Reader().c_str(), 0644), 0);
  const fs::path third = Archive("Beta") / "Sales" / "down-3.pdf";
  Arrive(third, "quokka three");
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(service_->ErrorLog(), cannotRun) == 2; }, std::chrono::seconds(60)))
      << service_->ErrorLog();
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
  EXPECT_EQ(CatalogueHits(Catalogue("Beta"), "quokka"), 0);
  ASSERT_EQ(::chmod(Reader().c_str(), 0755), 0);
  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(service_->WaitForLine("starting monitoring for folder Beta")) << service_->Log();
  EXPECT_TRUE(WaitUntil([&] { return CatalogueHits(Catalogue("Beta"), "quokka") == 1; }, std::chrono::seconds(60)))
      << service_->Log();
  EXPECT_TRUE(service_->Stop(60)) << service_->LastExit();
}

}  // namespace
