// The end-to-end fixture: install, start, stop and query the service through vsc.
#include "ServiceEndToEnd.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>

#include "support/TestPaths.h"
#include "support/Wait.h"

namespace servicetest {

namespace {
const char* const kService = "Pella Vox Indexing Service";
}  // namespace

bool WaitFor(const std::function<bool()>& condition, int limitSeconds) {
  return testsupport::WaitFor(condition, std::chrono::seconds(limitSeconds), std::chrono::milliseconds(100));
}

void ServiceEndToEndTest::SetUp() {
  // The programs lie beside the test program; the scripts in the source tree.
  bin_ = testsupport::BinDir();
  source_ = testsupport::SourceDir();
  ASSERT_TRUE(fs::exists(bin_ + "/Veltrane")) << bin_;
  program_ = root_.path() / "program";
  fs::create_directories(program_);
  // The service manager's database, its run-time files and the registry stay in the
  // test's own directory; the service inherits them from vsc.
  ::setenv("VELTRANE_SVC_DB", (root_.path() / "services").c_str(), 1);
  ::setenv("VELTRANE_SVC_RUN", (root_.path() / "run").c_str(), 1);
  ::setenv("VELTRANE_REGISTRY_ROOT", (root_.path() / "registry").c_str(), 1);
  ::setenv("VELTRANE_EVENTLOG_FILE", (root_.path() / "eventlog.txt").c_str(), 1);
  log_ = program_ / "PXIndexing.log";
}

void ServiceEndToEndTest::TearDown() {
  if (installed_ && State() != "STOPPED") Stop();
}

void ServiceEndToEndTest::Install(const std::string& foldersList) {
  std::string out;
  ASSERT_EQ(RunCommand("bash " + Quote(source_ + "/scripts/install-service.sh") + " " + Quote(bin_) + " " +
                           Quote(program_.string()) + " " + Quote(foldersList),
                       &out),
            0)
      << out;
  installed_ = true;
}

void ServiceEndToEndTest::StartService() {
  std::string out;
  ASSERT_EQ(RunCommand(Quote(bin_ + "/vsc") + " start " + Quote(kService), &out), 0) << out;
}

std::string ServiceEndToEndTest::State() {
  std::string out;
  RunCommand(Quote(bin_ + "/vsc") + " query " + Quote(kService), &out);
  const auto at = out.find("STATE");
  if (at == std::string::npos) return "";
  const auto line = out.substr(at, out.find('\n', at) - at);
  for (const char* s : {"STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING"})
    if (line.find(s) != std::string::npos) return s;
  return line;
}

void ServiceEndToEndTest::Stop() {
  WriteFile(program_ / "_stop_", "stop\r\n");
  RunCommand(Quote(bin_ + "/vsc") + " stop " + Quote(kService));
  EXPECT_TRUE(WaitFor([&] { return State() == "STOPPED"; })) << State();
}

pid_t ServiceEndToEndTest::ServicePid() {
  const std::string exe = (program_ / "Veltrane").string();
  DIR* proc = ::opendir("/proc");
  pid_t found = 0;
  for (dirent* e; proc && (e = ::readdir(proc));) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec).string() == exe) found = pid;
  }
  if (proc) ::closedir(proc);
  return found;
}

}  // namespace servicetest
