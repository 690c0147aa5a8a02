// vsc: the service manager's admin command (create, delete, start, stop, pause,
// continue, interrogate, query, qc, and run for a foreground supervisor such as systemd).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"

namespace {

// Gives the name printed beside the state's number; any value outside the seven known states
// prints as UNKNOWN instead of failing.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// Only the share-process bit is tested. A type with that bit reads as WIN32_SHARE_PROCESS, and
// every other type, even 0, reads as WIN32_OWN_PROCESS.
const char* TypeName(DWORD type) {
  return (type & SERVICE_WIN32_SHARE_PROCESS) ? "WIN32_SHARE_PROCESS" : "WIN32_OWN_PROCESS";
}

// Prints each field on its own line, with the two exit codes in decimal and hex. For example, an
// exit code of 1066 prints as "1066  (0x42a)". Checkpoint and wait hint print in hex only.
void PrintStatus(const char* name, const SERVICE_STATUS& s) {
  std::printf("SERVICE_NAME: %s\n", name);
  std::printf("        TYPE               : %x  %s\n", s.dwServiceType, TypeName(s.dwServiceType));
  std::printf("        STATE              : %u  %s\n", s.dwCurrentState, StateName(s.dwCurrentState));
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.dwWin32ExitCode, s.dwWin32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.dwServiceSpecificExitCode, s.dwServiceSpecificExitCode);
  std::printf("        CHECKPOINT         : 0x%x\n", s.dwCheckPoint);
  std::printf("        WAIT_HINT          : 0x%x\n", s.dwWaitHint);
}

// A status record the service could not keep up to date is said to be stale.
void PrintSource(platform::svcmgr::StatusSource source) {
  using platform::svcmgr::StatusSource;
  // A status read from an up-to-date record adds no line. Only the two stale sources print a note.
  if (source == StatusSource::Service)
    std::printf("        STATUS_RECORD      : stale (the state above is the service's own answer)\n");
  else if (source == StatusSource::StaleRecord)
    std::printf(
        "        STATUS_RECORD      : stale (no answer from the service: the state above is the last "
        "recorded)\n");
}

// Gives text for the errors the calls here can report. Any other code gets an empty text, so
// Failed still prints its number.
const char* ErrorText(DWORD e) {
  switch (e) {
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_NAME: return "The name is invalid.";
    case ERROR_WRITE_PROTECT:
      return "The media is write protected: the service database is on a read-only file system.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_DATABASE_LOCKED:
      return "The service database is locked: another start of this service holds it.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED: return "The service cannot be started because it is disabled.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
    case ERROR_DUPLICATE_SERVICE_NAME:
      return "The name is already in use as either a service name or a service display name.";
    default: return "";
  }
}

// Reads the thread's last error, so it must run right after the failed call, before anything else
// can set that error. It returns 1, so a failed call exits differently from bad usage, which exits
// 2.
int Failed(const char* call) {
  DWORD e = GetLastError();
  std::fprintf(stderr, "[SC] %s FAILED %u:\n\n%s\n", call, e, ErrorText(e));
  // A refusal for want of trust says which directory and why.
  if (e == ERROR_ACCESS_DENIED) {
    // Called only for a denial, to say which directory was refused or whose database it is; an
    // empty reason prints nothing more.
    const std::string why = platform::svcmgr::WhyAccessDenied();
    if (!why.empty()) std::fprintf(stderr, "Refused: %s.\n", why.c_str());
  }
  return 1;
}

// Returns 2, the exit code for a bad command line; main discards this for -h, --help and help and
// exits 0.
int Usage() {
  std::fprintf(stderr,
               "usage: vsc create <service> binPath= <command line> [DisplayName= <name>] "
               "[start= demand|auto|disabled]\n"
               "       vsc delete|start|stop|pause|continue|interrogate|query|qc <service>\n"
               "       vsc query            (every service)\n"
               "       vsc run <service>    (runs the service as a child it watches, for systemd or a terminal)\n");
  return 2;
}

