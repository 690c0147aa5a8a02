// Folder start: brings each folder that uses the service up to date in its catalogue
// and registers its directories with the watcher.
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "common/PXException.h"
#include "service/IndexingController.h"
#include "service/liveroad/CatalogueSnapshot.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/MissingCatalogue.h"

namespace {
const DWORD FOLDER_START_PAUSE_MS = 20000;
}

void CIndexingController::StartFolders(CEvent* moduleEvent) {
  RestartFoldersToCatchUp();
  if (!m_FolderList) return;
  RestartOverflowedFolders();
  const std::vector<CString> references = m_FolderList->GetKeys();
  size_t notInUse = 0;
  for (const CString& reference : references) {
    if (!IsRunning()) return;
    PX::CFolder folder = m_FolderList->GetFolder(reference);
    if (folder.GetUseMIS()) {
      StartFolder(folder, moduleEvent);
      if (!m_Config->DisableMonitoring) folder.SetMonitored(TRUE);
      m_FolderList->UpdateFolder(folder);
    } else {
      ++notInUse;
    }
  }
  if (notInUse == references.size()) NotifyListeners(STATUS_MESSAGE, ":error: No folder use Indexing Service");
}

void CIndexingController::StartFolder(PX::CFolder& folder, CEvent* moduleEvent) {
  if (!PX::CFolder::IsPlainReference(folder.GetReference())) {
    // Reported once per loading of the list: the folder is then marked started.
    if (!folder.IsMonitored())
      NotifyListeners(STATUS_MESSAGE, ":error: Invalid Reference \"" + folder.GetReference() + "\" for folder " +
                                          folder.GetName() + ": not indexed");
    return;
  }
  const CString catalogue = GetCatalogPath(folder);
  if (catalogue.IsEmpty()) {
    NotifyListeners(STATUS_MESSAGE, ":sub: :error: No Archive Directory for " + folder.GetReference());
    return;
  }

  BOOL fresh = FALSE;
  const bool replaced = CatalogueWasReplaced(catalogue);
  if (CatalogueIsMissing(catalogue) || replaced) {
    // Deleted while the service runs: a writer still open on the old files must go before
    // the new catalogue is made, or it would carry them into it.
    if (auto* entry = IndexWriterRegistry::Instance().Find(catalogue)) entry->PauseForFolderStart();
  }
  if (!m_FileSystem->IsDirectory(catalogue)) {
    m_FileSystem->CreateDirectory(catalogue);
    fresh = TRUE;
  } else if (HasDeleteMarker(catalogue)) {
    m_Watcher->StopFolder(folder);
    folder.SetMonitored(FALSE);
    EmptyCatalogue(catalogue);
    fresh = TRUE;
  } else if (replaced) {
    // Deleted and made again by a late write of the engine: a remnant, not the catalogue.
    EmptyCatalogue(catalogue);
    fresh = TRUE;
  } else if (CatalogueIsMissing(catalogue)) {
    // The index was deleted with the directory left in place.
    fresh = TRUE;
  }
  if (!fresh && folder.IsMonitored()) return;

  const CArray<CString> directories = GetFolderDirectories(folder);
  LockCatalog(catalogue, TRUE);
  try {
    // A new catalogue gets its index at once, so that it is not taken for a deleted
    // one when the folder has no document yet.
    if (fresh) {
      m_IndexTool->GetWriter(catalogue);
      m_IndexTool->ReleaseWriter();
    }
    NoteCatalogueInUse(catalogue);
    ScanAndCleanFolder(folder, catalogue, directories, fresh, moduleEvent);
  } catch (const std::exception& error) {
    // A broken catalogue (or a full disk) must not end the indexing thread: the folder's
    // start is cut short, its writer and cleaner are let go, the other folders go on, and
    // the folder is started again at the next work step, reported once until it succeeds.
    ReleaseAfterFailure();
    ReleaseCatalogLock();
    if (m_FailedFolders.insert(folder.GetReference().str()).second) {
      NotifyListeners(STATUS_MESSAGE,
                      ":error: Indexing of folder " + folder.GetReference() + " stopped: " + CString(error.what()));
      PXEXCEPTION::CPXException record(
          0, 0, __LINE__, "CIndexingController", "StartFolder",
          "Indexing of folder " + folder.GetReference() + " stopped: " + CString(error.what()), catalogue, TRUE, FALSE,
          FALSE);
    }
    return;
  }
  m_FailedFolders.erase(folder.GetReference().str());
  ReleaseCatalogLock();
  // A walk leaves the allocator holding what its documents and snapshot used; the service
  // then idles for long stretches, so give it back now.
  malloc_trim(0);
  // The line says that the folder's documents are catalogued: when the start left PDFs to
  // the flush thread, that thread logs it once they are in.
  const CString started = "starting monitoring for folder " + folder.GetName();
  auto* entry = IndexWriterRegistry::Instance().Find(catalogue);
  if (!entry || entry->AnnounceOnceStartDocumentsIn(started)) NotifyListeners(STATUS_MESSAGE, started);

  if (IsRunning()) {
    KeepAlive();
    PauseUnlessRestartRequested(moduleEvent, FOLDER_START_PAUSE_MS);
  }
}

