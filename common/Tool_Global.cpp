// CTool_Global on Linux: the user from the password database, the system's name from
// os-release and its numbers from the kernel.
#include "common/Tool_Global.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/PXException.h"
#include "platform/ctime.h"

namespace {

// Module and function names written into the error-log records that GetOSVersionInfo raises.
constexpr const char* kModule = "CTool_Global";
constexpr const char* kFunction = "GetOSVersionInfo";
// Used as both error code and internal code of those records; with useLastError the log takes the
// internal code from errno instead.
constexpr int kNoOsRelease = 4020;
constexpr int kNoKernelVersion = 4021;

// Guards the os-release file list between SetOsReleaseFiles and the copy taken in
// ReadFirstOsRelease.
std::mutex g_filesLock;
std::vector<std::string>& OsReleaseFiles() {
  // Built from DefaultOsReleaseFiles on first use; the heap object is never destroyed, so the
  // reference stays valid even during static destruction.
  static std::vector<std::string>& files = *new std::vector<std::string>(common::detail::DefaultOsReleaseFiles());
  return files;
}

// The value of KEY=value in os-release, quotes and escapes removed; "" when absent.
std::string OsReleaseValue(const std::string& content, const std::string& key) {
  // Scans line by line, and the first line that starts with the key and "=" wins. For
  // PRETTY_NAME="A \"B\"" the outer quotes go and each backslash keeps the character after it,
  // giving A "B".
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    // The "=" is part of the prefix, so the key NAME does not match a PRETTY_NAME or NAME_X line.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // Quotes are removed only when the value has two or more characters and both ends hold the
    // same quote mark.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // A lone backslash at the very end has no character after it and is kept as it is.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string();
}

bool ReadFirstOsRelease(std::string& content) {
  // The list is copied under the lock so the files are read without holding it, and a concurrent
  // SetOsReleaseFiles cannot change the list during the loop.
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(g_filesLock);
    files = OsReleaseFiles();
  }
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    content.clear();
    // os-release is a short file; a runaway one is read no further than this.
    while (content.size() < 65536 && std::getline(in, line)) content += line + '\n';
    return true;
  }
  // Makes sure the error number is nonzero, because the caller's log record takes its message and
  // internal code from errno.
  if (errno == 0) errno = ENOENT;
  return false;
}

}  // namespace

namespace common::detail {

void SetOsReleaseFiles(std::vector<std::string> files) {
  std::lock_guard<std::mutex> lock(g_filesLock);
  // A read already in progress keeps the copy it took and finishes with the old list.
  OsReleaseFiles() = std::move(files);
}

std::vector<std::string> DefaultOsReleaseFiles() { return {"/etc/os-release", "/usr/lib/os-release"}; }

}  // namespace common::detail

CString CTool_Global::GetCurrentUserName() {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // Looks up the effective user, not the real one. An entry that does not fit the 4096-byte buffer
  // makes the call fail, and the name comes back empty.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
    return CString();
  return CString(found->pw_name);
}

OSVersionInfo CTool_Global::GetOSVersionInfo() {
  OSVersionInfo info;
  std::string name;
  std::string osRelease;
  // The name is chosen in this order: PRETTY_NAME; otherwise NAME and VERSION joined by a blank
  // (NAME=Foo, VERSION=2 gives "Foo 2"); otherwise, further down, the kernel's name and release.
  if (ReadFirstOsRelease(osRelease)) {
    name = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (name.empty()) {
      name = OsReleaseValue(osRelease, "NAME");
      const std::string version = OsReleaseValue(osRelease, "VERSION");
      if (!version.empty()) name += (name.empty() ? "" : " ") + version;
    }
  } else {
    // A temporary: its constructor writes the log record and it is discarded at once.
    PXEXCEPTION::CPXException(kNoOsRelease, kNoOsRelease, __LINE__, kModule, kFunction, "os-release not found", "",
                              TRUE, TRUE, FALSE);
  }

  struct utsname kernel;
  if (::uname(&kernel) == 0) {
    int major = 0, minor = 0, patch = 0;
    // Only the third number of the release is kept: "6.8.12-generic" gives BuildNumber 12. A
    // release with fewer numeric parts leaves it 0.
    std::sscanf(kernel.release, "%d.%d.%d", &major, &minor, &patch);
    info.BuildNumber = patch;
    if (name.empty()) name = std::string(kernel.sysname) + " " + kernel.release;
  } else {
    PXEXCEPTION::CPXException(kNoKernelVersion, kNoKernelVersion, __LINE__, kModule, kFunction, "uname failed", "",
                              TRUE, TRUE, FALSE);
  }
  // PlatformFamily keeps its -1 default.
  info.OSCode = OS_CODE_LINUX;
  info.ServicePack = 0;
  info.Name = CString(name);
  return info;
}

// __DATE__ is the date this file was compiled.
CString CTool_Global::GetBuildVersion() { return FormatBuildDate(__DATE__); }

CString CTool_Global::FormatBuildDate(const char* compilerDate) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  int day = 0, year = 0;
  // The month is read as at most three characters. A single-digit day is padded with a blank in
  // the compiler text, and %d skips that blank.
  if (!compilerDate || std::sscanf(compilerDate, "%3s %d %d", month, &day, &year) != 3) return CString();
  int monthNumber = 0;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) monthNumber = i + 1;
  CString text;
  text.Format("%02d/%02d/%d", day, monthNumber, year);
  return text;
}

CString CTool_Global::GetDateText() { return CTime::GetCurrentTime().Format("%d/%m/%Y"); }

CString CTool_Global::GetTimeText() { return CTime::GetCurrentTime().Format("%H:%M:%S"); }

// Only a process running as root counts as admin; capabilities are not looked at.
BOOL CTool_Global::IsUserAdmin() { return ::geteuid() == 0 ? TRUE : FALSE; }
