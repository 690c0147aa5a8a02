// Paths, files and directories: the file-system calls the system makes again and again.
//
// Paths are Linux paths: "backslash" in the system's vocabulary is PATH_SEPARATOR.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/types.h"

class CTool_FileSystem {
 public:
  CTool_FileSystem() = default;
  ~CTool_FileSystem() = default;

  // Appends a separator unless the path is empty or already ends with one; FALSE,
  // with the path unchanged, when the path already holds MAX_PATH - 1 bytes or more.
  BOOL AddBackslash(CString& path);
  // The path without the extension of its last component (its last dot and what follows).
  CString GetPathWithoutExtension(const CString& path);
  // That extension with its dot, or empty.
  CString GetExtension(const CString& path);
  // A find-first search for the path finds an entry (file or directory); the last
  // component may hold the wildcards * and ?. A path ending with a separator finds nothing.
  BOOL PathExists(const CString& path);
  // The path without its last component and the separator before it; the root keeps its separator.
  CString GetParentFolder(const CString& path);
  // The path names an existing directory.
  BOOL IsDirectory(const CString& path);
  // The path names an existing regular file (links followed): what a reader may open
  // without blocking (a pipe) or reading without end (a device).
  BOOL IsRegularFile(const CString& path);
  // Last-write time of the entry a find-first search finds; CTime(0) when there is none.
  CTime GetLastWriteTime(const CString& path);
  // A path under a network mount (cifs, smb3, nfs) with the mount point replaced by the
  // mount's source; every other path unchanged.
  CString GetUNCPath(const CString& path);
  // TRUE when some party holds the file open for writing, or it is missing or unreadable.
  // Readers do not hold a file back.
  BOOL IsFileLocked(const CString& path);
  // Creates the directory with its missing parents; a failure is written to the error log.
  BOOL CreateDirectory(const CString& path);
  // Deletes one file; a failure is written to the error log.
  BOOL DeleteFile(const CString& path);
  // The path shortened with "..." to fit maxLength characters, terminator included.
  CString CompactPath(const CString& path, int maxLength);
};

namespace common::detail {
// The network-path rule of GetUNCPath over the text of a mounts table (/proc/self/mounts format).
std::string MapNetworkPath(const std::string& path, const std::string& mountsTable);
}  // namespace common::detail