void CIndexingController::RestartFoldersToCatchUp() {
  // Taken also without a list, so that no request is left to cut every wait short.
  const std::vector<CString> missing = TakeCataloguesToRestart();
  if (!m_FolderList) return;
  for (const CString& reference : m_FolderList->GetKeys()) {
    PX::CFolder folder = m_FolderList->GetFolder(reference);
    if (!folder.IsMonitored()) continue;
    bool restart = m_FailedFolders.count(reference.str()) > 0;
    const CString catalogue = GetCatalogPath(folder);
    for (const CString& gone : missing)
      if (!catalogue.IsEmpty() && gone == catalogue) restart = true;
    if (!restart) continue;
    folder.SetMonitored(FALSE);
    m_FolderList->UpdateFolder(folder);
  }
}

void CIndexingController::PauseUnlessRestartRequested(CEvent* moduleEvent, DWORD milliseconds) {
  // A flush thread that found its catalogue deleted sets the event while this waits.
  CEvent own;
  WaitForEventOrRestartRequest(moduleEvent ? *moduleEvent : own, milliseconds);
}

void CIndexingController::RestartOverflowedFolders() {
  CArray<CString> references;
  if (!m_Watcher->TakeFoldersToRescan(references) || !m_FolderList) return;
  for (const CString& reference : references) {
    PX::CFolder folder = m_FolderList->GetFolder(reference);
    if (folder.GetReference() != reference) continue;
    folder.SetMonitored(FALSE);
    m_FolderList->UpdateFolder(folder);
  }
}

void CIndexingController::ScanAndCleanFolder(PX::CFolder& folder, const CString& catalogue,
                                             const CArray<CString>& directories, BOOL fresh, CEvent* moduleEvent) {
  for (const CString& directory : directories) {
    if (!IsRunning()) break;
    if (!m_FileSystem->IsDirectory(directory)) {
      NotifyListeners(STATUS_MESSAGE, "directory " + directory + " doesn't exist");
      continue;
    }
    CString normalized = NormalizeDirectory(directory);
    if (!m_Config->DisableMonitoring)
      m_Watcher->AddFolder(normalized, folder, m_Config, m_Listeners.get(), m_IndexTool.get(), m_FileSystem.get(),
                           m_PdfTool.get());
    {
      auto snapshot = std::make_unique<CCatalogueSnapshot>();
      snapshot->Fill(normalized, catalogue);
      int indexed = 0;
      if (fresh)
        WalkTreeFileFind(normalized, catalogue, &folder, snapshot.get(), moduleEvent, &indexed);
      else
        WalkTreeFiltered(normalized, catalogue, &folder, snapshot.get(), moduleEvent, &indexed);
    }
    m_IndexTool->ReleaseWriter();
  }

  for (const CString& directory : directories) {
    if (!IsRunning()) break;
    CleanCatalogue(NormalizeDirectory(directory), catalogue, moduleEvent);
  }

  m_Watcher->ProcessQueuedEvents(catalogue, TRUE, TRUE);
}

void CIndexingController::ReleaseAfterFailure() {
  try {
    m_IndexTool->ReleaseCleaner();
  } catch (const std::exception&) {
  }
  try {
    m_IndexTool->CloseWriter();
  } catch (const std::exception&) {
  }
}
