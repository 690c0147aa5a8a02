// The folder watcher: watch threads per directory, the folder and global stops, the rescan list.
#include "service/liveroad/DirectoriesWatcher.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "common/IndexingConfig.h"
#include "common/PXException.h"
#include "common/Tool_FileSystem.h"
#include "platform/com.h"
#include "platform/ctime.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/Tool_Indexer.h"
#include "service/liveroad/WatchQueueing.h"

using watchqueueing::CataloguedUnder;
using watchqueueing::DocumentsUnder;
using watchqueueing::IsExcludedFirstLevel;
using watchqueueing::LastQueued;
using watchqueueing::QueueEvents;
using watchqueueing::QueueFileChange;

namespace {

CString WithSeparator(CString path) {
  if (path.IsEmpty() || path[path.GetLength() - 1] != PATH_SEPARATOR) path += PATH_SEPARATOR;
  return path;
}

void DeleteStopFile(const CString& directory) {
  std::error_code ignored;
  std::filesystem::remove(std::string(directory.GetString()) + MONITORING_STOP_FILE, ignored);
}

// The first-level sub-directories of an archive directory that hold documents: not the
// originals, not the catalogues.
// Same rule as the pattern "Originals(W|$)|Catalogue_IS(W|$)" without regard to case, found
// anywhere in the path; written out, since boost's matcher shares memory blocks between the
// watch threads that call this at once.
bool IsSkippedSubDirectory(const std::string& path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const std::string_view name : {std::string_view("originals"), std::string_view("catalogue_is")}) {
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      const size_t after = at + name.size();
      if (after == lower.size() || lower[after] == 'w') return true;
    }
  }
  return false;
}

std::vector<CString> ArchiveSubDirectories(const CString& archive) {
  std::vector<CString> result;
  if (archive.IsEmpty()) return result;
  std::error_code error;
  std::filesystem::directory_iterator it(archive.GetString(), error), end;
  if (error) {
    PXEXCEPTION::CPXException record(0, error.value(), __LINE__, "CDirectoriesWatcher", "AddFolder",
                                     "could not list the archive directory: " + CString(error.message()), archive, TRUE,
                                     FALSE, FALSE);
    return result;
  }
  std::vector<std::string> names;
  for (; it != end; it.increment(error)) {
    if (error) break;
    std::error_code kind;
    if (it->is_directory(kind)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string full = std::string(archive.GetString()) + name;
    if (IsSkippedSubDirectory(full)) continue;
    result.push_back(WithSeparator(full));
  }
  return result;
}

// Why a directory is not watched; for the kernel's limits, which one to raise.
CString WatchFailureCause(int error) {
  auto limit = [](const char* name) {
    std::ifstream value(std::string("/proc/sys/fs/inotify/") + name);
    long current = -1;
    value >> current;
    return CString(("fs.inotify." + std::string(name) + " = " + std::to_string(current)).c_str());
  };
  if (error == ENOSPC)
    return "the per-user limit of inotify watches is reached (" + limit("max_user_watches") + "): raise it";
  if (error == EMFILE)
    return "the per-user limit of inotify instances is reached (" + limit("max_user_instances") + "): raise it";
  return CString(std::strerror(error));
}

// Logs each directory of the tree the kernel refused to watch, with the cause.
void ReportWatchFailures(platform::dirwatch::DirectoryChanges& handle) {
  for (const auto& failure : handle.TakeWatchFailures()) {
    PXEXCEPTION::CPXException record(0, failure.error, __LINE__, "CDirectoriesWatcher", "DirectoryThread",
                                     "directory not watched: " + WatchFailureCause(failure.error),
                                     failure.directory.c_str(), TRUE, FALSE, FALSE);
  }
}

}  // namespace

CDirectoriesWatcher::CDirectoryThreadInfo::CDirectoryThreadInfo() {
  excludedNames.Add("ORIGINALS");
  excludedNames.Add("CATALOGUE_IS");
}

CDirectoriesWatcher::CDirectoryThreadInfo::~CDirectoryThreadInfo() = default;

CString CDirectoriesWatcher::CDirectoryThreadInfo::GetCatalogPath(const PX::CFolder& f) const {
  return configuration ? configuration->CatalogueDirectoryOf(f) : CString();
}

CDirectoriesWatcher::CDirectoriesWatcher() { FlushStopRequested = FALSE; }

CDirectoriesWatcher::~CDirectoriesWatcher() {
  FlushStopRequested = TRUE;
  IndexWriterRegistry::Instance().DeleteAll();
  StopAll();
}

