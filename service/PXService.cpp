// The service module: start, supervision of the indexing thread, stop, status lines.
#include "service/PXService.h"

#include <cstdlib>

#include "common/Constants.h"
#include "common/ErrorLog.h"
#include "common/PXException.h"
#include "common/Tool_FileSystem.h"
#include "common/Tool_Registry.h"
#include "platform/com.h"
#include "service/ActivityLog.h"

std::atomic<BOOL> g_StopRequested{FALSE};
std::atomic<BOOL> g_EndedByStopMarker{FALSE};
std::atomic<BOOL> g_ThreadFinished{FALSE};

namespace {
const DWORD RUN_MODULE_WAIT_MS = 60000;
const DWORD STOP_WAIT_MS = 300000;
}  // namespace

CPXService::CPXService() : CKestrixModule(MODULE_ID, MODULE_NAME, "", "Dunmere", "Kestrix") { m_ModuleIcon = nullptr; }

CPXService::~CPXService() {
  // The controller goes first: its watch threads read the configuration until they end.
  m_Controller.reset();
  m_Config.reset();
}

BOOL CPXService::InitInstance() {
  m_IndexingThread.reset();
  m_ModuleVersion = "1.0";
  m_ModuleDescription = "Tarnholt Pella Vox ServiceEx";
  m_CopyrightNotice = "Copyright Tarnholt";
  m_ModuleAuthor = "Tarnholt";
  SetRegistryKey("Tarnholt Application");
  return CKestrixModule::InitInstance();
}

int CPXService::ExitInstance() {
  // The watcher ends here, while the statics its teardown uses (the inotify hub, the logs)
  // still live; not while an indexing thread that outlived its stop may still use it.
  if (!m_IndexingThread) m_Controller.reset();
  return CKestrixModule::ExitInstance();
}

CString CPXService::GetProgramDirectory() { return GetModuleDirectory() + PATH_SEPARATOR; }

BOOL CPXService::StartModule() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const CString programDirectory = GetProgramDirectory();
  m_Controller.reset();
  m_Config = std::make_unique<CIndexingConfig>(programDirectory + CIndexingConfig::FILE_NAME);
  m_Config->ProgramDirectory = programDirectory;
  m_PriorityApplied = FALSE;
  if (m_Config->PathLogs.IsEmpty()) {
    // An installed service's program directory is read-only: its unit names a log
    // directory instead.
    const char* logDir = std::getenv("VELTRANE_LOG_DIR");
    CString directory = (logDir && *logDir) ? CString(logDir) : programDirectory;
    CTool_FileSystem().AddBackslash(directory);
    m_Config->PathLogs = directory + PX::ACTIVITY_LOG_FILE_NAME;
  }
  SetDebugAction(m_Config->IsDebugAction);
  SetLogFilePath(m_Config->PathLogs);

  CTool_FileSystem fileSystem;
  CString logDirectory = fileSystem.GetParentFolder(m_Config->PathLogs);
  fileSystem.AddBackslash(logDirectory);
  PXEXCEPTION::SetErrorLogPath(logDirectory + "VeltranelogError.txt");

  if (!m_Config->IsLoaded) {
    CTool_Registry registry;
    if (registry.Open(HKEY_LOCAL_MACHINE, PX::OPTIONS_KEY)) {
      registry.ReadString(PX::FOLDER_LIST_VALUE, m_Config->PathFoldersList);
      m_Config->IsLoaded = TRUE;
    }
    if (m_Config->PathFoldersList.IsEmpty()) {
      LogMessage(":error: Error While Loading Parameters");
      registry.Close();
      return FALSE;
    }
    registry.Close();
  }

  if (m_Config->IsLoaded) {
    LogMessage("Parameters Loaded Successfully");
    int errorKind = CONFIG_PATHS_OK;
    if (!m_Config->CheckPaths(&errorKind)) {
      if (errorKind == CONFIG_FOLDERS_LIST_MISSING) LogMessage(":error: Pellavox Folders.xml path is not valid");
      if (errorKind == CONFIG_CATALOGUES_PATH_MISSING) LogMessage(":error: Catalogues path is not valid");
      return FALSE;
    }
    m_Controller = std::make_unique<CIndexingController>(m_Config.get());
    m_Controller->AddListener(this);
  }
  return TRUE;
}

BOOL CPXService::RunModule() {
  if (!m_IndexingThread) {
    g_StopRequested = FALSE;
    g_ThreadFinished = FALSE;
    g_EndedByStopMarker = FALSE;
    m_OwnedModuleEvent = std::make_unique<CEvent>(FALSE, FALSE);
    m_ModuleEvent = m_OwnedModuleEvent.get();
    m_IndexingThread = AfxBeginThread([this] { return IndexingThread(this); }, THREAD_PRIORITY_NORMAL, false);
  }
  if (g_EndedByStopMarker) {
    if (m_IndexingThread) m_IndexingThread->Wait(INFINITE);  // it has set its flags as its last act
    m_IndexingThread.reset();
    m_ModuleEvent = nullptr;
    m_OwnedModuleEvent.reset();
    return FALSE;
  }
  ResetWatchdog();
  if (!m_ModuleEvent) {
    Sleep(100);
    return TRUE;
  }
  // Woken by the framework's stop (its run flag cleared first) or the indexing thread's end;
  // a wake that came before this wait leaves the event set, so none is lost.
  if (m_RunTheWorkerThread && !g_EndedByStopMarker) m_WorkerWake.Wait(RUN_MODULE_WAIT_MS);
  return TRUE;
}

void CPXService::WakeModule() { m_WorkerWake.SetEvent(); }

BOOL CPXService::StopModule() {
  if (m_Controller) m_Controller->Stop();
  g_StopRequested = TRUE;
  if (m_ModuleEvent) m_ModuleEvent->SetEvent();
  if (m_IndexingThread) {
    DWORD exitCode = 0;
    auto active = [&] { return m_IndexingThread->GetExitCodeThread(exitCode) && exitCode == STILL_ACTIVE; };
    if (!g_ThreadFinished && active()) {
      m_IndexingThread->Wait(STOP_WAIT_MS);
      if (!g_ThreadFinished && active()) {
        TraceFatalError("The indexing thread did not stop within " + CString(std::to_string(STOP_WAIT_MS / 1000)) +
                        " s: the stop is forced");
        return FALSE;
      }
    }
    // Its flags are its last act, and its thread's own clean-up (the full-text engine's
    // values of that thread) follows: the release of the engine's memory after the stop
    // must not overtake it.
    m_IndexingThread->Wait(STOP_WAIT_MS);
    m_IndexingThread.reset();
  }
  m_ModuleEvent = nullptr;
  m_OwnedModuleEvent.reset();
  LogMessage("Stopping...");
  LogMessage("Stopped");
  CloseLogFile();
  return TRUE;
}

void CPXService::TraceFatalError(CString text) {
  CKestrixModule::TraceFatalError(text);
  LogMessage(":error: " + text);
  PXEXCEPTION::CPXException record(0, 0, __LINE__, "CPXService", "TraceFatalError", text, "", TRUE, FALSE, FALSE);
}

void CPXService::ReportStatus(int state, CString text) {
  if (state == STATUS_KEEPALIVE) {
    ResetWatchdog();
    return;
  }
  platform::MutexLock guard(m_ReportLock);
  if ((state == STATUS_WAITING || state == STATUS_PROGRESS) && state == m_LastState)
    WriteLog(text, text == m_LastText ? TRUE : FALSE);
  else
    LogMessage(text);
  m_LastState = state;
  m_LastText = text;
}
