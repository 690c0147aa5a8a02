// The service manager's client calls on handles and records: open, create, delete,
// close, and the queries. Start and control are in Start.cpp and Control.cpp.
#include <unistd.h>

#include <cerrno>

#include <strings.h>

#include <algorithm>

#include "platform/svcmgr/Handles.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/svcmgr/Support.h"

namespace svc = platform::svcmgr;
using svc::Fail;
using svc::Valid;

namespace {

// Rights every user holds; anything else needs root or the database's owner.
constexpr DWORD kManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
// OpenService grants these to any caller; a request with any other bit needs CallerIsPrivileged.
constexpr DWORD kServiceReadRights =
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;

// Null, "", ".", "localhost" and this host's name in any case are local; leading backslashes are
// dropped first, so "\\HOST" matches host "host". If gethostname fails, only the fixed names
// count.
bool IsLocalMachine(const char* machine) {
  if (machine == nullptr || *machine == '\0') return true;
  std::string m(machine);
  while (!m.empty() && m[0] == '\\') m.erase(0, 1);
  if (m == "." || m == "localhost") return true;
  // At most 255 bytes are read, so the zeroed last byte always ends the string.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return strcasecmp(m.c_str(), host) == 0;
}

// Sets the thread's last error; returns no handle.
SC_HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Each handle is its own heap object, which the caller holds until CloseServiceHandle; it keeps
// only the name, so every later call reads the store again.
SC_HANDLE NewHandle(bool isManager, DWORD access, const std::string& name) {
  auto* h = new ServiceHandleData;
  h->isManager = isManager;
  h->access = access;
  h->name = name;
  return h;
}

}  // namespace

SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess) {
  // Any remote machine name is refused as access denied, not as a network error.
  if (!IsLocalMachine(machineName)) return FailHandle(ERROR_ACCESS_DENIED);
  // Only the default database exists: null, "", or "ServicesActive" in any case.
  if (databaseName && *databaseName && strcasecmp(databaseName, "ServicesActive") != 0)
    return FailHandle(ERROR_INVALID_NAME);
  // The directory check applies to every caller, readers included; rights beyond
  // kManagerReadRights also need a privileged caller.
  if (!svc::DirectoriesAreTrusted() || ((desiredAccess & ~kManagerReadRights) != 0 && !svc::CallerIsPrivileged()))
    return FailHandle(ERROR_ACCESS_DENIED);
  return NewHandle(true, desiredAccess, std::string());
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess) {
  if (!Valid(manager, true)) return FailHandle(ERROR_INVALID_HANDLE);
  // The checks run in the order handle, name, existence, rights, so a missing service reports
  // ERROR_SERVICE_DOES_NOT_EXIST even when the rights would be refused.
  if (serviceName == nullptr || !svc::IsValidServiceName(serviceName)) return FailHandle(ERROR_INVALID_NAME);
  auto record = svc::LiveRecord(serviceName);
  if (!record) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  if ((desiredAccess & ~kServiceReadRights) != 0 && !svc::CallerIsPrivileged()) return FailHandle(ERROR_ACCESS_DENIED);
  // The handle keeps the name as the record holds it.
  return NewHandle(false, desiredAccess, record->name);
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD desiredAccess,
                        DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName) {
  if (!Valid(manager, true)) return FailHandle(ERROR_INVALID_HANDLE);
  // Creation needs both the manager handle opened with SC_MANAGER_CREATE_SERVICE and a privileged
  // caller.
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE) || !svc::CallerIsPrivileged())
    return FailHandle(ERROR_ACCESS_DENIED);
  if (serviceName == nullptr || !svc::IsValidServiceName(serviceName)) return FailHandle(ERROR_INVALID_NAME);
  // The program is named by its absolute path: a start runs it from "/", whoever starts it.
  if (binaryPathName == nullptr || svc::SplitCommandLine(binaryPathName).empty() ||
      svc::SplitCommandLine(binaryPathName)[0][0] != '/' || (serviceType & SERVICE_WIN32) == 0)
    return FailHandle(ERROR_INVALID_PARAMETER);
  // A name still held by a record marked for deletion gets its own error, so a pending removal is
  // told apart from a real duplicate.
  if (auto existing = svc::LiveRecord(serviceName))
    return FailHandle(existing->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
  std::string display = (displayName && *displayName) ? displayName : serviceName;
  // The display name must differ, case-insensitively, from every other record's display name and
  // name; with no displayName, "Foo" is refused when some record shows "foo".
  for (const auto& other : svc::AllRecords()) {
    if (strcasecmp(other.displayName.c_str(), display.c_str()) == 0 ||
        strcasecmp(other.name.c_str(), display.c_str()) == 0)
      return FailHandle(ERROR_DUPLICATE_SERVICE_NAME);
  }
  svc::ServiceRecord r;
  r.name = serviceName;
  r.displayName = display;
  r.binaryPath = binaryPathName;
  r.serviceType = serviceType;
  r.startType = startType;
  r.errorControl = errorControl;
  if (!svc::WriteRecord(r)) return FailHandle(svc::ErrorOfFileFailure(errno));
  return NewHandle(false, desiredAccess, r.name);
}

