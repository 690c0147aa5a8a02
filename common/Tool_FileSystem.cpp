// CTool_FileSystem on Linux: the find-first, shell-path and network-name rules the
// system relies on, on native paths.
#include "common/Tool_FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/PXException.h"
#include "platform/fileexception.h"

namespace {

constexpr const char* kModule = "Tool_FileSystem";
constexpr const char* kEllipsis = "...";

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// What a find-first search for the path finds: the path of the first matching entry,
// or "" when there is none. Only the last component may hold wildcards; a path that
// ends with a separator names no entry.
std::string FindFirst(const std::string& path) {
  if (path.empty() || path.back() == PATH_SEPARATOR) return std::string();
  const size_t slash = path.rfind(PATH_SEPARATOR);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (!HasWildcards(name)) return ::lstat(path.c_str(), &st) == 0 ? path : std::string();
  const std::string dir =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    if (::fnmatch(name.c_str(), e->d_name, FNM_PERIOD) == 0) {
      found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Position of the extension's dot in the last component, or npos.
size_t ExtensionDot(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return dot;
  const size_t slash = path.rfind(PATH_SEPARATOR);
  if (slash != std::string::npos && slash > dot) return std::string::npos;
  return dot;
}

// Mount table fields are written with octal escapes (\040 for a blank).
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsNetworkFileSystem(const std::string& type) {
  return type == "cifs" || type == "smb3" || type == "smbfs" || type == "nfs" || type == "nfs4";
}

}  // namespace

namespace common::detail {

std::string MapNetworkPath(const std::string& path, const std::string& mountsTable) {
  if (path.empty()) return path;
  std::istringstream lines(mountsTable);
  std::string line, bestPoint, bestSource;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string source, point, type;
    if (!(fields >> source >> point >> type) || !IsNetworkFileSystem(type)) continue;
    source = Unescape(source);
    point = Unescape(point);
    while (point.size() > 1 && point.back() == PATH_SEPARATOR) point.pop_back();
    const bool under = path.compare(0, point.size(), point) == 0 &&
                       (path.size() == point.size() || path[point.size()] == PATH_SEPARATOR || point == "/");
    // The innermost mount wins, as the kernel resolves it.
    if (under && point.size() >= bestPoint.size()) {
      bestPoint = point;
      bestSource = source;
    }
  }
  if (bestPoint.empty()) return path;
  std::string rest = path.substr(bestPoint == "/" ? 0 : bestPoint.size());
  if (!bestSource.empty() && bestSource.back() == PATH_SEPARATOR && !rest.empty() && rest.front() == PATH_SEPARATOR)
    rest.erase(0, 1);
  return bestSource + rest;
}

}  // namespace common::detail

BOOL CTool_FileSystem::AddBackslash(CString& path) {
  if (path.GetLength() >= MAX_PATH - 1) return FALSE;
  if (!path.IsEmpty() && path[path.GetLength() - 1] != PATH_SEPARATOR) path += PATH_SEPARATOR;
  return TRUE;
}

CString CTool_FileSystem::GetPathWithoutExtension(const CString& path) {
  const size_t dot = ExtensionDot(path.str());
  return dot == std::string::npos ? path : CString(path.str().substr(0, dot));
}

CString CTool_FileSystem::GetExtension(const CString& path) {
  const size_t dot = ExtensionDot(path.str());
  return dot == std::string::npos ? CString() : CString(path.str().substr(dot));
}

BOOL CTool_FileSystem::PathExists(const CString& path) { return FindFirst(path.str()).empty() ? FALSE : TRUE; }

CString CTool_FileSystem::GetParentFolder(const CString& path) {
  const std::string& p = path.str();
  const size_t slash = p.rfind(PATH_SEPARATOR);
  if (slash == std::string::npos) return CString();
  // The root keeps its separator.
  if (slash == 0) return CString(PATH_SEPARATOR_STR);
  return CString(p.substr(0, slash));
}

BOOL CTool_FileSystem::IsDirectory(const CString& path) {
  struct stat st;
  return !path.IsEmpty() && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

BOOL CTool_FileSystem::IsRegularFile(const CString& path) {
  struct stat st;
  return !path.IsEmpty() && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

CTime CTool_FileSystem::GetLastWriteTime(const CString& path) {
  const std::string found = FindFirst(path.str());
  struct stat st;
  if (found.empty()) return CTime();
  // A link reports its target's time; a dangling one its own.
  if (::stat(found.c_str(), &st) != 0 && ::lstat(found.c_str(), &st) != 0) return CTime();
  return CTime(st.st_mtime);
}

CString CTool_FileSystem::GetUNCPath(const CString& path) {
  if (path.IsEmpty()) return CString();
  std::ifstream mounts("/proc/self/mounts");
  if (!mounts) return path;
  std::ostringstream table;
  table << mounts.rdbuf();
  return CString(common::detail::MapNetworkPath(path.str(), table.str()));
}

// The file is held back only while someone has it open for writing: this process can then
// take no read lease on it (the kernel refuses one, EAGAIN, while any open for writing exists,
// in this process or another), while readers never stand in the way. A held lease would
// block writers, so it is released at once. Without the right to take leases (EACCES: not
// the file's owner and no CAP_LEASE) or on a file system without leases, the best that can
// be done is to look for conflicting advisory locks: a writer that holds no lock then goes
// unseen.
BOOL CTool_FileSystem::IsFileLocked(const CString& path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TRUE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TRUE;
  }
  BOOL locked = FALSE;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN || errno == EBUSY) {
    locked = TRUE;
  } else {
    struct flock probe = {};
    probe.l_type = F_RDLCK;  // finds write locks only
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 10;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = TRUE;
    if (!locked && ::flock(fd, LOCK_SH | LOCK_NB) != 0)
      locked = TRUE;
    else if (!locked)
      ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return locked;
}

BOOL CTool_FileSystem::CreateDirectory(const CString& path) {
  if (path.IsEmpty()) return FALSE;
  if (IsDirectory(path)) return TRUE;
  std::error_code error;
  std::filesystem::create_directories(path.str(), error);
  if (!error && IsDirectory(path)) return TRUE;
  const int code = error ? error.value() : EEXIST;
  PXEXCEPTION::CPXException_General(0, code, __LINE__, kModule, "CTool_FileSystem::CreateDirectory",
                                    "could not create directory " + path, "");
  return FALSE;
}

BOOL CTool_FileSystem::DeleteFile(const CString& path) {
  // Removes files only, as the class library's removal does; a directory is refused.
  struct stat st;
  int error = 0;
  if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (::unlink(path) != 0) {
    error = errno;
  }
  if (error == 0) return TRUE;
  PXEXCEPTION::CPXException_General(CFileException::FromErrno(error, path), 4010, __LINE__, kModule, "DeleteFileA",
                                    TRUE);
  return FALSE;
}

// The path's start, an ellipsis and its last component, so that the whole holds at
// most maxLength - 1 characters; a last component too long for that is itself cut
// and ends with the ellipsis.
CString CTool_FileSystem::CompactPath(const CString& path, int maxLength) {
  if (maxLength <= 1) return CString();
  const int room = maxLength - 1;
  if (path.GetLength() <= room) return path;
  const std::string& p = path.str();
  const size_t slash = p.rfind(PATH_SEPARATOR);
  const std::string file = slash == std::string::npos ? p : p.substr(slash);
  const int ellipsis = 3;
  if (room <= ellipsis) return CString(std::string(kEllipsis).substr(0, static_cast<size_t>(room)));
  if (static_cast<int>(file.size()) + ellipsis <= room)
    return CString(p.substr(0, static_cast<size_t>(room) - file.size() - ellipsis) + kEllipsis + file);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return CString(name.substr(0, static_cast<size_t>(room - ellipsis)) + kEllipsis);
}
