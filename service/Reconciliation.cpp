// Reconciliation after a reload of the folders list: carry unchanged folders over as
// started, stop and prepare changed ones, stop watching folders that left the list.
#include "service/IndexingController.h"

#include "platform/ctime.h"

namespace {

// Unchanged: both records use indexing and every directory of the new record matches
// one of the old record's, normalised and compared exactly, with as many of them.
bool SameDirectories(CIndexingController& controller, const PX::CFolder& oldFolder, const PX::CFolder& newFolder) {
  if (!oldFolder.GetUseMIS() || !newFolder.GetUseMIS()) return false;
  const CArray<CString> oldDirectories = controller.GetFolderDirectories(oldFolder);
  const CArray<CString> newDirectories = controller.GetFolderDirectories(newFolder);
  if (oldDirectories.GetSize() != newDirectories.GetSize()) return false;
  for (const CString& newDirectory : newDirectories) {
    const CString normalized = controller.NormalizeDirectory(newDirectory);
    bool found = false;
    for (const CString& oldDirectory : oldDirectories)
      if (controller.NormalizeDirectory(oldDirectory) == normalized) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

bool Holds(CDOM_FolderList* list, const CString& reference) {
  return list && list->GetFolder(reference).GetReference() == reference && !reference.IsEmpty();
}

}  // namespace

void CIndexingController::ApplyFolderList(CDOM_FolderList* folderList, CEvent* moduleEvent) {
  std::unique_ptr<CDOM_FolderList> newList(folderList);
  std::unique_ptr<CDOM_FolderList> oldList = std::move(m_FolderList);
  LONGLONG lastPause = MonotonicSeconds();

  if (oldList)
    for (const CString& reference : oldList->GetKeys())
      if (!Holds(newList.get(), reference)) m_Watcher->StopFolder(oldList->GetFolder(reference));

  for (const CString& reference : newList->GetKeys()) {
    if (!IsRunning()) break;
    PX::CFolder folder = newList->GetFolder(reference);
    if (!folder.GetUseMIS()) {
      if (Holds(oldList.get(), reference)) m_Watcher->StopFolder(oldList->GetFolder(reference));
      continue;
    }
    const CString catalogue = GetCatalogPath(folder);
    if (catalogue.IsEmpty()) continue;
    ReportFolderCheck(folder);

    BOOL changed = TRUE;
    if (oldList) {
      PX::CFolder oldFolder = oldList->GetFolder(reference);
      if (SameDirectories(*this, oldFolder, folder)) {
        changed = FALSE;
        oldFolder.SetMonitored(TRUE);
        newList->AddFolder(oldFolder);
      }
    }
    if (changed) {
      if (oldList) m_Watcher->StopFolder(folder);
      EmptyCatalogueIfUnused(GetFolderDirectories(folder), catalogue);
    }

    if (MonotonicSeconds() - lastPause > m_BurstSeconds) {
      KeepAlive();
      Pause(moduleEvent, static_cast<DWORD>(m_PauseMilliseconds));
      lastPause = MonotonicSeconds();
    }
  }

  oldList.reset();
  m_FolderList = std::move(newList);
}

void CIndexingController::ReportFolderCheck(const PX::CFolder& folder) {
  NotifyListeners(STATUS_MESSAGE, "Checking Folder " + folder.GetReference());
  for (const CString& path : {folder.GetArchivePath(), folder.GetProcessingPath()})
    NotifyListeners(STATUS_MESSAGE, (m_FileSystem->IsDirectory(path) ? ":sub: " : ":sub: :error: ") + path);
}

void CIndexingController::EmptyCatalogueIfUnused(const CArray<CString>& directories, CString catalogue) {
  const int total = m_IndexTool->Count(catalogue);
  if (total <= 0) return;
  for (const CString& directory : directories) {
    if (directory.IsEmpty()) continue;
    // A lookup that failed proves nothing: the catalogue is kept, as it is for a document.
    if (m_IndexTool->HasDocumentsUnder(catalogue, NormalizeDirectory(directory)) != 0) return;
  }
  EmptyCatalogue(catalogue);
}