BOOL DeleteService(SC_HANDLE service) {
  if (!Valid(service, false)) return Fail(ERROR_INVALID_HANDLE);
  // Deletion needs SERVICE_DELETE on the handle and a privileged caller.
  if (!(service->access & SERVICE_DELETE) || !svc::CallerIsPrivileged()) return Fail(ERROR_ACCESS_DENIED);
  auto record = svc::LiveRecord(service->name);
  // A record that is already gone and one that is already marked give the same error.
  if (!record || record->markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (svc::IsRunning(svc::CurrentStatus(record->name))) {
    // As Windows does: the record goes once the service has stopped; until then it
    // stays controllable and its name stays taken.
    record->markedForDelete = true;
    if (!svc::WriteRecord(*record)) return Fail(svc::ErrorOfFileFailure(errno));
    // It may have stopped meanwhile, before it could see the mark.
    svc::LiveRecord(record->name);
    return TRUE;
  }
  // A service that is not running has its record removed at once.
  if (!svc::RemoveRecord(service->name)) return Fail(svc::ErrorOfFileFailure(errno));
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  // The magic is checked directly rather than with Valid, so manager and service handles both
  // close here.
  if (handle == nullptr || handle->magic != ServiceHandleData::kMagic) return Fail(ERROR_INVALID_HANDLE);
  handle->magic = 0;
  delete handle;
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  // A null status buffer is reported as an invalid handle.
  if (!Valid(service, false) || status == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
  *status = svc::CurrentStatus(service->name);
  return TRUE;
}

BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config) {
  if (!Valid(service, false) || config == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & SERVICE_QUERY_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  auto r = svc::ReadRecord(service->name);
  // A record that can no longer be read reports ERROR_SERVICE_MARKED_FOR_DELETE.
  if (!r) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  config->dwServiceType = r->serviceType;
  config->dwStartType = r->startType;
  config->dwErrorControl = r->errorControl;
  config->BinaryPathName = r->binaryPath.c_str();
  config->DisplayName = r->displayName.c_str();
  return TRUE;
}

BOOL EnumServicesStatus(SC_HANDLE manager, DWORD serviceType, DWORD serviceState,
                        std::vector<ENUM_SERVICE_STATUS>& services) {
  // The list is cleared first, so every failure returns it empty.
  services.clear();
  if (!Valid(manager, true)) return Fail(ERROR_INVALID_HANDLE);
  if (!(manager->access & SC_MANAGER_ENUMERATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED);
  // serviceState must be a nonzero subset of SERVICE_STATE_ALL.
  if (serviceState == 0 || (serviceState & ~SERVICE_STATE_ALL) != 0) return Fail(ERROR_INVALID_PARAMETER);
  auto records = svc::AllRecords();
  // Sorting by name without regard to case makes the order independent of how the store lists
  // records.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
  for (const auto& r : records) {
    // A record is kept when its type shares any bit with serviceType.
    if ((r.serviceType & serviceType) == 0) continue;
    SERVICE_STATUS s = svc::CurrentStatus(r.name);
    // Running states count as SERVICE_ACTIVE and all others as SERVICE_INACTIVE, so passing
    // SERVICE_INACTIVE alone lists only services that are not running.
    DWORD filter = svc::IsRunning(s) ? SERVICE_ACTIVE : SERVICE_INACTIVE;
    if (!(serviceState & filter)) continue;
    ENUM_SERVICE_STATUS e;
    e.ServiceName = r.name.c_str();
    e.DisplayName = r.displayName.c_str();
    e.ServiceStatus = s;
    services.push_back(e);
  }
  return TRUE;
}
