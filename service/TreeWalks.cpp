// Start-up tree walks: the file-find walk of a new catalogue and the pattern-filtered
// walk that takes each directory's files newest first and compares every one with the
// catalogue snapshot. Only regular files are indexed and only real directories walked:
// a symbolic link is never followed (it could hand the catalogue a file its readers may
// not see), and a FIFO or device would block the open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ctime.h"
#include "service/ActivityLog.h"
#include "service/IndexingController.h"
#include "service/liveroad/CatalogueSnapshot.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"

namespace {

// When a file or directory last changed for the walks: the later of its last
// modification and its creation (a copy keeping an old modification time is new here).
struct EntryKey {
  long long seconds = 0;
  long nanoseconds = 0;
  friend bool operator<(const EntryKey& a, const EntryKey& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
  }
};

struct Entry {
  std::string name;
  bool directory = false;  // a directory, not a link to one
  bool regular = false;    // a regular file, not a link to one
  EntryKey key;
  long long modified = 0;  // the last modification alone, in seconds: what the catalogue's stamp holds
};

// The entry's type and key from one look at the entry itself (a link is not followed),
// named within the directory being listed, so the kernel resolves one name, not the path.
void Describe(int directory, const char* name, Entry& e) {
  struct statx sx {};
  if (::statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &sx) != 0) return;
  e.directory = S_ISDIR(sx.stx_mode);
  e.regular = S_ISREG(sx.stx_mode);
  e.modified = sx.stx_mtime.tv_sec;
  e.key = {sx.stx_mtime.tv_sec, static_cast<long>(sx.stx_mtime.tv_nsec)};
  if (sx.stx_mask & STATX_BTIME) {
    const EntryKey born{sx.stx_btime.tv_sec, static_cast<long>(sx.stx_btime.tv_nsec)};
    if (e.key < born) e.key = born;
  }
}

// The platform's file finder: a directory's entries, oldest first by the walks' key
// (name as tie-break); the filtered walk takes them in exactly the reverse order. Types
// come from the entry itself, never from what a link points to.
std::vector<Entry> FindEntries(const CString& directory) {
  std::vector<Entry> entries;
  DIR* listing = ::opendir(directory.GetString());
  if (!listing) return entries;
  const int fd = ::dirfd(listing);
  while (const dirent* d = ::readdir(listing)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    Entry e;
    e.name = d->d_name;
    Describe(fd, d->d_name, e);
    entries.push_back(std::move(e));
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key || (!(b.key < a.key) && a.name < b.name); });
  return entries;
}

// The last three characters of the path, upper-cased; empty for a shorter path.
std::string Tail3(const std::string& path) {
  if (path.size() < 4) return "";
  std::string tail = path.substr(path.size() - 3);
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tail;
}

}  // namespace

struct CIndexingController::WalkedFile {
  std::string name;
  long long modified = 0;
};

namespace {

// A ".pdf" file in any letter case: the documents read by the PDF reader.
bool IsPdfPath(const CString& path) {
  const int length = path.GetLength();
  return length >= 4 && path.Mid(length - 4).CompareNoCase(".PDF") == 0;
}

bool BurstOver(LONGLONG burstStart, int burstSeconds) { return MonotonicSeconds() - burstStart > burstSeconds; }

// Whether the filtered walk takes a file: ".xml" or ".pdf" in any case, but not the files
// the product leaves out (".PX$.xml", ".px2.xml"). Compiled once; matching on a const regex
// is thread-safe. The common cases are answered without the patterns (a restart asks for
// every file): a path ending in "pdf" is a document and never left out, one ending in
// neither "pdf" nor "xml" is no document. A path with a line separator, where '$' also
// matches, goes to the patterns.
bool IsWalkedDocument(const std::string& path) {
  static const boost::regex documentPattern(".(xml|pdf)$", boost::regex::perl | boost::regex::icase);
  static const boost::regex leftOutPattern(".(PX\\$.xml|px2.xml)$", boost::regex::perl | boost::regex::icase);
  if (path.find_first_of("\n\r\f\x85") == std::string::npos) {
    const std::string tail = Tail3(path);
    if (tail == "PDF") return true;
    if (tail != "XML") return false;
  }
  return boost::regex_search(path, documentPattern) && !boost::regex_search(path, leftOutPattern);
}

// The directories the filtered walk never enters: originals and catalogues, at any depth.
bool IsSkippedFolderPath(const std::string& path) {
  static const boost::regex skippedFolderPattern("Originals(W|$)|Catalogue_IS(W|$)",
                                                 boost::regex::perl | boost::regex::icase);
  return boost::regex_search(path, skippedFolderPattern);
}

}  // namespace

