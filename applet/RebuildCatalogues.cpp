// Emptying the catalogue of every indexed folder, with the service stopped meanwhile.
#include "applet/RebuildCatalogues.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "applet/ServiceControl.h"
#include "common/DOMFolderList.h"
#include "common/Tool_FileSystem.h"
#include "platform/com.h"
#include "platform/lasterror.h"
#include "platform/sync.h"

namespace mistlake {

namespace fs = std::filesystem;

bool CRebuildCatalogues::IsUnsafeReference(const CString& reference) {
  return !PX::CFolder::IsPlainReference(reference);
}

CString CRebuildCatalogues::GetCatalogueDirectory(const PX::CFolder& folder, const CIndexingConfig& config) {
  return config.CatalogueDirectoryOf(folder);
}

void CRebuildCatalogues::DeleteCatalogueFiles(const CString& directory) {
  CString dir = directory;
  CTool_FileSystem tool;
  tool.AddBackslash(dir);
  std::vector<CString> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir.str(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    files.push_back(dir + it->path().filename().string());
  }
  // A file that cannot be deleted stays; the others go all the same.
  for (const CString& file : files) tool.DeleteFile(file);
}

CString CRebuildCatalogues::StopService() {
  WriteStopMarker();
  // A refused request (no rights, or a service that takes no stop now) leaves it running.
  if (!RequestServiceStop(SERVICE_NAME)) {
    const DWORD error = GetLastError();
    if (MayServiceBeRunning(SERVICE_NAME)) {
      if (error == ERROR_ACCESS_DENIED) {
        return "The Indexing Service cannot be stopped: rebuilding the catalogues needs administrator rights. "
               "No catalogue was deleted.";
      }
      return "The Indexing Service cannot be stopped: no catalogue was deleted.";
    }
  }
  m_progress.AllowCancel(true);
  CString failure;
  for (DWORD waited = 0; MayServiceBeRunning(SERVICE_NAME); waited += STOP_CHECK_INTERVAL_MS) {
    if (m_cancel != nullptr && m_cancel->load()) {
      failure = "The rebuild was cancelled: no catalogue was deleted.";
      m_cancelled = true;
      break;
    }
    if (waited >= STOP_WAIT_MS) {
      failure = "The Indexing Service did not stop: no catalogue was deleted.";
      break;
    }
    Sleep(STOP_CHECK_INTERVAL_MS);
  }
  m_progress.AllowCancel(false);
  return failure;
}

CString CRebuildCatalogues::RebuildCatalogues() {
  if (!CTool_FileSystem().PathExists(m_config.PathFoldersList)) return "";

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CDOM_FolderList folders(m_config.PathFoldersList, TRUE);
  const std::vector<CString> keys = folders.GetKeys();

  // A service whose state cannot be read may be writing its catalogues: it is treated
  // as running, so that it is stopped before they are emptied.
  const bool wasRunning = MayServiceBeRunning(SERVICE_NAME) != FALSE;
  const int count = static_cast<int>(keys.size());
  m_progress.SetRange(0, count + (wasRunning ? 2 : 0));
  m_progress.SetPos(0);
  m_progress.SetStep(1);
  if (keys.empty()) return "";

  if (wasRunning) {
    m_progress.SetStatusText("Stopping the Indexing Service...");
    const CString failure = StopService();
    if (!failure.IsEmpty()) {
      m_progress.SetStatusText(failure);
      return failure;
    }
    m_progress.StepIt();
  }

  for (const CString& key : keys) {
    const PX::CFolder folder = folders.GetFolder(key);
    if (folder.GetUseMIS()) {
      if (IsUnsafeReference(folder.GetReference())) {
        // Such a name would lead out of the catalogue place; the service refuses it too.
        m_progress.SetStatusText("Skipping catalogue " + key + ": the folder reference is not a valid name");
      } else {
        m_progress.SetStatusText("Cleaning catalogue " + key + "...");
        const CString directory = GetCatalogueDirectory(folder, m_config);
        if (!directory.IsEmpty()) DeleteCatalogueFiles(directory);
      }
    }
    m_progress.StepIt();
  }

  if (wasRunning) {
    m_progress.SetStatusText("Starting the Indexing Service...");
    const bool started = StartServiceByName(SERVICE_NAME) != FALSE;
    m_progress.StepIt();
    if (!started) return "The catalogues were emptied, but the Indexing Service cannot be started again !";
  }
  return "";
}

}  // namespace mistlake
