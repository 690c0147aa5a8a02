// The applet's service control: calls over the service manager and the indexing service's wrappers.
#include "applet/ServiceControl.h"

#include <cstdio>
#include <memory>

#include "common/Tool_FileSystem.h"
#include "platform/sync.h"

namespace mistlake {

namespace {

// The manager database every call here opens. All the handles below come from it.
constexpr const char* kActiveDatabase = "ServicesActive";

// Closes a manager or service handle when it goes out of scope.
struct HandleCloser {
  // unique_ptr calls the deleter only for a non-null handle, so a failed open never reaches
  // CloseServiceHandle. The manager is declared before the service, so it is closed after the
  // service handle.
  void operator()(ServiceHandleData* handle) const { CloseServiceHandle(handle); }
};
using ScopedHandle = std::unique_ptr<ServiceHandleData, HandleCloser>;

// These are the four transitional states. ServiceCommand keeps polling while the service is in any
// of them.
bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

}  // namespace

// Opens both handles with full rights, sends at most one request, then waits for the state to
// settle. The result is that of the request, not of the final state.
BOOL ServiceCommand(const char* machine, const char* serviceName, DWORD operation) {
  ScopedHandle manager(OpenSCManager(machine, kActiveDatabase, SC_MANAGER_ALL_ACCESS));
  if (!manager) return FALSE;
  // A service that cannot be opened or queried has been neither started nor stopped.
  ScopedHandle service(OpenService(manager.get(), serviceName, SERVICE_ALL_ACCESS));
  if (!service) return FALSE;
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) return FALSE;

  // Starts at TRUE, so three cases send nothing and still succeed: a start of a service that is
  // not stopped, a stop of a stopped one, and any other operation value.
  BOOL result = TRUE;
  if (operation == SERVICE_COMMAND_START) {
    if (status.dwCurrentState == SERVICE_STOPPED) result = StartService(service.get(), 0, nullptr);
  } else if (operation == SERVICE_COMMAND_STOP) {
    if (status.dwCurrentState != SERVICE_STOPPED) {
      result = ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    }
  }
  // Follow the service through its pending states, also after a refused request.
  while (QueryServiceStatus(service.get(), &status) && IsPending(status.dwCurrentState)) {
    // Polled once a second. The call returns only when a query fails or the state is no longer
    // pending.
    Sleep(1000);
  }
  return result;
}

int QueryServiceState(const char* machine, const char* serviceName) {
  // Reading the state needs only the rights every user holds: asking for all access
  // would make an unprivileged dialog see a running service as stopped.
  ScopedHandle manager(OpenSCManager(machine, kActiveDatabase, SC_MANAGER_CONNECT));
  if (!manager) return -1;
  ScopedHandle service(OpenService(manager.get(), serviceName, SERVICE_QUERY_STATUS));
  // A service that cannot be opened gives 0, not -1. MayServiceBeRunning reads 0 as not running
  // and -1 as maybe running.
  if (!service) return 0;
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) return -1;
  return static_cast<int>(status.dwCurrentState);
}

std::optional<QUERY_SERVICE_CONFIG> QueryServiceConfiguration(const char* machine, const char* serviceName) {
  ScopedHandle manager(OpenSCManager(machine, kActiveDatabase, SC_MANAGER_CONNECT));
  if (!manager) return std::nullopt;
  ScopedHandle service(OpenService(manager.get(), serviceName, SERVICE_QUERY_CONFIG));
  if (!service) return std::nullopt;
  QUERY_SERVICE_CONFIG config;
  if (!QueryServiceConfig(service.get(), &config)) return std::nullopt;
  return config;
}

