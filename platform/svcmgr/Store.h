// The service manager's files: service records in the database directory, and the
// launch, status and history records and control socket in the runtime directory.
// Shared by the client calls, the dispatcher and the admin command; not a public header.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/svcmgr/ServiceManager.h"
#include "platform/uniquefd.h"

namespace platform::svcmgr {

struct ServiceRecord {
  std::string name;
  std::string displayName;
  std::string binaryPath;
  DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  // Deleted while it ran: kept, and controllable, until the service stops.
  bool markedForDelete = false;
};

// Where one service's files live. Run-time files are named by a short digest of the
// service name, so that any name fits the 108-byte limit of a socket path.
struct ServicePaths {
  std::string record;   // database: the service record
  std::string launch;   // runtime: pid and token of the launched process (owner-only)
  std::string status;   // runtime: the last status reported
  std::string history;  // runtime: every status reported since the last start
  std::string socket;   // runtime: the control socket
  std::string output;   // runtime: the service's standard output and error
  std::string lock;     // runtime: serialises starts
};

// Service names: 1 to 256 characters, no '/', '\\', control characters.
bool IsValidServiceName(const std::string& name);
ServicePaths PathsOf(const std::string& serviceName);

// Root, or the owner of the database directory (or, before it exists, of its parent).
bool CallerIsPrivileged();
// A directory the caller may trust, as sshd's StrictModes has it: it and every existing
// directory above it belong to root or the caller, and nobody else may write to it (a
// directory above it may be writable by others only with the sticky bit, as /tmp).
bool IsTrustedDirectory(const std::string& dir);
// Both the database and the runtime directory are trusted.
bool DirectoriesAreTrusted();
// Empty when both are trusted; otherwise the directory refused and why, for a message.
std::string WhyDirectoriesUntrusted();
// Empty when the caller may use and change the services; otherwise, for a message, why
// not: a directory refused, one that does not exist and cannot be made, or a database
// that belongs to another user.
std::string WhyAccessDenied();
// Creates the directory when missing; false unless it then exists and is trusted.
bool EnsureDirectory(const std::string& dir);

std::optional<ServiceRecord> ReadRecord(const std::string& serviceName);
bool WriteRecord(const ServiceRecord& record);
bool RemoveRecord(const std::string& serviceName);
// The error of a failed write or removal of a record, from its errno: a read-only or
// full disk says so rather than blaming the caller's parameters.
DWORD ErrorOfFileFailure(int error);
// The record of a registered service. A record marked for deletion whose service no
// longer runs is removed here (when the caller may) and reads as missing.
std::optional<ServiceRecord> LiveRecord(const std::string& serviceName);
std::vector<ServiceRecord> AllRecords();

struct LaunchRecord {
  pid_t pid = 0;
  unsigned long long startTime = 0;  // the process's start time, guards against pid reuse
  std::string token;
  std::vector<std::string> args;
  // The service's parent, which stays while it runs and ends all it starts (Watcher.h);
  // 0 when the record names none.
  pid_t watcher = 0;
  unsigned long long watcherStartTime = 0;
};
bool WriteLaunch(const ServicePaths& paths, const LaunchRecord& launch);
std::optional<LaunchRecord> ReadLaunch(const ServicePaths& paths);

// The status record carries the pid so that a dead process reads as stopped.
bool WriteStatus(const ServicePaths& paths, pid_t pid, unsigned long long startTime, const SERVICE_STATUS& status);
struct StatusRecord {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  SERVICE_STATUS status;
  uid_t owner = 0;     // who wrote it: the user the service runs as
  bool stale = false;  // the service holds a later report it could not write
};
std::optional<StatusRecord> ReadStatus(const ServicePaths& paths);
// Marks the status record stale while the returned descriptor stays open: a read lock
// on a byte past the record, which needs no space and no write access, and ends with
// the process. Readers believe it only from the process the record names (the lock's
// owner, which any other user's lock does not show). It is a process's lock: closing
// any descriptor of the record in this process ends it, so a writer that failed takes
// it again. Closing the descriptor (after a report was written) ends the mark.
UniqueFd MarkStatusStale(const ServicePaths& paths);
void AppendHistory(const ServicePaths& paths, const SERVICE_STATUS& status);
// Where a current status came from: the status record, the running service itself
// (its record being stale), or a stale record the service did not answer for.
enum class StatusSource { Record, Service, StaleRecord };
// The service's current status: STOPPED when nothing runs; a process that ended
// without reporting STOPPED reads as STOPPED with ERROR_PROCESS_ABORTED.
SERVICE_STATUS CurrentStatus(const std::string& serviceName);
// The same, and when the service runs, who serves its control socket.
SERVICE_STATUS CurrentStatus(const std::string& serviceName, std::optional<StatusRecord>& server,
                             StatusSource* source = nullptr);
// The status the running service holds, asked over its control socket (INTERROGATE);
// none when it does not answer within a few seconds.
std::optional<SERVICE_STATUS> AskServiceStatus(const std::string& serviceName, const StatusRecord& server);
bool IsRunning(const SERVICE_STATUS& status);

// 0 when the process does not exist or is a zombie.
unsigned long long ProcessStartTime(pid_t pid);

// Splits a command line at blanks outside double quotes (quotes removed).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

std::string NewToken();

}  // namespace platform::svcmgr
