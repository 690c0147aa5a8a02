// The local service manager: its client calls (open, create, delete, start, control,
// query) and the calls a service program makes (dispatcher, control handler, status).
//
// The database is a directory with one record per service (name, display name, binary
// path, type); the runtime directory holds, per running service, its status record and
// the Unix-domain control socket that the service's dispatcher serves. StartService
// launches the registered binary itself; only a process so started can run the
// dispatcher. Service names match without regard to letter case.
//
// Directories: $VELTRANE_SVC_DB (default /var/lib/veltrane/services) and
// $VELTRANE_SVC_RUN (default /run/veltrane); both are used only when no other user can
// change them. Changing anything (create, delete, start, stop, pause, continue) is
// reserved to root and to the owner of the database; every user may query. Failures
// set the thread's last error (platform/lasterror.h).
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/lasterror.h"
#include "platform/types.h"

// Service types.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = 0x30;

// Start types.
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Control codes.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Controls accepted.
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

// Enumeration state filter.
constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

// Access rights on the manager and on a service.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE = 0x10000;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Errors of the service calls (Windows' numbers).
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_NO_THREAD = 1054;
constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_DUPLICATE_SERVICE_NAME = 1078;

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// A service's registered configuration.
struct QUERY_SERVICE_CONFIG {
  DWORD dwServiceType = 0;
  DWORD dwStartType = 0;
  DWORD dwErrorControl = 0;
  CString BinaryPathName;
  CString DisplayName;
};

struct ENUM_SERVICE_STATUS {
  CString ServiceName;
  CString DisplayName;
  SERVICE_STATUS ServiceStatus;
};

// Opaque handles; close them with CloseServiceHandle.
struct ServiceHandleData;
using SC_HANDLE = ServiceHandleData*;

// ---- Client calls --------------------------------------------------------------

// machineName: null, "" or this host; databaseName: null or "ServicesActive".
// Rights beyond connect, enumerate and query are refused (ERROR_ACCESS_DENIED) to
// callers other than root and the database's owner.
SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName, DWORD desiredAccess);
SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess);
// binaryPathName is the command line of the service: the program and its arguments,
// split at blanks outside double quotes. No shell is involved.
SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD desiredAccess,
                        DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName);
// Removes the record. A running service is marked for deletion instead: it stays
// controllable, and its name taken, until it stops.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Launches the registered binary and returns once its dispatcher serves controls
// (or fails with ERROR_SERVICE_REQUEST_TIMEOUT after 30 s). The service inherits the
// caller's environment; args are handed to its service-main function.
BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv);
// Sends a control and returns the status the service holds after handling it.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config);
// Services of the given type mask and state filter, sorted by name.
BOOL EnumServicesStatus(SC_HANDLE manager, DWORD serviceType, DWORD serviceState,
                        std::vector<ENUM_SERVICE_STATUS>& services);

// ---- Calls of a service program ------------------------------------------------

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRY {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

struct ServiceStatusHandleData;
using SERVICE_STATUS_HANDLE = ServiceStatusHandleData*;

// Connects the process to the manager and runs the service-main function of the
// table's first entry on a thread of its own; the calling thread then serves the
// control socket and calls the handler for every control (SIGTERM, SIGINT and SIGHUP count as STOP).
// Returns TRUE once the service-main function has returned. Fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a process StartService did not launch.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
// Valid only inside the running service, for its own name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);

namespace platform::svcmgr {

std::string DatabaseDirectory();
std::string RuntimeDirectory();

// Runs the registered service as the calling process's child, as StartService would
// launch it, and stays as its watcher (the subreaper of all it starts, which passes
// SIGTERM, SIGINT and SIGHUP on to it as its STOP control and ends what it leaves):
// what a foreground supervisor such as systemd, or a terminal, uses. Ends the process
// as the service ended (its exit status, or its signal); returns only when the service
// could not be started, with the last error set.
BOOL ExecService(const char* serviceName, DWORD argc, const char** argv);

// ControlService(STOP), then waits until the service's process has ended. A service
// that makes no progress in its stop (no new state or check point within its wait hint,
// 10 s at least), whose process outlives its STOPPED report, or that does not answer the
// STOP, is killed with every process it started: *killed is set, the kill goes to the event log
// (event 7034) and the call fails with ERROR_SERVICE_REQUEST_TIMEOUT. status: the final
// status.
BOOL StopServiceAndWait(SC_HANDLE service, SERVICE_STATUS* status, bool* killed);

}  // namespace platform::svcmgr
