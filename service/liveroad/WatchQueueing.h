// What a watch thread queues for the catalogue's flush thread (WatchQueueing.cpp).
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "platform/types.h"
#include "service/liveroad/DirectoriesWatcher.h"

namespace watchqueueing {

using WatchInfo = CDirectoriesWatcher::CDirectoryThreadInfo;

// The catalogued documents under a directory (given with its trailing separator).
std::vector<CString> CataloguedUnder(const CString& directory, const CString& catalog);

// Whether a first-level name of the watched directory is one never indexed (any case).
bool IsExcludedFirstLevel(const WatchInfo* info, CString first);

// The documents a directory holds, as the folder start's walk finds them: no Originals
// directory at any depth, no catalogue directory at its top, no links, only regular files.
std::vector<CString> DocumentsUnder(const WatchInfo* info, const CString& directory);

// Queues changes for the catalogue's flush thread. While another thread holds the catalogue
// the flush thread is not woken: that thread handles the queue when it lets the catalogue go.
void QueueEvents(const WatchInfo* info, const CString& catalog, const std::vector<CString>& paths, DWORD action);

// The change a watch queued last: the same change of the same file within the same second is
// dropped, and so is a modification in the second the file was added.
struct LastQueued {
  CString path;
  DWORD action = 0;
  LONGLONG time = MonotonicSeconds();

  bool Repeated(const CString& fullPath, DWORD newAction, LONGLONG now) const {
    return fullPath == path && now == time &&
           (newAction == action || (action == FILE_ACTION_ADDED && newAction == FILE_ACTION_MODIFIED));
  }
};

// Queues one change of a file in the watched tree, unless it is no catalogue document or
// repeats the change queued just before it.
void QueueFileChange(const WatchInfo* info, const platform::dirwatch::Change& record, LastQueued& last);

}  // namespace watchqueueing
