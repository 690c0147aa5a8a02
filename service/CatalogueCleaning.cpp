// Catalogue cleaning: drops the entries under a directory whose files are gone, and
// entries that repeat the path of an earlier one.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ctime.h"
#include "service/IndexingController.h"

namespace {

// Two names that differ only in letter case are one file only on a file system that
// ignores case (a network share): there the later entry repeats the earlier one.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void CIndexingController::CleanCatalogue(CString directory, CString catalogue, CEvent* moduleEvent) {
  LONGLONG burstStart = MonotonicSeconds();
  void* deleter = m_IndexTool->InitCleaner(catalogue, directory);
  const int count = m_IndexTool->GetCleanCount();

  // The hash of an upper-cased path -> the entries that first had a spelling of that hash.
  // A spelling's first path is read again from the cleaner when a later entry's hash meets
  // it, which is rare: no copy of each path is kept here.
  std::unordered_multimap<size_t, int> seen;
  seen.reserve(static_cast<size_t>(std::max(count, 0)));
  // Paths catalogued twice under the very same name: deleting the repeat deletes every
  // document of that path, so the file is indexed once more after the cleaning.
  std::vector<CString> reindex;  // each path once

  for (int i = 0; i < count; ++i) {
    if (!KeepsRunning()) break;
    int force = 0;
    if (char* name = m_IndexTool->GetCleanerFileName(i)) {
      CString upper(name);
      upper.MakeUpper();
      const size_t key = std::hash<std::string>()(upper.str());
      bool repeated = false;
      std::string firstPath;
      for (auto [it, end] = seen.equal_range(key); it != end && !repeated; ++it) {
        char* other = m_IndexTool->GetCleanerFileName(it->second);
        firstPath = other ? other : "";
        m_IndexTool->DeleteFileName(other);
        CString otherUpper(firstPath);
        otherUpper.MakeUpper();
        repeated = otherUpper == upper;
      }
      if (!repeated) {
        seen.emplace(key, i);
      } else if (firstPath == name) {
        force = 1;
        if (std::find(reindex.begin(), reindex.end(), CString(name)) == reindex.end()) reindex.push_back(CString(name));
      } else if (SameFile(firstPath, name)) {
        force = 1;
      }
      m_IndexTool->DeleteFileName(name);
    }
    m_IndexTool->Clean(i, force);
    if (i % 500 == 0 && deleter) m_IndexTool->FlushDeleter(deleter);
    if (MonotonicSeconds() - burstStart > m_BurstSeconds) {
      ReportWaiting();
      Pause(moduleEvent, static_cast<DWORD>(m_PauseMilliseconds));
      burstStart = MonotonicSeconds();
    }
  }
  m_IndexTool->ReleaseCleaner();

  if (reindex.empty()) return;
  for (const CString& path : reindex)
    if (m_FileSystem->PathExists(path) && !m_FileSystem->IsDirectory(path) &&
        !LeaveToFlushThread(path, catalogue, false))
      m_IndexTool->IndexDocument(path, catalogue, m_PdfTool.get());
  m_IndexTool->ReleaseWriter();
}