std::vector<ENUM_SERVICE_STATUS> EnumerateServices(const char* machine, DWORD serviceType) {
  std::vector<ENUM_SERVICE_STATUS> services;
  ScopedHandle manager(OpenSCManager(machine, kActiveDatabase, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return services;
  // A failed enumeration drops whatever it had filled in, so callers get all the entries or none.
  if (!EnumServicesStatus(manager.get(), serviceType, SERVICE_STATE_ALL, services)) services.clear();
  return services;
}

BOOL StartServiceByName(const CString& serviceName) {
  return ServiceCommand(nullptr, serviceName, SERVICE_COMMAND_START);
}

BOOL StopServiceByName(const CString& serviceName) {
  return ServiceCommand(nullptr, serviceName, SERVICE_COMMAND_STOP);
}

// Unlike StopServiceByName, this asks only for stop and query rights and does not wait. A stop
// already pending counts as taken.
BOOL RequestServiceStop(const CString& serviceName) {
  ScopedHandle manager(OpenSCManager(nullptr, kActiveDatabase, SC_MANAGER_CONNECT));
  if (!manager) return FALSE;
  ScopedHandle service(OpenService(manager.get(), serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return FALSE;
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) return FALSE;
  if (status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == SERVICE_STOP_PENDING) return TRUE;
  return ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
}

BOOL RestartServiceByName(const CString& serviceName) {
  // Each call waits through the pending states, so the start is sent only once the stop has
  // settled. A failed stop sends no start.
  if (!ServiceCommand(nullptr, serviceName, SERVICE_COMMAND_STOP)) return FALSE;
  return ServiceCommand(nullptr, serviceName, SERVICE_COMMAND_START);
}

BOOL IsServiceRunning(const CString& serviceName) {
  return QueryServiceState(nullptr, serviceName) == static_cast<int>(SERVICE_RUNNING);
}

BOOL MayServiceBeRunning(const CString& serviceName) {
  const int state = QueryServiceState(nullptr, serviceName);
  // Example: a start-pending service, or -1 from a manager that cannot be opened, gives TRUE. A
  // service that cannot be opened (0), or a stopped one, gives FALSE.
  return state == -1 || state > static_cast<int>(SERVICE_STOPPED);
}

BOOL IsServiceInstalled() {
  // Matches the display name, not the service name, reading the configuration of every Win32
  // service in turn. Services whose configuration cannot be read are skipped.
  for (const ENUM_SERVICE_STATUS& entry : EnumerateServices(nullptr, SERVICE_WIN32)) {
    const std::optional<QUERY_SERVICE_CONFIG> config = QueryServiceConfiguration(nullptr, entry.ServiceName);
    if (config && config->DisplayName == SERVICE_NAME) return TRUE;
  }
  return FALSE;
}

CString ProgramOfCommandLine(const CString& commandLine) {
  const std::string& line = commandLine.str();
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  // Example: for the line "a b.exe" -k, start is 0 and the closing quote is at 8, so substr(1, 7)
  // gives a b.exe. An unclosed quote keeps the rest of the line.
  if (line[start] == '"') {
    const size_t end = line.find('"', start + 1);
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  const size_t end = line.find_first_of(" \t", start);
  // An unquoted program ends at the first blank or tab, so svc.exe -k gives svc.exe.
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CString GetServiceBinaryPath() {
  const std::optional<QUERY_SERVICE_CONFIG> config = QueryServiceConfiguration(nullptr, SERVICE_NAME);
  // The registration is a command line: quotes and arguments are no part of the file.
  return config ? ProgramOfCommandLine(config->BinaryPathName) : CString();
}

CString GetServiceDirectory() {
  const CString binary = GetServiceBinaryPath();
  if (binary.IsEmpty()) return "";
  CTool_FileSystem fs;
  CString directory = fs.GetParentFolder(binary);
  // The trailing separator lets WriteStopMarker append the marker's name directly.
  fs.AddBackslash(directory);
  return directory;
}

void WriteStopMarker() {
  const CString path = GetServiceDirectory() + STOP_MARKER_FILE;
  // The service only needs the marker to end its work early; the stop goes on without it.
  if (FILE* file = std::fopen(path, "ab")) {
    std::fputs("stop\r\n", file);
    std::fclose(file);
  }
}

BOOL StopIndexingService() {
  // The marker is written before the stop request, so it is in place while the service handles the
  // stop.
  WriteStopMarker();
  return StopServiceByName(SERVICE_NAME);
}

}  // namespace mistlake
