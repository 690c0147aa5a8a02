// The folder watcher: one watch thread per watched directory, feeding the catalogues' queues.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "common/Folder.h"
#include "platform/containers.h"
#include "platform/cstring.h"
#include "platform/mutex.h"
#include "platform/threads.h"
#include "platform/types.h"

class CIndexingConfig;
class CTool_FileSystem;
class CTool_Indexer;
class CTool_QuickPDFLib;
class MonitorListener;

namespace platform::dirwatch {
class DirectoryChanges;
}

// The monitoring stop file: a leftover one is removed when a directory is watched again. The
// watch threads are woken through their own watches, not through this file, so that a
// directory renamed or moved cannot hold a stop up.
constexpr const char* MONITORING_STOP_FILE = "_STOP_PXINDEXING_MONITORING_";

class CDirectoriesWatcher {
 public:
  // A catalogue's entry in the writer registry (IndexWriterToRelease.h).
  class IndexWriterToRelease;

  // One watched directory and what its watch thread needs. The tools and the configuration
  // are borrowed from the controller, which outlives the watcher.
  class CDirectoryThreadInfo {
   public:
    CDirectoryThreadInfo();
    ~CDirectoryThreadInfo();
    // The folder's catalogue directory, by the controller's rule; empty without one.
    CString GetCatalogPath(const PX::CFolder& folder) const;

    std::atomic<BOOL> running{FALSE};
    PX::CFolder folder;
    CString directory;  // always with a trailing separator
    std::shared_ptr<CWinThread> watchThread;
    std::unique_ptr<platform::dirwatch::DirectoryChanges> directoryHandle;
    std::atomic<bool> handleOpened{false};   // set by the watch thread once the handle is its
    std::atomic<bool> stopRequested{false};  // set by the stop operations before they wake the thread
    std::atomic<bool> watchOver{false};      // its watch reports nothing more; the thread ends
    bool archiveRoot = false;                // watches the archive itself for new sub-directories
    bool archiveMember = false;              // a first-level sub-directory of a watched archive
    CArray<CString> excludedNames;           // first-level folders never indexed
    CArray<MonitorListener*>* listeners = nullptr;
    CTool_Indexer* indexTool = nullptr;
    CTool_FileSystem* fileSystem = nullptr;
    CTool_QuickPDFLib* pdfTool = nullptr;
    CIndexingConfig* configuration = nullptr;
    CDirectoriesWatcher* watcher = nullptr;
  };

  CDirectoriesWatcher();
  virtual ~CDirectoriesWatcher();
  CDirectoriesWatcher(const CDirectoriesWatcher&) = delete;
  CDirectoriesWatcher& operator=(const CDirectoriesWatcher&) = delete;

  // Stops every watch thread and every flush thread and releases every catalogue writer.
  virtual void StopAll();
  // Stops the watch threads of one folder (matched by Reference) and releases its catalogue.
  virtual void StopFolder(PX::CFolder folder);

  // Watches a directory of a folder: an archive directory as its first-level sub-directories
  // (not Originals or Catalogue_IS), each a tree, and itself for the sub-directories made
  // later; any other directory as one tree.
  void AddFolder(CString& directory, PX::CFolder folder, CIndexingConfig* configuration,
                 CArray<MonitorListener*>* listeners, CTool_Indexer* indexTool, CTool_FileSystem* fileSystem,
                 CTool_QuickPDFLib* pdfTool);

  // Handles, on the calling thread, the events queued for a catalogue while its lock was held.
  void ProcessQueuedEvents(CString catalogue, BOOL reopen, BOOL pause);

  // A watch thread: opens its watch, then queues what changes until the watch is over.
  static UINT DirectoryThread(CDirectoryThreadInfo* info);

  // Changes a watch lost (the kernel's queue overflowed): the references of the folders whose
  // watch lost changes since the last call. The controller starts each of them again at its
  // next work step (clear its started flag), so that its walk and cleaning catch up. Empties
  // the list; FALSE when it was empty.
  BOOL TakeFoldersToRescan(CArray<CString>& references);

  // The watched directory trees, in the order they were added.
  CArray<CString> GetWatchedDirectories();

 private:
  // Takes the watch AddFolder set up (or sets one up) and reports the directories it could not
  // watch. FALSE: nothing is watched, or a stop came first; the thread ends.
  static bool OpenWatch(CDirectoryThreadInfo* info);
  // Sets up the watch of one directory and starts its thread, unless it is watched already;
  // under m_ArrayLock. The new watch, or nullptr.
  enum class WatchKind { kTree, kArchiveRoot, kArchiveMember };
  CDirectoryThreadInfo* WatchDirectoryLocked(const CString& directory, WatchKind kind, const CDirectoryThreadInfo& like)
      REQUIRES(m_ArrayLock);
  // The archive's watch thread: new first-level directories are watched as AddFolder would,
  // and the documents they already hold queued as new.
  void WatchArchive(CDirectoryThreadInfo* info);
  // Watches the first-level directories of the archive not watched yet and queues their
  // documents; false when a stop came first.
  bool WatchNewSubDirectories(CDirectoryThreadInfo* archive);
  // Reads the watch until it is over or a stop comes, queueing each change for its catalogue.
  static void WatchChanges(CDirectoryThreadInfo* info);
  // The folder of a watch is to be started again (TakeFoldersToRescan); logged once.
  void NoteRestartNeeded(CDirectoryThreadInfo* info, const char* why);
  // A directory left the watched tree (an empty name: the watched directory itself): its
  // catalogued documents are queued for removal at once.
  static void QueueRemovalOfTree(CDirectoryThreadInfo* info, const CString& name);
  // Ends the given watch threads: running cleared, their watches closed, then waited for.
  static void EndWatchThreads(const std::vector<CDirectoryThreadInfo*>& infos);

  platform::Mutex m_ArrayLock;
  std::vector<std::unique_ptr<CDirectoryThreadInfo>> m_Directories GUARDED_BY(m_ArrayLock);
  platform::Mutex m_RescanLock;
  CArray<CString> m_Rescan GUARDED_BY(m_RescanLock);
};