void CDirectoriesWatcher::AddFolder(CString& directory, PX::CFolder folder, CIndexingConfig* configuration,
                                    CArray<MonitorListener*>* listeners, CTool_Indexer* indexTool,
                                    CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool) {
  CTool_FileSystem local;
  CTool_FileSystem* fs = fileSystem ? fileSystem : &local;
  CString watched = fs->GetUNCPath(WithSeparator(directory));
  CString archive = folder.GetArchivePath();
  if (!archive.IsEmpty()) archive = fs->GetUNCPath(WithSeparator(archive));

  CDirectoryThreadInfo like;
  like.folder = folder;
  like.indexTool = indexTool;
  like.fileSystem = fileSystem;
  like.pdfTool = pdfTool;
  like.listeners = listeners;
  like.configuration = configuration;

  platform::MutexLock lock(m_ArrayLock);
  if (archive.IsEmpty() || watched != archive) {
    WatchDirectoryLocked(watched, WatchKind::kTree, like);
    return;
  }
  // The archive itself first, so that a directory made while its sub-directories are listed
  // is seen by one or the other.
  WatchDirectoryLocked(archive, WatchKind::kArchiveRoot, like);
  for (const CString& dir : ArchiveSubDirectories(archive)) WatchDirectoryLocked(dir, WatchKind::kArchiveMember, like);
}

CDirectoriesWatcher::CDirectoryThreadInfo* CDirectoriesWatcher::WatchDirectoryLocked(const CString& dir, WatchKind kind,
                                                                                     const CDirectoryThreadInfo& like) {
  const bool archiveRoot = kind == WatchKind::kArchiveRoot;
  auto known = std::find_if(m_Directories.begin(), m_Directories.end(), [&](const auto& info) {
    return info->directory == dir && info->archiveRoot == archiveRoot;
  });
  if (known != m_Directories.end()) {
    if (!(*known)->watchOver) return nullptr;
    // Its watch ended when the directory went away; the path holds a directory again.
    if ((*known)->watchThread) (*known)->watchThread->Wait(INFINITE);
    m_Directories.erase(known);
  }
  auto info = std::make_unique<CDirectoryThreadInfo>();
  info->folder = like.folder;
  info->directory = dir;
  info->archiveRoot = archiveRoot;
  info->archiveMember = kind == WatchKind::kArchiveMember;
  info->indexTool = like.indexTool;
  info->fileSystem = like.fileSystem;
  info->pdfTool = like.pdfTool;
  info->listeners = like.listeners;
  info->configuration = like.configuration;
  info->watcher = this;
  if (!archiveRoot) DeleteStopFile(dir);
  // The watch is set up here rather than on the idle-priority thread, so that every change
  // made after AddFolder returns is seen, however late the thread first runs.
  info->directoryHandle = std::make_unique<platform::dirwatch::DirectoryChanges>(
      dir.str(), archiveRoot ? platform::dirwatch::Scope::kTopLevel : platform::dirwatch::Scope::kTree);
  CDirectoryThreadInfo* raw = info.get();
  info->watchThread = AfxBeginThread([raw]() { return DirectoryThread(raw); }, THREAD_PRIORITY_IDLE, false);
  m_Directories.push_back(std::move(info));
  return raw;
}

UINT CDirectoriesWatcher::DirectoryThread(CDirectoryThreadInfo* info) {
  if (!info) return 0;
  struct MarkEnded {
    CDirectoryThreadInfo* info;
    ~MarkEnded() { info->watchOver = true; }
  } markEnded{info};
  if (!OpenWatch(info)) return 0;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (info->archiveRoot) {
    if (info->watcher) info->watcher->WatchArchive(info);
  } else {
    WatchChanges(info);
  }
  CoUninitialize();
  return 0;
}

bool CDirectoriesWatcher::OpenWatch(CDirectoryThreadInfo* info) {
  if (!info->directoryHandle)
    info->directoryHandle = std::make_unique<platform::dirwatch::DirectoryChanges>(info->directory.str());
  ReportWatchFailures(*info->directoryHandle);
  if (!info->directoryHandle->IsOpen()) return false;
  info->running = TRUE;
  info->handleOpened = true;
  // A stop that came before the watch existed has no wake-up of its own: look once now.
  return !info->stopRequested;
}