// Handles closed on every return.
struct Handles {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  // Closes the service handle before the manager handle it was opened through; a handle left null
  // is skipped.
  ~Handles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

// A bad command line: what is wrong, then the usage.
int BadArguments(const std::string& what) {
  std::fprintf(stderr, "vsc: %s\n", what.c_str());
  return Usage();
}

int Create(const char* name, int argc, char** argv) {
  std::string binPath, display;
  DWORD start = SERVICE_DEMAND_START;
  // Options come as word-and-value pairs, so an odd count means the last word has no value. For
  // example, "binPath= /bin/x start=" is three words and is refused, naming "start=".
  if (argc % 2 != 0) return BadArguments(std::string("\"") + argv[argc - 1] + "\" has no value");
  // Option words are matched without regard to case, and a repeated option keeps its last value.
  for (int i = 0; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (strcasecmp(opt.c_str(), "binPath=") == 0)
      binPath = argv[i + 1];
    else if (strcasecmp(opt.c_str(), "DisplayName=") == 0)
      display = argv[i + 1];
    else if (strcasecmp(opt.c_str(), "start=") == 0) {
      const char* v = argv[i + 1];
      if (strcasecmp(v, "auto") == 0)
        start = SERVICE_AUTO_START;
      else if (strcasecmp(v, "disabled") == 0)
        start = SERVICE_DISABLED;
      else if (strcasecmp(v, "demand") == 0)
        start = SERVICE_DEMAND_START;
      else
        return BadArguments(std::string("start= takes demand, auto or disabled, not \"") + v + "\"");
    } else {
      return BadArguments("unknown option \"" + opt + "\"");
    }
  }
  if (binPath.empty()) return BadArguments("create needs binPath= <command line>");
  // Only the program word is checked. "/usr/bin/d --fg" splits into two words and passes because
  // the first starts with '/'. "d --fg" is refused.
  const auto words = platform::svcmgr::SplitCommandLine(binPath);
  if (words.empty() || words[0][0] != '/')
    return BadArguments("binPath= must name the program by its absolute path, not \"" +
                        (words.empty() ? std::string() : words[0]) + "\"");
  Handles h;
  // Creating a service asks for full manager access.
  h.manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h.manager) return Failed("OpenSCManager");
  // An empty DisplayName passes null, which leaves the display name for CreateService to choose.
  h.service = CreateService(h.manager, name, display.empty() ? nullptr : display.c_str(), SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, binPath.c_str());
  if (!h.service) return Failed("CreateService");
  std::printf("[SC] CreateService SUCCESS\n");
  return 0;
}

int QueryAll() {
  Handles h;
  // Listing asks only for connect and enumerate rights, not full access.
  h.manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!h.manager) return Failed("OpenSCManager");
  std::vector<ENUM_SERVICE_STATUS> list;
  // SERVICE_STATE_ALL lists services whatever their state, stopped ones included.
  if (!EnumServicesStatus(h.manager, SERVICE_WIN32, SERVICE_STATE_ALL, list)) return Failed("EnumServicesStatus");
  for (const auto& e : list) {
    std::printf("DISPLAY_NAME: %s\n", e.DisplayName.GetString());
    PrintStatus(e.ServiceName, e.ServiceStatus);
    std::printf("\n");
  }
  return 0;
}

// What a command on one service needs: the rights to ask for, and the control it sends
// (0: none). False for a command vsc does not know.
bool ServiceCommand(const std::string& cmd, DWORD& access, DWORD& control) {
  // Starts from the defaults for query: query-status rights and no control. Only stop, pause,
  // continue and interrogate set a control. Delete, start, qc and query leave it 0.
  access = SERVICE_QUERY_STATUS;
  control = 0;
  if (cmd == "delete")
    access = SERVICE_DELETE;
  else if (cmd == "start")
    access = SERVICE_START | SERVICE_QUERY_STATUS;
  else if (cmd == "stop")
    access = SERVICE_STOP, control = SERVICE_CONTROL_STOP;
  else if (cmd == "pause")
    access = SERVICE_PAUSE_CONTINUE, control = SERVICE_CONTROL_PAUSE;
  else if (cmd == "continue")
    access = SERVICE_PAUSE_CONTINUE, control = SERVICE_CONTROL_CONTINUE;
  else if (cmd == "interrogate")
    access = SERVICE_INTERROGATE, control = SERVICE_CONTROL_INTERROGATE;
  else if (cmd == "qc")
    access = SERVICE_QUERY_CONFIG;
  else if (cmd != "query")
    return false;
  return true;
}

int PrintConfig(SC_HANDLE service, const char* name) {
  QUERY_SERVICE_CONFIG config;
  if (!QueryServiceConfig(service, &config)) return Failed("QueryServiceConfig");
  std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %s\n", name);
  std::printf("        TYPE               : %x  %s\n", config.dwServiceType, TypeName(config.dwServiceType));
  std::printf("        START_TYPE         : %u\n", config.dwStartType);
  std::printf("        BINARY_PATH_NAME   : %s\n", config.BinaryPathName.GetString());
  std::printf("        DISPLAY_NAME       : %s\n", config.DisplayName.GetString());
  return 0;
}

