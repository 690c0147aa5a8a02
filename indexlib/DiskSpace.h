// Free-space checks before the engine writes. The engine cannot recover from a write that
// fails half way (it aborts the whole process), so every step that writes to a catalogue
// first makes sure that its file system has room for the most the step may write, and is
// refused with LIndexError(kDiskFull) otherwise, before the engine has touched anything.
// Small additions of one writer share a look at the file system (see WriterHandle.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace indexmill {

// Kept free beyond every step's own estimate: segment and lock files, the commit's
// segments file, the deletion files of a deleter, and what the estimates miss.
inline constexpr uint64_t kFreeSpaceFloor = 1u << 20;
// Inodes kept free: a step makes a few dozen files at most (segment files, compound file,
// deletion files, segments file).
inline constexpr uint64_t kFreeInodeFloor = 64;
// An added text may take up to this many times its size on disk (stored copy, terms,
// positions, norms) before compression.
inline constexpr uint64_t kTextGrowth = 4;

// The bytes each segment of the catalogue takes, from the directory's listing.
std::vector<uint64_t> SegmentBytes(const std::string& directory);
// What the merges that a new segment of `newSegment` bytes sets off may write: the engine's
// logarithmic merge policy (merge factor 10, segments under 1.6 MB on the lowest level)
// merges ten segments of a level into one of the next, again while a level fills up; each
// merge writes its segment and then its compound file, and the merged segments stay until
// the commit. Whatever the catalogue's size, only the levels that fill up count.
uint64_t MergeDueBytes(std::vector<uint64_t> segments, uint64_t newSegment);

// Throws LIndexError(kCatalogueReadOnly) when the directory refuses writes (permissions, a
// read-only or immutable directory): the engine would fail on its first file.
void EnsureWritable(const std::string& directory);

// Throws LIndexError(kDiskFull) unless the file system holding `directory` (or, when it does
// not exist yet, its nearest existing parent) has more than `bytes` plus kFreeSpaceFloor free
// and kFreeInodeFloor inodes; LIndexError(kCatalogueReadOnly) when that directory refuses writes.
// Returns the bytes free beyond both, or 0 when the file system counts fewer than twice
// kFreeInodeFloor free inodes (so that a caller does not count on them).
uint64_t EnsureFreeSpace(const std::string& directory, uint64_t bytes);

}  // namespace indexmill