void CDirectoriesWatcher::WatchChanges(CDirectoryThreadInfo* info) {
  platform::dirwatch::DirectoryChanges* handle = info->directoryHandle.get();
  LastQueued last;
  unsigned overflows = 0;
  std::vector<platform::dirwatch::Change> records;
  while (handle->Read(records, 65536) && info->running && !info->stopRequested) {
    if (handle->Overflows() != overflows) {
      overflows = handle->Overflows();
      if (info->watcher)
        info->watcher->NoteRestartNeeded(info, "changes lost in a watched directory: the folder is scanned again");
    }
    ReportWatchFailures(*handle);
    for (const auto& record : records) {
      if (record.directory)
        QueueRemovalOfTree(info, record.name);
      else
        QueueFileChange(info, record, last);
    }
  }
}

void CDirectoriesWatcher::WatchArchive(CDirectoryThreadInfo* info) {
  platform::dirwatch::DirectoryChanges* handle = info->directoryHandle.get();
  unsigned overflows = 0;
  std::vector<platform::dirwatch::Change> records;
  while (handle->Read(records, 65536) && info->running && !info->stopRequested) {
    // What appeared is looked up in the archive itself, which also covers what an overflow lost.
    bool look = handle->Overflows() != overflows;
    overflows = handle->Overflows();
    for (const auto& record : records) look = look || (record.directory && record.action == FILE_ACTION_ADDED);
    if (look && !WatchNewSubDirectories(info)) return;
  }
  for (const auto& record : records) {
    if (record.directory && record.name.empty() && !info->stopRequested)
      NoteRestartNeeded(info, "archive directory renamed, moved or removed: the folder is started again");
  }
}

bool CDirectoriesWatcher::WatchNewSubDirectories(CDirectoryThreadInfo* archive) {
  const std::vector<CString> present = ArchiveSubDirectories(archive->directory);
  std::vector<CString> added;
  {
    // A stop holds the lock while it waits for this thread: give way to it.
    while (!m_ArrayLock.try_lock()) {
      if (archive->stopRequested) return false;
      Sleep(10);
    }
    platform::MutexLock lock(m_ArrayLock, std::adopt_lock);
    if (archive->stopRequested) return false;
    for (const CString& dir : present) {
      // A directory the kernel refused to watch is tried again at each later look (every
      // 30 s at least); its documents are queued at the first try only, or once it is watched.
      const bool triedBefore = std::any_of(m_Directories.begin(), m_Directories.end(), [&](const auto& info) {
        return info->directory == dir && !info->archiveRoot;
      });
      const CDirectoryThreadInfo* watch = WatchDirectoryLocked(dir, WatchKind::kArchiveMember, *archive);
      if (watch && (!triedBefore || watch->directoryHandle->IsOpen())) added.push_back(dir);
    }
  }
  // Its watch exists: whatever it holds now is queued, whatever comes later is reported.
  const CString catalog = archive->GetCatalogPath(archive->folder);
  if (catalog.IsEmpty()) return true;
  for (const CString& dir : added) {
    const std::vector<CString> documents = DocumentsUnder(archive, dir);
    if (!documents.empty()) QueueEvents(archive, catalog, documents, FILE_ACTION_ADDED);
  }
  return true;
}

void CDirectoriesWatcher::QueueRemovalOfTree(CDirectoryThreadInfo* info, const CString& name) {
  // Only the watch's own first-level exclusions apply: the tree's documents are looked up.
  const int separator = name.Find(PATH_SEPARATOR);
  if (!name.IsEmpty() && IsExcludedFirstLevel(info, separator >= 0 ? name.Left(separator) : name)) return;
  CString catalog = info->GetCatalogPath(info->folder);
  if (catalog.IsEmpty()) return;
  CString tree = name.IsEmpty() ? info->directory : info->directory + name + PATH_SEPARATOR;
  std::vector<CString> documents;
  try {
    documents = CataloguedUnder(tree, catalog);
  } catch (const std::exception& error) {
    PXEXCEPTION::CPXException record(0, 0, __LINE__, "CDirectoriesWatcher", "QueueRemovalOfTree",
                                     "the documents of a directory that left the watched tree could not be looked up "
                                     "and stay catalogued: " +
                                         CString(error.what()),
                                     tree, TRUE, FALSE, FALSE);
  } catch (...) {
    PXEXCEPTION::CPXException record(0, 0, __LINE__, "CDirectoriesWatcher", "QueueRemovalOfTree",
                                     "the documents of a directory that left the watched tree could not be looked up "
                                     "and stay catalogued: an unknown error",
                                     tree, TRUE, FALSE, FALSE);
  }
  if (!documents.empty()) QueueEvents(info, catalog, documents, FILE_ACTION_REMOVED);
  // The watched directory itself went: it may be back under another name. A first-level
  // sub-directory of an archive is found there by the archive's own watch, which watches
  // it and queues its documents: it costs what its documents cost. Any other watched
  // directory is watched and walked under its new name only by a new start of the folder.
  if (name.IsEmpty()) {
    info->watchOver = true;  // before anyone hears of the restart
    if (info->watcher && !info->stopRequested && !info->archiveMember)
      info->watcher->NoteRestartNeeded(info,
                                       "watched directory renamed, moved or removed: the folder is started again");
  }
}

