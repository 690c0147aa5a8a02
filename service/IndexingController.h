// The indexing controller: knows the folders list and drives the indexing of every
// folder that uses the service: folder starts, tree walks, cleaning, reconciliation.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/DOMFolderList.h"
#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "common/Tool_FileSystem.h"
#include "platform/containers.h"
#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/types.h"
#include "service/liveroad/DirectoriesWatcher.h"
#include "service/liveroad/MonitorListener.h"
#include "service/liveroad/Tool_Indexer.h"
#include "service/liveroad/Tool_QuickPDFLib.h"

class CCatalogueSnapshot;

class CIndexingController {
 public:
  explicit CIndexingController(CIndexingConfig* config);
  ~CIndexingController();
  CIndexingController(const CIndexingController&) = delete;
  CIndexingController& operator=(const CIndexingController&) = delete;

  // Ends every watch thread and flush thread and releases every catalogue writer.
  // Safe to call again once everything has stopped.
  void Stop();
  // Sets the burst length (whole seconds) and the writers' commit interval.
  void SetBurstMilliseconds(int milliseconds);

  void AddListener(MonitorListener* listener);
  void NotifyListeners(int state, CString text);
  void KeepAlive();
  void ReportIndexingFolder(CString reference);
  void ReportWaiting();

  // FALSE while the stop marker "_stop_" lies in the program directory.
  BOOL IsRunning();
  // IsRunning for the walks' and the cleaning's per-file loops: the marker is looked for
  // at most every 100 ms, not once a file (a restart asks for every catalogued document).
  BOOL KeepsRunning();
  // The folder's catalogue directory; empty when it has none (or its Reference
  // would place it outside the catalogues' directory).
  CString GetCatalogPath(const PX::CFolder& folder);
  BOOL HasDeleteMarker(CString catalogue);
  void EmptyCatalogue(CString catalogue);
  CArray<CString> GetFolderDirectories(const PX::CFolder& folder);
  CString NormalizeDirectory(CString directory);
  BOOL IsExcludedDirectory(const PX::CFolder* folder, CString directory, CString catalogue);

  // Folder start.
  void StartFolders(CEvent* moduleEvent);
  void StartFolder(PX::CFolder& folder, CEvent* moduleEvent);

  // Reconciliation with a newly loaded folders list (owned from the call on).
  void ApplyFolderList(CDOM_FolderList* folderList, CEvent* moduleEvent);
  void ReportFolderCheck(const PX::CFolder& folder);
  void EmptyCatalogueIfUnused(const CArray<CString>& directories, CString catalogue);

  // Start-up tree walks.
  void WalkTreeFileFind(CString directory, CString catalogue, PX::CFolder* folder, CCatalogueSnapshot* snapshot,
                        CEvent* moduleEvent, int* counter);
  void WalkTreeFiltered(CString directory, CString catalogue, PX::CFolder* folder, CCatalogueSnapshot* snapshot,
                        CEvent* moduleEvent, int* counter);

  // Catalogue cleaning of the entries under a directory.
  void CleanCatalogue(CString directory, CString catalogue, CEvent* moduleEvent);

  CDOM_FolderList* GetFolderList() { return m_FolderList.get(); }
  int GetBurstSeconds() const { return m_BurstSeconds; }
  CDirectoriesWatcher& GetWatcher() { return *m_Watcher; }

  // Waits on the module event (sleeps without one), cut short as well when a deleted
  // catalogue's folder is to be started again.
  void PauseUnlessRestartRequested(CEvent* moduleEvent, DWORD milliseconds);

 private:
  // Waits the pause on the module event (sleeps without one).
  void Pause(CEvent* moduleEvent, DWORD milliseconds);

  // The filtered walk's steps (TreeWalks.cpp).
  struct WalkBurst;
  // A walked document's name and last-write time (seconds), as the directory's listing saw it.
  struct WalkedFile;
  // Ends the running burst when it is over: keep-alive, the commit if asked, the pause.
  void EndBurstIfOver(WalkBurst& burst, const CString& catalogue, CEvent* moduleEvent, bool waitingReport, bool commit);
  // A directory's walked documents and sub-directories, oldest first; false when a stop came.
  bool ListWalkedEntries(const CString& directory, const CString& catalogue, const PX::CFolder* folder,
                         WalkBurst& burst, CEvent* moduleEvent, std::vector<WalkedFile>& files,
                         std::vector<std::string>& subdirectories);
  // Which walk indexes a document: the file-find walk optimises before it deletes an old
  // document, the filtered walk does not.
  enum class WalkKind { FileFind, Filtered };
  // Indexes a walked document that the catalogue lacks or holds with another stamp; a PDF
  // is left to the catalogue's flush thread. TRUE when a document was added here.
  bool IndexWalkedDocument(const CString& path, const CString& catalogue, PX::CFolder* folder, bool catalogued,
                           WalkKind walk, int* counter);
  // A PDF found by a folder start goes to the catalogue's flush thread, which reads it: no
  // later folder waits for its reading, and it is read once. FALSE for any other file.
  // `catalogued`: the catalogue holds the path already (with another stamp).
  bool LeaveToFlushThread(const CString& path, const CString& catalogue, bool catalogued);
  // Indexes a document the snapshot does not hold, or holds with an older stamp.
  void IndexIfChanged(const CString& path, long long modified, const CString& catalogue, PX::CFolder* folder,
                      CCatalogueSnapshot* snapshot, WalkBurst& burst, int* counter);

  // The folder start's work under the catalogue lock: watch, snapshot, walk, clean, drain.
  void ScanAndCleanFolder(PX::CFolder& folder, const CString& catalogue, const CArray<CString>& directories, BOOL fresh,
                          CEvent* moduleEvent);
  // Lets go of the index tool's writer and cleaner after the index library failed.
  void ReleaseAfterFailure();
  // Folders whose changes the watcher lost are started again by the next work step.
  void RestartOverflowedFolders();
  // Folders whose catalogue was deleted, or whose last start failed, are started again.
  void RestartFoldersToCatchUp();

  std::unique_ptr<CArray<MonitorListener*>> m_Listeners;
  std::unique_ptr<CTool_Indexer> m_IndexTool;
  std::unique_ptr<CDOM_FolderList> m_FolderList;
  CIndexingConfig* m_Config;
  std::unique_ptr<CTool_FileSystem> m_FileSystem;
  std::unique_ptr<CTool_QuickPDFLib> m_PdfTool;
  std::unique_ptr<CDirectoriesWatcher> m_Watcher;
  int m_BurstSeconds = 1;
  int m_PauseMilliseconds = 5000;
  // KeepsRunning's last look at the stop marker: when (GetTickCount64) and its answer.
  ULONGLONG m_RunningCheckedAt = 0;
  BOOL m_RunningAnswer = TRUE;
  // References of the folders whose last start failed (reported once until one succeeds).
  std::set<std::string> m_FailedFolders;
};
