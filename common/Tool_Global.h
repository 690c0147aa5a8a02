// System information: user, operating system, build date, date and time texts, admin test.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

// What GetOSVersionInfo found out about the operating system.
struct OSVersionInfo {
  int PlatformFamily = -1;  // -1: not set (neither Windows family applies here)
  int OSCode = -1;          // -1: not set
  int BuildNumber = 0;
  int ServicePack = 0;
  CString Name;  // display name; empty when nothing could be read
};

// The OS code of every Linux system: callers test for 8 or more.
constexpr int OS_CODE_LINUX = 18;

class CTool_Global {
 public:
  CTool_Global() = default;
  ~CTool_Global() = default;

  // Login name of the effective user; empty on failure.
  CString GetCurrentUserName();
  // Name from os-release and numbers from the kernel; failures go to the error log.
  OSVersionInfo GetOSVersionInfo();
  // The program's build date as dd/mm/yyyy.
  CString GetBuildVersion();
  CString GetDateText();  // %d/%m/%Y, local time
  CString GetTimeText();  // %H:%M:%S, local time
  // The effective user is root.
  BOOL IsUserAdmin();

  // A compiler date text ("Mmm dd yyyy") as dd/mm/yyyy.
  static CString FormatBuildDate(const char* compilerDate);
};

namespace common::detail {
// The os-release files GetOSVersionInfo reads, first found wins; tests point them elsewhere.
void SetOsReleaseFiles(std::vector<std::string> files);
std::vector<std::string> DefaultOsReleaseFiles();
}  // namespace common::detail
