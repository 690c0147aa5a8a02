// The module's temporary directory: "Dunmere-" + module name in the system's
// temporary directory, created on request and removed with its whole content.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "framework/KestrixModule.h"

CString KestrixSystemTempDir();

namespace {

CString WithoutTrailingSeparator(CString path) {
  if (path.GetLength() > 1 && path[path.GetLength() - 1] == PATH_SEPARATOR) path = path.Left(path.GetLength() - 1);
  return path;
}

bool DirectoryIsUsable(const CString& path) {
  if (path.IsEmpty() || path == "./") return true;
  struct stat st {};
  return ::stat(WithoutTrailingSeparator(path), &st) == 0 && S_ISDIR(st.st_mode);
}

// A temporary directory with a fixed name in a shared directory is only ours when it
// is a real directory (not a link) owned by this user.
bool IsOwnDirectory(const CString& path) {
  struct stat st {};
  return ::lstat(WithoutTrailingSeparator(path), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Deletes everything it can and goes on after a failure; TRUE when all is gone.
bool RemoveDirectoryTree(const std::filesystem::path& dir) {
  bool ok = true;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code e2;
    if (it->is_directory(e2) && !it->is_symlink(e2)) {
      ok = RemoveDirectoryTree(it->path()) && ok;
    } else {
      ok = std::filesystem::remove(it->path(), e2) && ok;
    }
  }
  if (!ok) return false;
  return std::filesystem::remove(dir, ec);
}

}  // namespace

BOOL CKestrixModule::CreateTempDir() {
  CString system = KestrixSystemTempDir();
  m_TempDir = system + "Dunmere-" + m_ModuleName;
  BOOL result = TRUE;
  bool usable = DirectoryIsUsable(m_TempDir);
  if (!usable || !IsOwnDirectory(m_TempDir)) {
    if (!usable) {
      WriteMessageToLog(KestrixLoadString(IDS_CREATING_TEMP_DIR) + " : " + m_TempDir, CLogEntry::NoJobID,
                        CLogEntry::NoUserID, "", 0, CLogEntry::MessageLog, 0, 0);
    }
    if (usable || ::mkdir(m_TempDir, 0700) != 0) {
      WriteErrorToLog(IDS_CREATE_TEMP_DIR_FAILED, CLogEntry::NoJobID, CLogEntry::NoUserID, "", 0, CLogEntry::MessageLog,
                      0, 0);
      m_TempDir = system;
      result = FALSE;
    }
  }
  if (m_TempDir[m_TempDir.GetLength() - 1] != PATH_SEPARATOR) m_TempDir += PATH_SEPARATOR;
  return result;
}

BOOL CKestrixModule::RemoveTempDir() {
  if (!DirectoryIsUsable(m_TempDir)) return TRUE;
  CString system = KestrixSystemTempDir();
  CString mine = m_TempDir;
  if (mine.IsEmpty() || mine[mine.GetLength() - 1] != PATH_SEPARATOR) mine += PATH_SEPARATOR;
  if (system.CompareNoCase(mine) == 0) {
    WriteWarningToLog(IDS_SYSTEM_TEMP_DIR_KEPT, CLogEntry::NoJobID, CLogEntry::NoUserID, "", 0, CLogEntry::MessageLog,
                      0, 0);
    return FALSE;
  }
  WriteMessageToLog(KestrixLoadString(IDS_REMOVING_TEMP_DIR) + " : " + m_TempDir, CLogEntry::NoJobID,
                    CLogEntry::NoUserID, "", 0, CLogEntry::MessageLog, 0, 0);
  // Paths are case-sensitive here: the directory is removed by its own name.
  if (RemoveDirectoryTree(WithoutTrailingSeparator(m_TempDir).GetString())) return TRUE;
  WriteErrorToLog(IDS_REMOVE_TEMP_DIR_FAILED, CLogEntry::NoJobID, CLogEntry::NoUserID, "", 0, CLogEntry::MessageLog, 0,
                  0);
  return FALSE;
}

CString CKestrixModule::GetTempDir() { return m_TempDir; }