void CDirectoriesWatcher::EndWatchThreads(const std::vector<CDirectoryThreadInfo*>& infos) {
  // Each thread is woken through its own watch, whatever became of its directory.
  for (auto* info : infos) {
    info->stopRequested = true;
    info->running = FALSE;
    if (info->directoryHandle) info->directoryHandle->Close();
  }
  for (auto* info : infos) {
    if (info->watchThread) info->watchThread->Wait(INFINITE);
  }
}

void CDirectoriesWatcher::StopFolder(PX::CFolder folder) {
  platform::MutexLock lock(m_ArrayLock);
  std::vector<CDirectoryThreadInfo*> mine;
  for (const auto& info : m_Directories) {
    if (info->folder.GetReference() == folder.GetReference()) mine.push_back(info.get());
  }
  if (mine.empty()) return;
  for (auto* info : mine) {
    CString catalog = info->GetCatalogPath(info->folder);
    if (catalog.IsEmpty()) continue;
    auto* entry = IndexWriterRegistry::Instance().Find(catalog);
    if (!entry) continue;
    OpenWriterForStop(*entry);
    entry->HoldWriter(300000);
  }
  EndWatchThreads(mine);
  for (auto* info : mine) {
    info->directoryHandle.reset();
    info->watchThread.reset();
    DeleteStopFile(info->directory);
    IndexWriterRegistry::Instance().Release(info->GetCatalogPath(info->folder), TRUE);
    m_Directories.erase(std::find_if(m_Directories.begin(), m_Directories.end(),
                                     [info](const auto& held) { return held.get() == info; }));
  }
}

void CDirectoriesWatcher::StopAll() {
  {
    platform::MutexLock lock(m_ArrayLock);
    if (!m_Directories.empty()) {
      std::vector<CDirectoryThreadInfo*> all;
      for (const auto& info : m_Directories) all.push_back(info.get());
      EndWatchThreads(all);
      for (auto* info : all) {
        info->directoryHandle.reset();
        info->watchThread.reset();
        DeleteStopFile(info->directory);
      }
      m_Directories.clear();
    }
  }
  FlushStopRequested = TRUE;
  IndexWriterRegistry::Instance().StopAllFlushThreads();
  IndexWriterRegistry::Instance().DeleteAll();
}

void CDirectoriesWatcher::ProcessQueuedEvents(CString catalogue, BOOL reopen, BOOL pause) {
  IndexWriterRegistry::Instance().ProcessQueuedEvents(catalogue, reopen, pause);
}

void CDirectoriesWatcher::NoteRestartNeeded(CDirectoryThreadInfo* info, const char* why) {
  CString reference = info->folder.GetReference();
  platform::MutexLock lock(m_RescanLock);
  for (int i = 0; i < m_Rescan.GetSize(); ++i) {
    if (m_Rescan[i] == reference) return;
  }
  m_Rescan.Add(reference);
  PXEXCEPTION::CPXException record(0, 0, __LINE__, "CDirectoriesWatcher", "DirectoryThread", why, info->directory, TRUE,
                                   FALSE, FALSE);
}

BOOL CDirectoriesWatcher::TakeFoldersToRescan(CArray<CString>& references) {
  platform::MutexLock lock(m_RescanLock);
  references.Copy(m_Rescan);
  m_Rescan.RemoveAll();
  return references.IsEmpty() ? FALSE : TRUE;
}

CArray<CString> CDirectoriesWatcher::GetWatchedDirectories() {
  platform::MutexLock lock(m_ArrayLock);
  CArray<CString> result;
  for (const auto& info : m_Directories) {
    if (!info->archiveRoot) result.Add(info->directory);
  }
  return result;
}
