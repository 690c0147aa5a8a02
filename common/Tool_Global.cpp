// CTool_Global on Linux.
#include "common/Tool_Global.h"

CString CTool_Global::GetCurrentUserName() { return CString(); }
OSVersionInfo CTool_Global::GetOSVersionInfo() { return OSVersionInfo(); }
CString CTool_Global::GetBuildVersion() { return FormatBuildDate(__DATE__); }
CString CTool_Global::GetDateText() { return CString(); }
CString CTool_Global::GetTimeText() { return CString(); }
BOOL CTool_Global::IsUserAdmin() { return FALSE; }
CString CTool_Global::FormatBuildDate(const char*) { return CString(); }
namespace common::detail {
void SetOsReleaseFiles(std::vector<std::string>) {}
std::vector<std::string> DefaultOsReleaseFiles() { return {}; }
}
