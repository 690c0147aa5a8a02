// The service program under the service manager, installed by the install script into a
// test's own directory: the fixture of the end-to-end tests and its small helpers.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ServiceTestSupport.h"
#include "support/Shell.h"
#include "support/TestPaths.h"

namespace servicetest {

using testsupport::Quote;
using testsupport::RunCommand;

// Polls a condition until it holds; the limit only guards against a hang.
bool WaitFor(const std::function<bool()>& condition, int limitSeconds = 180);

class ServiceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(bin_ + "/Veltrane")) << bin_; }

  void Install(const std::string& foldersList) {
    std::string out;
    ASSERT_TRUE(service_.Install(foldersList, &out)) << out;
  }
  void InstallFolders(const std::vector<FolderSpec>& folders, const ConfigSpec& config = {}) {
    std::string out;
    ASSERT_TRUE(service_.InstallFolders(folders, config, &out)) << out;
  }
  void StartService() { ASSERT_TRUE(service_.Start()); }
  std::string State() { return service_.State(); }
  // Stops as the applet does: the stop marker first, then the STOP control; the process must
  // end cleanly.
  void Stop() { EXPECT_TRUE(service_.Stop()) << State() << ", " << service_.LastExit(); }
  std::string Log() { return service_.Log(); }
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }
  bool WaitForLog(const std::string& text) { return service_.WaitForLine(text, 180); }
  void WriteConfig(const ConfigSpec& spec) { service_.WriteConfig(spec); }
  // The process running the installed program.
  pid_t ServicePid() { return service_.Pid(); }

  TempDir root_{"e2e"};
  // The programs lie beside the test program; the install script in the source tree.
  std::string bin_ = testsupport::BinDir();
  InstalledService service_{root_.path(), bin_, testsupport::SourceDir()};
  const fs::path program_ = service_.Program();
  const fs::path log_ = program_ / "PXIndexing.log";
};

}  // namespace servicetest
