// The indexing thread: repeats the work step (priority, folders-list reload, folder
// starts, a minute's wait) until the module stops or the stop marker appears.
#include "common/DOMFolderList.h"
#include "common/PXException.h"
#include "common/Tool_FileSystem.h"
#include "platform/com.h"
#include "platform/threads.h"
#include "service/ActivityLog.h"
#include "service/PXService.h"

namespace {
// The minute between work steps; PauseUnlessRestartRequested can cut it short.
const DWORD WORK_STEP_WAIT_MS = 60000;

// Sets the priority class and burst length. Burst is integer seconds: low gives 800 / 1000 = 0 s,
// high gives 2 s, and any other value keeps the controller's default of 1 s.
void ApplyPriority(CPXService* module) {
  switch (module->m_Config->Priority) {
    case PRIORITY_LOW:
      platform::SetProcessPriorityClass(platform::PriorityClass::BelowNormal);
      module->m_Controller->SetBurstMilliseconds(800);
      break;
    case PRIORITY_HIGH:
      platform::SetProcessPriorityClass(platform::PriorityClass::High);
      module->m_Controller->SetBurstMilliseconds(2000);
      break;
    default: break;
  }
  platform::PinProcessToFirstProcessor();
}
}  // namespace

// Runs work steps until the module asks to stop. A step that returns FALSE ends the thread as a
// stop-marker end and wakes RunModule, which then joins it.
UINT IndexingThread(CPXService* module) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (!g_StopRequested) {
    if (!ReloadFoldersIfChanged(module, module->m_ModuleEvent)) {
      // The flags are set before the wake, so RunModule sees them when its wait ends.
      g_EndedByStopMarker = TRUE;
      g_ThreadFinished = TRUE;
      module->WakeModule();
      CoUninitialize();
      return 0;
    }
  }
  if (module->m_Controller) module->m_Controller->Stop();
  g_EndedByStopMarker = FALSE;
  // Set last: StopModule takes it to mean the thread no longer uses the module.
  g_ThreadFinished = TRUE;
  CoUninitialize();
  return 0;
}

// FALSE only when there is no controller or the stop marker exists; every other outcome, load
// failures included, returns TRUE.
BOOL ReloadFoldersIfChanged(CPXService* module, CEvent* moduleEvent) {
  CIndexingController* controller = module->m_Controller.get();
  if (!controller) return FALSE;
  if (!controller->IsRunning()) return FALSE;

  if (!module->m_PriorityApplied) {
    ApplyPriority(module);
    module->m_PriorityApplied = TRUE;
  }

  CTool_FileSystem fileSystem;
  const CString foldersList = module->m_Config->PathFoldersList;
  if (fileSystem.PathExists(foldersList)) {
    const CTime lastWrite = fileSystem.GetLastWriteTime(foldersList);
    // The time is stored before loading, so a list that fails to load is only retried after it is
    // written again.
    if (lastWrite != module->m_FoldersListTime) {
      module->m_FoldersListTime = lastWrite;
      LogMessage("Loading Pellavox Folders.xml");
      auto list = std::make_unique<CDOM_FolderList>(foldersList, TRUE);
      if (list->IsLoaded()) {
        LogMessage("Pellavox Folders.xml Loaded Successfully");
        // release() hands ownership to ApplyFolderList.
        controller->ApplyFolderList(list.release(), moduleEvent);
      } else {
        LogMessage(":error: Error While Loading Pellavox Folders.xml");
      }
    }
  } else {
    LogMessage(":error: Pellavox Folders.xml not found");
  }

  // Folders are started even when the list was not reloaded or is missing.
  controller->StartFolders(moduleEvent);

  // Skipped on stop, so the loop returns promptly.
  if (controller->IsRunning() && !g_StopRequested) {
    module->ResetWatchdog();
    controller->PauseUnlessRestartRequested(moduleEvent, WORK_STEP_WAIT_MS);
  }
  return TRUE;
}
