// A catalogue deleter whose release the catalogue refused, kept until it can be released.
#pragma once

#include "platform/cstring.h"

class LIndexer;
class LIndexError;

// Deletions go through a deleter of their own, released at once. When the catalogue refuses
// the deletion or the release for want of room or of write access, the index library leaves
// the deleter open, with its deletions and the catalogue's lock against other processes: its
// owner (a catalogue's registry entry, an index tool) keeps it here, releases it before its
// next deletion (which commits what it kept) and at its own end. The owner's lock guards it;
// the index-library object is the owner's, handed in at each call.
class KeptDeleter {
 public:
  KeptDeleter() = default;
  KeptDeleter(const KeptDeleter&) = delete;
  KeptDeleter& operator=(const KeptDeleter&) = delete;

  bool Holds() const { return deleter_ != nullptr; }
  // Deletes the path through the deleter and releases it. A refused deletion, or a release
  // the library refused and left open, keeps the deleter; the error goes on to the caller.
  void DeleteThrough(LIndexer& indexer, void* deleter, const CString& path);
  // Releases the kept deleter (nothing when none); kept again when the catalogue refuses once
  // more, and the error goes on to the caller.
  void Release(LIndexer& indexer);
  // As Release, at the owner's end: a refusal is let be, the next start's walk and cleaning
  // catch up.
  void ReleaseAtEnd(LIndexer& indexer);

  // True when the index library, refusing a deleter's release with this error, left the
  // deleter open (for want of room or of write access); any other failure ends it.
  static bool LeavesOpen(const LIndexError& error);

 private:
  void ReleaseOrKeep(LIndexer& indexer, void* deleter);

  void* deleter_ = nullptr;
};
