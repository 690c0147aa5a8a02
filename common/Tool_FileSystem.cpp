// CTool_FileSystem on Linux.
#include "common/Tool_FileSystem.h"

BOOL CTool_FileSystem::AddBackslash(CString&) { return FALSE; }
CString CTool_FileSystem::GetPathWithoutExtension(const CString& p) { return p; }
CString CTool_FileSystem::GetExtension(const CString&) { return CString(); }
BOOL CTool_FileSystem::PathExists(const CString&) { return FALSE; }
CString CTool_FileSystem::GetParentFolder(const CString& p) { return p; }
BOOL CTool_FileSystem::IsDirectory(const CString&) { return FALSE; }
CTime CTool_FileSystem::GetLastWriteTime(const CString&) { return CTime(); }
CString CTool_FileSystem::GetUNCPath(const CString& p) { return p; }
BOOL CTool_FileSystem::IsFileLocked(const CString&) { return TRUE; }
BOOL CTool_FileSystem::CreateDirectory(const CString&) { return FALSE; }
BOOL CTool_FileSystem::DeleteFile(const CString&) { return FALSE; }
CString CTool_FileSystem::CompactPath(const CString& p, int) { return p; }
namespace common::detail {
std::string MapNetworkPath(const std::string& path, const std::string&) { return path; }
}
