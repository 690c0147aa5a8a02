// The application event log over syslog and the optional file sink.
#include "platform/eventlog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/lasterror.h"
#include "platform/mutex.h"
#include "platform/safefile.h"
#include "platform/uniquefd.h"

// The object behind HEVENTSOURCE holds only the source name, which Report uses as the syslog
// identity.
struct EventSourceData {
  std::string name;
};

namespace platform::eventlog {
namespace {

platform::Mutex g_syslogMutex;  // openlog's identity is process-wide

// Unknown types, and EVENTLOG_SUCCESS, are written as INFORMATION.
const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "ERROR";
    case EVENTLOG_WARNING_TYPE: return "WARNING";
    case EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return "INFORMATION";
  }
}

// Audit failures log as errors, and audit successes log at the informational level.
int Level(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

// Backslashes are doubled first, so the escaped text can be undone exactly. The text C:\t is
// written as C:\\t, which Unescape reads back as C:\t and not as a tab. Since no field holds a tab
// or newline, each event stays one line of tab-separated fields.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteFileSink(const char* path, const std::string& line) {
  // The file may sit where others can write: a link or anything but a regular file is
  // refused rather than written through.
  UniqueFd fd = safefile::OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, 0640);
  if (!fd) return false;
  // A file another user made first (where others may create files, as in /tmp) would
  // let them read these events and add forged ones: only our own, or root's, is used.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    static std::once_flag said;
    // The warning is printed once per process, however many events are refused.
    std::call_once(said, [&] {
      std::fprintf(stderr, "event log file %s belongs to another user (uid %u): events are not written to it\n", path,
                   static_cast<unsigned>(st.st_uid));
    });
    return false;
  }
  // One write per event keeps lines whole when several processes share the file.
  return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

// For syslog the strings are joined with ": ", so "a" and "b" become "a: b". Identity setup, the
// message and closelog happen under one lock, so concurrent reports from different sources are
// never logged under each other's name. The result reflects only the file sink: it is true when no
// file is set.
bool Report(const std::string& source, WORD type, DWORD eventID, const std::vector<std::string>& strings) {
  std::string joined;
  for (const auto& s : strings) {
    if (!joined.empty()) joined += ": ";
    joined += s;
  }
  {
    platform::MutexLock lock(g_syslogMutex);
    ::openlog(source.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(Level(type), "[%u] %s", static_cast<unsigned>(eventID), joined.c_str());
    ::closelog();
  }
  // If the variable is unset or empty, events go to syslog only.
  const char* file = std::getenv("VELTRANE_EVENTLOG_FILE");
  if (file == nullptr || *file == '\0') return true;

  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The stamp is 19 characters long and fits in the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line =
      std::string(stamp) + '\t' + Escape(source) + '\t' + TypeName(type) + '\t' + std::to_string(eventID);
  for (const auto& s : strings) line += '\t' + Escape(s);
  line += '\n';
  return WriteFileSink(file, line);
}

std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      char n = field[++i];
      out += n == 't' ? '\t' : n == 'r' ? '\r' : n == 'n' ? '\n' : n;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace platform::eventlog

namespace {
// Leading backslashes are stripped before the case-insensitive comparison with the host name, so a
// name with leading backslashes before this host's name counts as local. If the host name cannot
// be read, the machine counts as remote. The buffer is zeroed and one byte is held back, so the
// name always ends in a terminator.
bool IsLocalMachine(const char* name) {
  if (name == nullptr || *name == '\0' || std::string(name) == "." || std::string(name) == "localhost") return true;
  std::string n(name);
  while (!n.empty() && n[0] == '\\') n.erase(0, 1);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return strcasecmp(n.c_str(), host) == 0;
}
}  // namespace

// A remote server gives null with ERROR_ACCESS_DENIED, and a null source name becomes an empty
// one. The caller owns the result and frees it with DeregisterEventSource.
HEVENTSOURCE RegisterEventSource(const char* serverName, const char* sourceName) {
  if (!IsLocalMachine(serverName)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* source = new EventSourceData;
  source->name = sourceName ? sourceName : "";
  return source;
}

// Category, SID and raw data are ignored. A null strings array counts as no strings, and a null
// entry becomes an empty string.
BOOL ReportEvent(HEVENTSOURCE source, WORD type, WORD /*category*/, DWORD eventID, const void* /*userSid*/,
                 WORD numStrings, DWORD /*dataSize*/, const char** strings, const void* /*rawData*/) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<std::string> list;
  for (WORD i = 0; i < numStrings && strings; ++i) list.emplace_back(strings[i] ? strings[i] : "");
  return platform::eventlog::Report(source->name, type, eventID, list) ? TRUE : FALSE;
}

BOOL DeregisterEventSource(HEVENTSOURCE source) {
  if (source == nullptr) return FALSE;
  delete source;
  return TRUE;
}
