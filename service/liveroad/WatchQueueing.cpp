// What a watch thread queues: the changes of its tree as events of the catalogue's queue,
// the documents of a directory that appeared, the removals of one that left.
#include "service/liveroad/WatchQueueing.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "indexlib/Indexmill.h"
#include "platform/ctime.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/Tool_Indexer.h"

namespace watchqueueing {

namespace {

// Links are never followed, wherever they point: a link to a file its reader may not see must
// not put that file's text into a catalogue others search. Anything but a regular file (a
// FIFO, a device) is no document either. A path that is gone passes: its event removes it.
bool IsLinkOrSpecial(const CString& path) {
  struct stat st {};
  return ::lstat(path.GetString(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

std::vector<CString> CataloguedUnder(const CString& directory, const CString& catalog) {
  CString query = "path:\"";
  for (int i = 0; i < directory.GetLength(); ++i) {
    const char c = directory[i];
    if (c == '"' || c == '\\') query += '\\';
    query += c;
  }
  query += "\"";
  std::vector<CString> paths;
  LSearcher searcher;
  LSearcher::Result* result =
      searcher.Search(const_cast<char*>(query.GetString()), const_cast<char*>(catalog.GetString()));
  if (!result) return paths;
  const std::string prefix = directory.str();
  for (int i = 0; i < result->count; ++i) {
    // The phrase also matches longer paths holding the same words: keep the tree's own.
    if (result->paths[i] && std::strncmp(result->paths[i], prefix.c_str(), prefix.size()) == 0)
      paths.emplace_back(result->paths[i]);
  }
  searcher.ReleaseResult(result);
  return paths;
}

bool IsExcludedFirstLevel(const WatchInfo* info, CString first) {
  first.MakeUpper();
  for (int i = 0; i < info->excludedNames.GetSize(); ++i) {
    if (info->excludedNames[i] == first) return true;
  }
  return false;
}

std::vector<CString> DocumentsUnder(const WatchInfo* info, const CString& directory) {
  namespace fs = std::filesystem;
  std::vector<CString> documents;
  std::error_code error;
  fs::recursive_directory_iterator it(directory.str(), fs::directory_options::skip_permission_denied, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code kind;
    const fs::file_status status = it->symlink_status(kind);
    if (kind) continue;
    CString name(it->path().filename().string().c_str());
    name.MakeUpper();
    if (fs::is_directory(status)) {
      if (name == "ORIGINALS" || (it.depth() == 0 && name == "CATALOGUE_IS")) it.disable_recursion_pending();
      continue;
    }
    CString path(it->path().string().c_str());
    if (fs::is_regular_file(status) && (!info->indexTool || info->indexTool->IsDocument(path)))
      documents.push_back(path);
  }
  return documents;
}

void QueueEvents(const WatchInfo* info, const CString& catalog, const std::vector<CString>& paths, DWORD action) {
  bool busy = LockCatalog(catalog, FALSE) == 0;
  auto* entry = IndexWriterRegistry::Instance().GetOrCreate(catalog, TRUE, catalog, info->indexTool, FALSE, FALSE,
                                                            info->listeners);
  if (!entry) return;
  for (const CString& path : paths)
    entry->PushEvent(path, action, catalog, info->indexTool, info->fileSystem, info->pdfTool);
  if (!busy) entry->Wake();
}

void QueueFileChange(const WatchInfo* info, const platform::dirwatch::Change& record, LastQueued& last) {
  LONGLONG now = MonotonicSeconds();
  DWORD action = record.action;
  CString name = record.name;
  // The stop file itself is no document. Only this record is skipped: a stray file of that
  // name must not take the changes that came with it.
  if (name.CompareNoCase(MONITORING_STOP_FILE) == 0) return;
  if (!name.IsEmpty() && name[0] == PATH_SEPARATOR) name = name.Mid(1);
  int separator = name.Find(PATH_SEPARATOR);
  if (separator >= 0 && IsExcludedFirstLevel(info, name.Left(separator))) return;
  CString fullPath = info->directory + name;
  if (info->indexTool && !info->indexTool->IsDocument(fullPath)) return;
  CString catalog = info->GetCatalogPath(info->folder);
  if (catalog.IsEmpty()) return;
  // A link or a special file named like a document is not indexed; an earlier document of
  // that name goes.
  if ((action == FILE_ACTION_ADDED || action == FILE_ACTION_MODIFIED || action == FILE_ACTION_RENAMED_NEW_NAME) &&
      IsLinkOrSpecial(fullPath))
    action = FILE_ACTION_REMOVED;
  if (last.Repeated(fullPath, action, now)) return;
  QueueEvents(info, catalog, {fullPath}, action);
  last = LastQueued{fullPath, action, now};
}

}  // namespace watchqueueing
