// The applet's service control: calls over the service manager and the indexing service's wrappers.
#pragma once

#include <optional>
#include <vector>

#include "common/Constants.h"
#include "platform/cstring.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/types.h"

namespace mistlake {

// The indexing service's name in the manager's database, and its display name.
constexpr const char* SERVICE_NAME = "Pella Vox Indexing Service";
// The marker that makes the service end its indexing work, in the service's directory.
constexpr const char* STOP_MARKER_FILE = PX::STOP_MARKER;

constexpr DWORD SERVICE_COMMAND_START = 32;
constexpr DWORD SERVICE_COMMAND_STOP = 1;

// Starts (32) or stops (1) the service and waits while it is in a pending state.
// A start of a running and a stop of a stopped service succeed with nothing to do.
BOOL ServiceCommand(const char* machine, const char* serviceName, DWORD operation);
// The service's current state (1..7), read with query rights only; 0 when it cannot be
// opened; -1 when the manager cannot be opened or the state cannot be read.
int QueryServiceState(const char* machine, const char* serviceName);
// The service's registered configuration; empty when it cannot be read.
std::optional<QUERY_SERVICE_CONFIG> QueryServiceConfiguration(const char* machine, const char* serviceName);
// The installed services of the type mask, in every state; empty on failure.
std::vector<ENUM_SERVICE_STATUS> EnumerateServices(const char* machine, DWORD serviceType);

BOOL StartServiceByName(const CString& serviceName);
BOOL StopServiceByName(const CString& serviceName);
// Asks the service to stop and returns at once; TRUE when it took the request or was stopped.
BOOL RequestServiceStop(const CString& serviceName);
// Stops and, only when that worked, starts again.
BOOL RestartServiceByName(const CString& serviceName);
BOOL IsServiceRunning(const CString& serviceName);
// The state may be running: running, pending, paused, or not readable at all.
BOOL MayServiceBeRunning(const CString& serviceName);
// Some installed service carries the indexing service's display name.
BOOL IsServiceInstalled();
// The program file of the registered command line (its first word, which may be quoted).
CString GetServiceBinaryPath();
// The program file of a command line, as the service manager splits it.
CString ProgramOfCommandLine(const CString& commandLine);
// The registered binary's directory with a trailing separator; empty when none is registered.
CString GetServiceDirectory();
// Appends the "stop" line to the stop marker, then stops the service.
BOOL StopIndexingService();
// Appends the "stop" line to the service directory's stop marker.
void WriteStopMarker();

}  // namespace mistlake
