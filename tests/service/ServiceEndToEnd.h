// The service program under the service manager, installed by the install script into a
// test's own directory: the fixture of the end-to-end tests and its small helpers.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ServiceTestSupport.h"
#include "support/Shell.h"

namespace servicetest {

using testsupport::Quote;
using testsupport::RunCommand;

// Polls a condition until it holds; the limit only guards against a hang.
bool WaitFor(const std::function<bool()>& condition, int limitSeconds = 180);

class ServiceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Install(const std::string& foldersList);
  void StartService();
  std::string State();
  // Stops as the applet does: the stop marker first, then the STOP control.
  void Stop();
  std::string Log() { return ReadFile(log_); }
  bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }
  bool WaitForLog(const std::string& text) { return WaitFor([&] { return LogHas(text); }); }
  void WriteConfig(const ConfigSpec& spec) { WriteFile(program_ / "VeltraneConfig.xml", ConfigXml(spec)); }
  // The process running the installed program.
  pid_t ServicePid();

  TempDir root_{"e2e"};
  std::string bin_, source_;
  fs::path program_, log_;
  bool installed_ = false;
};

}  // namespace servicetest
