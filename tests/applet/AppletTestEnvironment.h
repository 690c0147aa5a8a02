// A private service manager, registry and service directory for one applet test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace applet_test {

class AppletTestEnvironment {
 public:
  // Points the service manager and the registry at fresh directories of this test, and
  // works in its root (without a service the applet keeps its file in the current directory).
  AppletTestEnvironment();
  ~AppletTestEnvironment();

  const std::filesystem::path& Root() const { return root_; }
  // Where the test service's program lies: the applet's "service directory".
  const std::filesystem::path& ServiceDirectory() const { return serviceDirectory_; }
  // Makes the service's directory `directory` (made with its parents), before InstallService.
  void UseServiceDirectory(const std::filesystem::path& directory);
  std::string ServiceBinary() const { return (ServiceDirectory() / "Veltrane").string(); }

  // Registers the quick test service under the indexing service's name, with its program
  // quoted and an argument, as the installer registers the real one.
  void InstallService(const std::string& displayName = "Pella Vox Indexing Service");
  // Stops the test service if it runs (teardown).
  void StopService();

  // What the test service noted, one entry a line.
  std::vector<std::string> ServiceEvents() const;
  // The directory of the project's programs (this test's own).
  static std::filesystem::path BinaryDirectory();
  std::string ReadFile(const std::filesystem::path& path) const;
  void WriteFile(const std::filesystem::path& path, const std::string& text) const;

 private:
  testsupport::TempDir dir_{"mistlake-test"};
  std::filesystem::path root_ = dir_.path();
  std::filesystem::path serviceDirectory_ = root_ / "svc";
  std::filesystem::path previousDirectory_;
  bool installed_ = false;
  // The service manager and registry of the test's directory, while it lives.
  testsupport::ScopedEnv env_;
};

}  // namespace applet_test
