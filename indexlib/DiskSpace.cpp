// Free-space checks before the engine writes.
#include "indexlib/DiskSpace.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "indexlib/Indexmill.h"

namespace indexmill {

namespace fs = std::filesystem;

// Only names starting with '_' count. The segment name ends at the first '.' or '_' after the
// first character, so "_3_1.del" and "_3.cfs" both add to "_3". A file whose size cannot be read
// is left out. Sizes come in name order, not size order.
std::vector<uint64_t> SegmentBytes(const std::string& directory) {
  // A segment's files share its name before the extension: _3.cfs, _3_1.del, ...
  std::map<std::string, uint64_t> segments;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] != '_') continue;
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    if (!sizeError) segments[name.substr(0, name.find_first_of("._", 1))] += size;
  }
  std::vector<uint64_t> sizes;
  for (const auto& segment : segments) sizes.push_back(segment.second);
  return sizes;
}

uint64_t MergeDueBytes(std::vector<uint64_t> segments, uint64_t newSegment) {
  constexpr size_t kMergeFactor = 10;
  constexpr double kLowestLevelBytes = 1.6 * (1u << 20);
  // Level 0 holds segments up to 1.6 MiB, and above that the level is 1 plus floor(log10(bytes /
  // 1.6 MiB)). For example, 5 MiB gives a ratio of 3.125, so log10 is about 0.49 and the level is
  // 1.
  const auto level = [&](uint64_t bytes) {
    return bytes <= kLowestLevelBytes ? 0 : 1 + static_cast<int>(std::log10(bytes / kLowestLevelBytes));
  };
  segments.push_back(newSegment);
  uint64_t written = 0;
  // Each round merges the ten smallest segments of the lowest level holding ten or more, counting
  // twice their bytes, and stops when no level is full or after 32 rounds. For example, nine 1 MiB
  // segments plus a new 1 MiB fill level 0, so 20 MiB is written. The 10 MiB result lands alone on
  // level 1, and the loop ends.
  for (int round = 0; round < 32; ++round) {
    std::map<int, std::vector<size_t>> levels;
    for (size_t i = 0; i < segments.size(); ++i) levels[level(segments[i])].push_back(i);
    const auto full = std::find_if(levels.begin(), levels.end(),
                                   [](const auto& entry) { return entry.second.size() >= kMergeFactor; });
    if (full == levels.end()) break;
    std::vector<size_t> members = full->second;
    std::sort(members.begin(), members.end(), [&](size_t a, size_t b) { return segments[a] < segments[b]; });
    members.resize(kMergeFactor);
    uint64_t merged = 0;
    for (const size_t i : members) merged += segments[i];
    written += 2 * merged;
    // Erasing from the highest index down keeps the lower indices valid.
    std::sort(members.rbegin(), members.rend());
    for (const size_t i : members) segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
    segments.push_back(merged);
  }
  return written;
}

namespace {

void RefuseReadOnly(const std::string& probe, const std::string& directory) {
  // Only permission and read-only errors refuse the write. Any other failure, such as a missing
  // path, is left for the engine to report.
  if (::access(probe.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    throw LIndexError(LIndexError::kCatalogueReadOnly,
                      "The catalogue " + directory + " cannot be written: " + std::strerror(errno));
  }
}

}  // namespace

void EnsureWritable(const std::string& directory) { RefuseReadOnly(directory, directory); }

uint64_t EnsureFreeSpace(const std::string& directory, uint64_t bytes) {
  fs::path probe = directory.empty() ? fs::path(".") : fs::path(directory);
  struct statvfs stats {};
  // With ENOENT the probe climbs toward the root. For example, a missing "/a/b/c" is retried as
  // "/a/b", then "/a".
  while (::statvfs(probe.c_str(), &stats) != 0) {
    // A catalogue about to be created: its file system is its nearest existing parent's.
    // Anything else the engine reports itself when it opens the catalogue.
    if (errno != ENOENT || probe == "." || probe == probe.root_path()) return 0;
    probe = probe.has_parent_path() ? probe.parent_path() : fs::path(".");
  }
  RefuseReadOnly(probe.string(), directory);
  // Each step makes new files; a file system that counts inodes may run out of them first.
  if (stats.f_files > 0 && stats.f_favail < kFreeInodeFloor) {
    throw LIndexError(LIndexError::kDiskFull, "Not enough free inodes for the catalogue " + directory + ": " +
                                                  std::to_string(stats.f_favail) + " free, " +
                                                  std::to_string(kFreeInodeFloor) + " needed");
  }
  const uint64_t freeBytes = static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize;
  const uint64_t needed = bytes + kFreeSpaceFloor;
  // The result is 0 while free inodes stay below twice the floor, even though there is room.
  if (freeBytes > needed) return stats.f_files > 0 && stats.f_favail < 2 * kFreeInodeFloor ? 0 : freeBytes - needed;
  throw LIndexError(LIndexError::kDiskFull, "Not enough free space for the catalogue " + directory + ": " +
                                                std::to_string(freeBytes) + " bytes free, " + std::to_string(needed) +
                                                " needed");
}

}  // namespace indexmill
