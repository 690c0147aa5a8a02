// Free-space checks before the engine writes.
#include "indexlib/DiskSpace.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "indexlib/Indexmill.h"

namespace indexmill {

namespace fs = std::filesystem;

uint64_t CatalogueBytes(const std::string& directory) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    if (!sizeError) total += size;
  }
  return total;
}

void EnsureFreeSpace(const std::string& directory, uint64_t bytes) {
  fs::path probe = directory.empty() ? fs::path(".") : fs::path(directory);
  struct statvfs stats {};
  while (::statvfs(probe.c_str(), &stats) != 0) {
    // A catalogue about to be created: its file system is its nearest existing parent's.
    // Anything else the engine reports itself when it opens the catalogue.
    if (errno != ENOENT || probe == "." || probe == probe.root_path()) return;
    probe = probe.has_parent_path() ? probe.parent_path() : fs::path(".");
  }
  // A directory that refuses writes (permissions, a read-only or immutable directory):
  // the engine would fail on its first file.
  if (::access(probe.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    throw LIndexError(LIndexError::kCatalogueReadOnly,
                      "The catalogue " + directory + " cannot be written: " + std::strerror(errno));
  }
  // Each step makes new files; a file system that counts inodes may run out of them first.
  if (stats.f_files > 0 && stats.f_favail < kFreeInodeFloor) {
    throw LIndexError(LIndexError::kDiskFull, "Not enough free inodes for the catalogue " + directory + ": " +
                                                  std::to_string(stats.f_favail) + " free, " +
                                                  std::to_string(kFreeInodeFloor) + " needed");
  }
  const uint64_t freeBytes = static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize;
  const uint64_t needed = bytes + kFreeSpaceFloor;
  if (freeBytes > needed) return;
  throw LIndexError(LIndexError::kDiskFull,
                    "Not enough free space for the catalogue " + directory + ": " +
                        std::to_string(freeBytes) + " bytes free, " + std::to_string(needed) +
                        " needed");
}

}  // namespace indexmill
