// Temporary directories, small files and error-log reading for the common library's tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/ErrorLog.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace commontest {

using testsupport::TempDir;

using testsupport::ReadFile;
using testsupport::WriteFile;

// The file's lines without their CR LF ends.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Each test starts as a fresh process would: no error-log path, no records counted.
class ErrorLogScope {
 public:
  ErrorLogScope() { PXEXCEPTION::detail::ResetErrorLogState(); }
  ~ErrorLogScope() { PXEXCEPTION::detail::ResetErrorLogState(); }
};

}  // namespace commontest