// Runs a command (not create, not run) on one service; args are what follows its name.
int OnService(const std::string& cmd, const char* name, int argc, char** argv) {
  DWORD access = 0, control = 0;
  if (!ServiceCommand(cmd, access, control)) return BadArguments("unknown command \"" + cmd + "\"");
  // Only a start hands arguments on (to the service-main function).
  if (cmd != "start" && argc > 0)
    return BadArguments(cmd + " takes one service name; \"" + argv[0] + "\" is one too many");
  Handles h;
  // Full manager access is asked only when the service rights go beyond querying status or config
  // and interrogating. For example, start (START|QUERY_STATUS) leaves START after the mask, so it
  // asks for ALL_ACCESS. Query, qc and interrogate only connect.
  DWORD managerAccess = (access & ~(SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_INTERROGATE))
                            ? SC_MANAGER_ALL_ACCESS
                            : SC_MANAGER_CONNECT;
  h.manager = OpenSCManager(nullptr, nullptr, managerAccess);
  if (!h.manager) return Failed("OpenSCManager");
  h.service = OpenService(h.manager, name, access);
  if (!h.service) return Failed("OpenService");

  SERVICE_STATUS status;
  if (cmd == "delete") {
    if (!DeleteService(h.service)) return Failed("DeleteService");
    std::printf("[SC] DeleteService SUCCESS\n");
  } else if (cmd == "start") {
    // The words after the service name are handed on as pointers into argv. With none, the count
    // is 0.
    std::vector<const char*> args(argv, argv + argc);
    if (!StartService(h.service, static_cast<DWORD>(args.size()), args.data())) return Failed("StartService");
    // The status printed is the one read straight after the start call returned.
    QueryServiceStatus(h.service, &status);
    PrintStatus(name, status);
  } else if (cmd == "stop") {
    bool killed = false;
    // The stop can fail after its processes were killed. In that case the note comes first, then
    // the error, and the status the stop left is still printed.
    if (!platform::svcmgr::StopServiceAndWait(h.service, &status, &killed)) {
      if (killed) std::fprintf(stderr, "[SC] The service did not stop in time; its processes were killed.\n");
      const int result = Failed("ControlService");
      if (killed) PrintStatus(name, status);
      return result;
    }
    PrintStatus(name, status);
  } else if (control != 0) {
    if (!ControlService(h.service, control, &status)) return Failed("ControlService");
    PrintStatus(name, status);
  } else if (cmd == "qc") {
    // Config is printed through its own call; its result becomes the exit code.
    return PrintConfig(h.service, name);
  } else {
    // As QueryServiceStatus, and whether the record was stale.
    std::optional<platform::svcmgr::StatusRecord> server;
    platform::svcmgr::StatusSource source;
    // Uses CurrentStatus instead of QueryServiceStatus so that the stale source can be printed
    // too. The server it fills is not used here.
    status = platform::svcmgr::CurrentStatus(name, server, &source);
    PrintStatus(name, status);
    PrintSource(source);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A bare "vsc" with no command is a usage error.
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    Usage();
    return 0;
  }
  DWORD access = 0, control = 0;
  // Checks the command before the service name, so an unknown command is named even when no
  // service is given. Create and run are not in ServiceCommand's list. The access and control
  // found here are discarded.
  if (cmd != "create" && cmd != "run" && !ServiceCommand(cmd, access, control))
    return BadArguments("unknown command \"" + cmd + "\"");
  // A query with no name lists every service. A query with a name goes on to OnService.
  if (cmd == "query" && argc == 2) return QueryAll();
  // Every other command needs a service name as its second word.
  if (argc < 3) return BadArguments(cmd + " needs a service name");
  const char* name = argv[2];
  // Create gets only the words after the name, as its option pairs.
  if (cmd == "create") return Create(name, argc - 3, argv + 3);
  if (cmd == "run") {
    // Any return from ExecService is reported as a failed start, using the last error it set.
    platform::svcmgr::ExecService(name, static_cast<DWORD>(argc - 3), const_cast<const char**>(argv + 3));
    return Failed("StartService");
  }
  // OnService checks its own extra words: only start may have any.
  return OnService(cmd, name, argc - 3, argv + 3);
}
