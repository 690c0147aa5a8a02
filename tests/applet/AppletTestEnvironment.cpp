// A private service manager, registry and service directory for one applet test.
#include "AppletTestEnvironment.h"

#include <cstdlib>
#include <sstream>

#include "applet/ServiceControl.h"
#include "platform/svcmgr/ServiceManager.h"
#include "support/Files.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace applet_test {

// Makes the directories the environment variables name before setting them, then moves into the
// root, so the service manager, registry and applet all work inside this test's temporary
// directory.
AppletTestEnvironment::AppletTestEnvironment() {
  fs::create_directories(root_ / "db");
  fs::create_directories(root_ / "run");
  fs::create_directories(root_ / "registry");
  fs::create_directories(ServiceDirectory());
  env_.Set("VELTRANE_SVC_DB", (root_ / "db").string());
  env_.Set("VELTRANE_SVC_RUN", (root_ / "run").string());
  env_.Set("VELTRANE_REGISTRY_ROOT", (root_ / "registry").string());
  // Kept so the destructor can return to the directory the test started in.
  previousDirectory_ = fs::current_path();
  fs::current_path(root_);
}

void AppletTestEnvironment::UseServiceDirectory(const fs::path& directory) {
  fs::create_directories(directory);
  // ServiceBinary and ServiceEvents read this path, so a change made after InstallService leaves
  // the link and registration at the old place.
  serviceDirectory_ = directory;
}

fs::path AppletTestEnvironment::BinaryDirectory() { return testsupport::BinDir(); }

AppletTestEnvironment::~AppletTestEnvironment() {
  StopService();
  std::error_code ec;
  // The error_code form keeps a vanished directory from throwing out of the destructor.
  fs::current_path(previousDirectory_, ec);
}

void AppletTestEnvironment::InstallService(const std::string& displayName) {
  // The service's directory is the one of its registered path: a link of our own.
  fs::create_symlink(BinaryDirectory() / "applet_quick_service", ServiceBinary());
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // The command line quotes the linked program and adds "-service", as the installer registers the
  // real service.
  SC_HANDLE service =
      CreateService(manager, mistlake::SERVICE_NAME, displayName.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ("\"" + ServiceBinary() + "\" -service").c_str());
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // Set only after both calls succeed; an ASSERT failure returns early and leaves it false, so
  // StopService does nothing.
  installed_ = true;
}

void AppletTestEnvironment::StopService() {
  if (!installed_) return;
  // A service told to refuse STOP accepts it again after the user control 128.
  if (SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT)) {
    if (SC_HANDLE service = OpenService(manager, mistlake::SERVICE_NAME, SERVICE_USER_DEFINED_CONTROL)) {
      SERVICE_STATUS status;
      // Its result is ignored: the stop below is tried either way.
      ControlService(service, 128, &status);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  mistlake::StopServiceByName(mistlake::SERVICE_NAME);
}

std::vector<std::string> AppletTestEnvironment::ServiceEvents() const {
  std::vector<std::string> events;
  std::istringstream in(ReadFile(ServiceDirectory() / "events.log"));
  // One entry per line of events.log; an empty file gives an empty vector.
  for (std::string line; std::getline(in, line);) events.push_back(line);
  return events;
}

std::string AppletTestEnvironment::ReadFile(const fs::path& path) const { return testsupport::ReadFile(path); }

void AppletTestEnvironment::WriteFile(const fs::path& path, const std::string& text) const {
  testsupport::WriteFile(path, text);
}

}  // namespace applet_test
