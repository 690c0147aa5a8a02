// The service manager's files: records, launch and status data, history.
#include "platform/svcmgr/Store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "platform/safefile.h"
#include "platform/trusteddir.h"

namespace fs = std::filesystem;

namespace platform::svcmgr {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

// File names keep letters, digits, '.', '-', '_' of the lower-cased name and encode
// everything else as %XX, so names that differ only in letter case share one file.
std::string FileKey(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    unsigned char l = static_cast<unsigned char>(std::tolower(c));
    if (std::isalnum(l) || l == '-' || l == '_' || (l == '.' && !out.empty())) {
      out += static_cast<char>(l);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", l);
      out += buf;
    }
  }
  return out;
}

// A file name may hold 255 bytes: a key that would not fit with its extension and the
// suffix of a whole-file write's temporary file keeps its start and ends with the name's
// digest instead.
constexpr size_t kMaxFileKey = 255 - 8 - 16;

// 64-bit FNV-1a of the lower-cased name, in hexadecimal: 16 characters whatever the
// name's length. Only privileged users name services, so no one picks collisions.
std::string RuntimeKey(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : name) {
    hash ^= static_cast<unsigned char>(std::tolower(c));
    hash *= 0x100000001b3ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

// The size of every status record (see WriteStatus).
constexpr size_t kStatusRecordSize = 128;

// The byte just past the status record that a service locks while the record is stale.
struct flock StaleMarkRange(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(kStatusRecordSize);
  range.l_len = 1;
  return range;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string DatabaseDirectory() { return EnvOr("VELTRANE_SVC_DB", "/var/lib/veltrane/services"); }
std::string RuntimeDirectory() { return EnvOr("VELTRANE_SVC_RUN", "/run/veltrane"); }

bool IsValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

ServicePaths PathsOf(const std::string& serviceName) {
  // Through descriptors of the checked directories: never by their names again.
  std::string run = TrustedDirectoryPath(RuntimeDirectory()) + "/" + RuntimeKey(serviceName);
  ServicePaths p;
  std::string key = FileKey(serviceName);
  if (key.size() > kMaxFileKey) key = key.substr(0, kMaxFileKey - 17) + "~" + RuntimeKey(serviceName);
  p.record = TrustedDirectoryPath(DatabaseDirectory()) + "/" + key + ".service";
  p.launch = run + ".launch";
  p.status = run + ".status";
  p.history = run + ".history";
  p.socket = run + ".sock";
  p.output = run + ".log";
  p.lock = run + ".lock";
  return p;
}

bool CallerIsPrivileged() {
  uid_t me = ::geteuid();
  if (me == 0) return true;
  fs::path dir = DatabaseDirectory();
  struct stat st {};
  while (!dir.empty()) {
    if (::stat(dir.c_str(), &st) == 0) return st.st_uid == me;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return false;
}

bool IsTrustedDirectory(const std::string& dir) {
  UniqueFd fd;
  return OpenTrustedDirectory(dir, false, fd) != Trust::Untrusted;
}

bool DirectoriesAreTrusted() {
  return IsTrustedDirectory(DatabaseDirectory()) && IsTrustedDirectory(RuntimeDirectory());
}

std::string WhyDirectoriesUntrusted() {
  std::string why = WhyUntrusted(DatabaseDirectory());
  return why.empty() ? WhyUntrusted(RuntimeDirectory()) : why;
}

namespace {

std::string OwnerName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The nearest directory at or above dir that exists.
fs::path NearestExisting(const fs::path& dir, struct stat& st) {
  fs::path at = dir;
  while (::stat(at.c_str(), &st) != 0 && at != at.parent_path()) at = at.parent_path();
  return at;
}

}  // namespace

std::string WhyAccessDenied() {
  if (std::string why = WhyDirectoriesUntrusted(); !why.empty()) return why;
  for (const std::string& dir : {DatabaseDirectory(), RuntimeDirectory()}) {
    struct stat st {};
    const fs::path above = NearestExisting(dir, st);
    if (above == fs::path(dir)) continue;
    if (::access(above.c_str(), W_OK | X_OK) != 0)
      return dir + " does not exist and cannot be made: " + above.string() + " belongs to " + OwnerName(st.st_uid) +
             " and the caller may not write to it (" + std::strerror(errno) + ")";
  }
  if (!CallerIsPrivileged()) {
    struct stat st {};
    const fs::path db = NearestExisting(DatabaseDirectory(), st);
    return db.string() + " belongs to " + OwnerName(st.st_uid) +
           ": only root and that user may create, change, start or stop services";
  }
  return std::string();
}

bool EnsureDirectory(const std::string& dir) {
  UniqueFd fd;
  return OpenTrustedDirectory(dir, true, fd) == Trust::Trusted;
}

std::optional<ServiceRecord> ReadRecord(const std::string& serviceName) {
  if (!IsValidServiceName(serviceName)) return std::nullopt;
  std::string content;
  if (!safefile::ReadWhole(PathsOf(serviceName).record, content)) return std::nullopt;
  ServiceRecord r;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Name")
      r.name = value;
    else if (key == "DisplayName")
      r.displayName = value;
    else if (key == "BinaryPath")
      r.binaryPath = value;
    else if (key == "Type")
      r.serviceType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
    else if (key == "StartType")
      r.startType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
    else if (key == "ErrorControl")
      r.errorControl = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
    else if (key == "MarkedForDelete")
      r.markedForDelete = value == "1";
  }
  if (r.name.empty()) return std::nullopt;
  return r;
}

bool WriteRecord(const ServiceRecord& r) {
  if (!IsValidServiceName(r.name) || HasLineBreak(r.displayName) || HasLineBreak(r.binaryPath)) {
    errno = EINVAL;
    return false;
  }
  if (!EnsureDirectory(DatabaseDirectory())) return false;
  std::ostringstream out;
  out << "Name=" << r.name << "\nDisplayName=" << r.displayName << "\nBinaryPath=" << r.binaryPath
      << "\nType=" << r.serviceType << "\nStartType=" << r.startType << "\nErrorControl=" << r.errorControl << "\n";
  if (r.markedForDelete) out << "MarkedForDelete=1\n";
  return safefile::WriteWhole(PathsOf(r.name).record, out.str(), 0644);
}

DWORD ErrorOfFileFailure(int error) {
  switch (error) {
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_SERVICE_MARKED_FOR_DELETE;
    default: return ERROR_INVALID_PARAMETER;
  }
}

bool RemoveRecord(const std::string& serviceName) { return ::unlink(PathsOf(serviceName).record.c_str()) == 0; }

std::optional<ServiceRecord> LiveRecord(const std::string& serviceName) {
  auto record = ReadRecord(serviceName);
  if (!record || !record->markedForDelete) return record;
  if (IsRunning(CurrentStatus(serviceName))) return record;
  RemoveRecord(serviceName);
  return std::nullopt;
}

std::vector<ServiceRecord> AllRecords() {
  std::vector<ServiceRecord> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(TrustedDirectoryPath(DatabaseDirectory()), ec)) {
    if (e.path().extension() != ".service") continue;
    std::string content;
    if (!safefile::ReadWhole(e.path(), content)) continue;
    auto pos = content.find("Name=");
    if (pos != 0) continue;
    std::string name = content.substr(5, content.find('\n') - 5);
    if (auto r = LiveRecord(name)) out.push_back(*r);
  }
  return out;
}

bool WriteLaunch(const ServicePaths& paths, const LaunchRecord& launch) {
  std::ostringstream out;
  out << launch.pid << ' ' << launch.startTime << ' ' << launch.token << ' ' << launch.watcher << ' '
      << launch.watcherStartTime << '\n';
  for (const auto& a : launch.args) {
    if (HasLineBreak(a)) return false;
    out << a << '\n';
  }
  // The token proves a dispatcher was launched by the manager: owner-only.
  return safefile::WriteWhole(paths.launch, out.str(), 0600);
}

std::optional<LaunchRecord> ReadLaunch(const ServicePaths& paths) {
  std::string content;
  if (!safefile::ReadWhole(paths.launch, content)) return std::nullopt;
  std::istringstream in(content);
  LaunchRecord l;
  std::string first;
  if (!std::getline(in, first)) return std::nullopt;
  std::istringstream head(first);
  long long pid = 0;
  if (!(head >> pid >> l.startTime >> l.token)) return std::nullopt;
  l.pid = static_cast<pid_t>(pid);
  long long watcher = 0;
  if (head >> watcher >> l.watcherStartTime) l.watcher = static_cast<pid_t>(watcher);
  std::string arg;
  while (std::getline(in, arg)) l.args.push_back(arg);
  return l;
}

bool WriteStatus(const ServicePaths& paths, pid_t pid, unsigned long long startTime, const SERVICE_STATUS& s) {
  std::ostringstream out;
  out << pid << ' ' << startTime << '\n'
      << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' ' << s.dwWin32ExitCode << ' '
      << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' ' << s.dwWaitHint;
  // Every record has one size, so that one can overwrite another in place: when the run
  // directory is full, a new file cannot be made, but the old one's space can be reused.
  std::string record = out.str();
  if (record.size() < kStatusRecordSize - 1) record.append(kStatusRecordSize - 1 - record.size(), ' ');
  record += '\n';
  if (safefile::WriteWhole(paths.status, record, 0644)) return true;
  const int error = errno;
  UniqueFd fd = safefile::OpenRegular(paths.status, O_WRONLY);
  struct stat st {};
  if (fd && ::fstat(fd.get(), &st) == 0 && static_cast<size_t>(st.st_size) == record.size() &&
      ::pwrite(fd.get(), record.data(), record.size(), 0) == static_cast<ssize_t>(record.size()))
    return true;
  errno = error;
  return false;
}

void AppendHistory(const ServicePaths& paths, const SERVICE_STATUS& s) {
  char line[160];
  int n =
      std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u\n", s.dwServiceType, s.dwCurrentState,
                    s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
  UniqueFd fd = safefile::OpenRegular(paths.history, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!fd) return;
  // The documented mode, whatever the service's umask.
  (void)::fchmod(fd.get(), 0644);
  (void)!::write(fd.get(), line, static_cast<size_t>(n));
}

unsigned long long ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::string stat;
  if (!safefile::ReadWhole("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  std::string state;
  in >> state;
  if (state == "Z" || state == "X") return 0;
  // starttime is field 22; field 3 (state) has been read.
  for (int i = 4; i <= 22; ++i) {
    if (!(in >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

std::optional<StatusRecord> ReadStatus(const ServicePaths& paths) {
  UniqueFd fd = safefile::OpenRegular(paths.status, O_RDONLY);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  std::string content;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 && content.size() < 4096)
    content.append(buf, static_cast<size_t>(n));
  std::istringstream in(content);
  long long pid = 0;
  StatusRecord r;
  SERVICE_STATUS& s = r.status;
  if (!(in >> pid >> r.startTime >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
        s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint))
    return std::nullopt;
  r.pid = static_cast<pid_t>(pid);
  r.owner = st.st_uid;
  // Any user may lock a byte of a file they can read: only the service's own lock marks
  // the record stale.
  struct flock mark = StaleMarkRange(F_WRLCK);
  r.stale = ::fcntl(fd.get(), F_GETLK, &mark) == 0 && mark.l_type != F_UNLCK && mark.l_pid == r.pid;
  return r;
}

UniqueFd MarkStatusStale(const ServicePaths& paths) {
  UniqueFd fd = safefile::OpenRegular(paths.status, O_RDONLY);
  struct flock mark = StaleMarkRange(F_RDLCK);
  if (fd && ::fcntl(fd.get(), F_SETLK, &mark) != 0) fd.Reset();
  return fd;
}

// The last report in the history, when the service's own user wrote it: a report the
// status record could not take is there (the history is written first).
std::optional<SERVICE_STATUS> LastReported(const ServicePaths& paths, uid_t owner) {
  UniqueFd fd = safefile::OpenRegular(paths.history, O_RDONLY);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != owner) return std::nullopt;
  std::string content;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  const auto end = content.find_last_not_of('\n');
  if (end == std::string::npos) return std::nullopt;
  const auto start = content.rfind('\n', end);
  std::istringstream line(content.substr(start == std::string::npos ? 0 : start + 1));
  SERVICE_STATUS s;
  if (!(line >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
        s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint))
    return std::nullopt;
  return s;
}

SERVICE_STATUS CurrentStatus(const std::string& serviceName, std::optional<StatusRecord>& server,
                             StatusSource* source) {
  server.reset();
  if (source) *source = StatusSource::Record;
  SERVICE_STATUS s;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = SERVICE_STOPPED;
  if (auto r = ReadRecord(serviceName)) s.dwServiceType = r->serviceType;
  const ServicePaths paths = PathsOf(serviceName);
  auto read = ReadStatus(paths);
  if (!read) return s;
  if (read->status.dwCurrentState != SERVICE_STOPPED && ProcessStartTime(read->pid) != read->startTime) {
    // The process ended without a STOPPED record: its STOPPED report may still be in the
    // history, when the record could not take it; otherwise it aborted.
    auto last = LastReported(paths, read->owner);
    if (last && last->dwCurrentState == SERVICE_STOPPED) return *last;
    s.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    return s;
  }
  if (read->status.dwCurrentState != SERVICE_STOPPED) server = read;
  if (!read->stale || !server) return read->status;
  // The service could not record its last reports: only it knows its state.
  auto asked = AskServiceStatus(serviceName, *read);
  if (source) *source = asked ? StatusSource::Service : StatusSource::StaleRecord;
  return asked ? *asked : read->status;
}

SERVICE_STATUS CurrentStatus(const std::string& serviceName) {
  std::optional<StatusRecord> server;
  return CurrentStatus(serviceName, server);
}

bool IsRunning(const SERVICE_STATUS& status) { return status.dwCurrentState != SERVICE_STOPPED; }

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> out;
  std::string cur;
  bool inQuotes = false, have = false;
  for (char c : commandLine) {
    if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

std::string NewToken() {
  std::random_device rd;
  char buf[33];
  for (int i = 0; i < 4; ++i) std::snprintf(buf + i * 8, 9, "%08x", rd());
  return buf;
}

}  // namespace platform::svcmgr