void CIndexingController::WalkTreeFileFind(CString directory, CString catalogue, PX::CFolder* folder,
                                           CCatalogueSnapshot* snapshot, CEvent* moduleEvent, int* counter) {
  if (IsExcludedDirectory(folder, directory, catalogue)) return;
  if (directory == NormalizeDirectory(catalogue)) return;

  std::vector<Entry> entries = FindEntries(directory);
  bool walkedSubdirectory = false;
  for (const Entry& e : entries) {
    if (!KeepsRunning()) break;
    if (!e.directory || CString(e.name).CompareNoCase("ORIGINALS") == 0) continue;
    WalkTreeFileFind(directory + CString(e.name) + PATH_SEPARATOR, catalogue, folder, snapshot, moduleEvent, counter);
    walkedSubdirectory = true;
  }

  // The files are listed again after a walk of subdirectories, which takes time, so that
  // those added meanwhile are taken too; without one the first listing is as fresh.
  if (walkedSubdirectory) entries = FindEntries(directory);
  LONGLONG burstStart = MonotonicSeconds();
  BOOL added = FALSE;
  for (const Entry& e : entries) {
    if (!KeepsRunning()) break;
    if (e.directory) continue;
    const CString name(e.name);
    const CString path = directory + name;
    if (e.regular && m_IndexTool->IsDocument(name)) {
      int changed = 0;
      const BOOL catalogued = snapshot->IsIndexed(path.str(), e.modified, &changed);
      if (!catalogued || changed) {
        if (catalogued && IsDebugAction()) NotifyListeners(STATUS_DEBUG_REMOVE, "remove file " + path);
        if (IndexWalkedDocument(path, catalogue, folder, catalogued != FALSE, WalkKind::FileFind, counter))
          added = TRUE;
      } else {
        ReportWaiting();
      }
    }
    if (BurstOver(burstStart, m_BurstSeconds)) {
      if (added) {
        m_IndexTool->CommitWriter(catalogue);
        added = FALSE;
      }
      KeepAlive();
      Pause(moduleEvent, static_cast<DWORD>(m_PauseMilliseconds));
      burstStart = MonotonicSeconds();
    }
  }
  if (added) m_IndexTool->CommitWriter(catalogue);
}

// The burst and pause rhythm of a filtered walk: the documents added since the last
// commit, and when the running burst began.
struct CIndexingController::WalkBurst {
  LONGLONG start = MonotonicSeconds();
  BOOL added = FALSE;
};

void CIndexingController::EndBurstIfOver(WalkBurst& burst, const CString& catalogue, CEvent* moduleEvent,
                                         bool waitingReport, bool commit) {
  if (!BurstOver(burst.start, m_BurstSeconds)) return;
  KeepAlive();
  if (commit && burst.added) {
    m_IndexTool->CommitWriter(catalogue);
    burst.added = FALSE;
  }
  if (waitingReport) ReportWaiting();
  Pause(moduleEvent, static_cast<DWORD>(m_PauseMilliseconds));
  burst.start = MonotonicSeconds();
}

bool CIndexingController::ListWalkedEntries(const CString& directory, const CString& catalogue,
                                            const PX::CFolder* folder, WalkBurst& burst, CEvent* moduleEvent,
                                            std::vector<WalkedFile>& files, std::vector<std::string>& subdirectories) {
  std::string path = directory.str();  // the entry's path, its directory's part kept between entries
  const size_t directoryLength = path.size();
  for (Entry& e : FindEntries(directory)) {
    if (!KeepsRunning()) return false;
    path.resize(directoryLength);
    path += e.name;
    if (e.directory) {
      if (!IsSkippedFolderPath(path) && !IsExcludedDirectory(folder, CString(path) + PATH_SEPARATOR, catalogue))
        subdirectories.push_back(std::move(e.name));
    } else if (e.regular && IsWalkedDocument(path)) {
      files.push_back({std::move(e.name), e.modified});
    }
    EndBurstIfOver(burst, catalogue, moduleEvent, false, false);
  }
  return true;
}

