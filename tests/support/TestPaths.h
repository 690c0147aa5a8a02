// Where a test finds the source tree, the shared sample data beside it, and the
// project's programs. The build passes the source directory as VELTRANE_SOURCE_DIR to
// every test program; the programs all land in one directory, the test's own.
#pragma once

#include <filesystem>
#include <string>

#ifndef VELTRANE_SOURCE_DIR
#error "the build defines VELTRANE_SOURCE_DIR for every test program"
#endif

namespace testsupport {

inline std::string SourceDir() { return VELTRANE_SOURCE_DIR; }

// Sample data kept outside the repository (it may not be copied in). A test that needs
// it skips, naming this path, when a clone stands somewhere else.
inline std::string SharedDir() { return SourceDir() + "/../shared"; }

inline std::string BinDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

}  // namespace testsupport
