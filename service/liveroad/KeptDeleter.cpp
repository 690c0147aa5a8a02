// A catalogue deleter whose release the catalogue refused, kept until it can be released.
#include "service/liveroad/KeptDeleter.h"

#include <exception>
#include <utility>

#include "indexlib/Indexmill.h"

void KeptDeleter::DeleteThrough(LIndexer& indexer, void* deleter, const CString& path) {
  try {
    indexer.Delete(deleter, path.GetString());
  } catch (...) {
    // Still open: its release comes later.
    deleter_ = deleter;
    throw;
  }
  ReleaseOrKeep(indexer, deleter);
}

void KeptDeleter::Release(LIndexer& indexer) {
  if (void* kept = std::exchange(deleter_, nullptr)) ReleaseOrKeep(indexer, kept);
}

void KeptDeleter::ReleaseAtEnd(LIndexer& indexer) {
  try {
    Release(indexer);
  } catch (const std::exception&) {
    // Refused again: the next start's walk and cleaning catch up.
  }
}

bool KeptDeleter::LeavesOpen(const LIndexError& error) {
  return error.Code() == LIndexError::kDiskFull || error.Code() == LIndexError::kCatalogueReadOnly;
}

void KeptDeleter::ReleaseOrKeep(LIndexer& indexer, void* deleter) {
  try {
    indexer.ReleaseDeleter(deleter);
  } catch (const LIndexError& error) {
    if (LeavesOpen(error)) deleter_ = deleter;
    throw;
  }
}