void CIndexingController::IndexIfChanged(const CString& path, long long modified, const CString& catalogue,
                                         PX::CFolder* folder, CCatalogueSnapshot* snapshot, WalkBurst& burst,
                                         int* counter) {
  int changed = 0;
  const BOOL catalogued = snapshot->IsIndexed(path.str(), modified, &changed);
  if (catalogued && !changed) return;
  if (catalogued && IsDebugAction()) NotifyListeners(STATUS_DEBUG_INDEX, "remove file " + path);
  if (IndexWalkedDocument(path, catalogue, folder, catalogued != FALSE, WalkKind::Filtered, counter))
    burst.added = TRUE;
}

bool CIndexingController::LeaveToFlushThread(const CString& path, const CString& catalogue, bool catalogued) {
  if (!IsPdfPath(path)) return false;
  // Like a link or special file met by a walk: nothing read, nothing added.
  if (!CTool_Indexer::IsRegularFile(path)) return true;
  if (auto* entry = IndexWriterRegistry::Instance().GetOrCreate(catalogue, TRUE, catalogue, m_IndexTool.get(), FALSE,
                                                                FALSE, m_Listeners.get()))
    entry->QueueStartDocument(path, catalogued, catalogue, m_IndexTool.get(), m_FileSystem.get(), m_PdfTool.get());
  return true;
}

bool CIndexingController::IndexWalkedDocument(const CString& path, const CString& catalogue, PX::CFolder* folder,
                                              bool catalogued, WalkKind walk, int* counter) {
  if (IsDebugAction()) NotifyListeners(STATUS_DEBUG_INDEX, "index file " + path);
  bool added = false;
  // A PDF's old document goes once the flush thread has its new text.
  if (!LeaveToFlushThread(path, catalogue, catalogued)) {
    if (catalogued) {
      if (walk == WalkKind::FileFind) {
        m_IndexTool->ReleaseWriter();
        m_IndexTool->DeleteDocument(path, catalogue);
      } else {
        m_IndexTool->CloseWriter();
        m_IndexTool->DeleteDocument(path, catalogue);
        m_IndexTool->GetWriter(catalogue);
      }
    }
    if (!m_IndexTool->IndexDocument(path, catalogue, m_PdfTool.get())) return false;
    added = true;
  }
  if (counter) ++*counter;
  ReportIndexingFolder(folder ? folder->GetReference() : CString());
  return added;
}

void CIndexingController::WalkTreeFiltered(CString directory, CString catalogue, PX::CFolder* folder,
                                           CCatalogueSnapshot* snapshot, CEvent* moduleEvent, int* counter) {
  if (IsExcludedDirectory(folder, directory, catalogue)) return;
  WalkBurst burst;

  // Collect, then take newest first: the reverse of the finder's order. Every file is
  // compared with the snapshot: a file renamed, restored with its old time or left out
  // by an interrupted walk is as old as the files around it, so no unchanged file says
  // that the older ones are up to date.
  std::vector<WalkedFile> files;
  std::vector<std::string> subdirectories;
  if (!ListWalkedEntries(directory, catalogue, folder, burst, moduleEvent, files, subdirectories)) return;

  burst.start = MonotonicSeconds();
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (!KeepsRunning()) break;
    IndexIfChanged(directory + CString(it->name), it->modified, catalogue, folder, snapshot, burst, counter);
    EndBurstIfOver(burst, catalogue, moduleEvent, true, false);
  }

  EndBurstIfOver(burst, catalogue, moduleEvent, true, true);
  if (burst.added) m_IndexTool->CommitWriter(catalogue);

  for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
    if (!KeepsRunning()) break;
    WalkTreeFiltered(directory + CString(*it) + PATH_SEPARATOR, catalogue, folder, snapshot, moduleEvent, counter);
  }
}
