// Service mode: the dispatcher, the service-main thread, the control handler, the
// status reports and the wait loop.
#include <algorithm>
#include <mutex>

#include "framework/KestrixModule.h"

namespace {

// The status record is written by the service-main thread and the control handler.
std::recursive_mutex g_statusMutex;
DWORD g_checkPoint = 1;  // process-wide, never reset

// STATUS_INVALID_HANDLE: the exit code of a worker that cannot be queried.
constexpr DWORD kInvalidHandleStatus = 0xC0000008;

void ResetStopEvent(bool create);

}  // namespace

int CKestrixModule::RunAsService(CString /*commandLine*/) {
  SERVICE_TABLE_ENTRY table[] = {{m_ModuleName.GetString(), &CKestrixModule::ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table)) {
    TraceFatalError(KestrixLoadString(IDS_COULD_NOT_START));
    return 1002;
  }
  return 0;
}

void CKestrixModule::ServiceMain(DWORD argc, char** argv) {
  m_ServiceStatusHandle = RegisterServiceCtrlHandler(m_ModuleName, &CKestrixModule::ServiceCtrl);
  if (m_ServiceStatusHandle == nullptr) return;
  {
    std::lock_guard<std::recursive_mutex> lock(g_statusMutex);
    m_ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_ServiceStatus.dwServiceSpecificExitCode = 0;
  }
  ReportStatusToSCMgr(SERVICE_START_PENDING, 0, 3000);
  DWORD exitCode = 1003;
  if (ServiceStart(argc, argv)) {
    WaitForServiceToStop();
    exitCode = 0;
  }
  ReportStatusToSCMgr(SERVICE_STOPPED, exitCode, 0);
}

BOOL CKestrixModule::ServiceStart(DWORD /*argc*/, char** /*argv*/) {
  m_RunAsService = 1;
  ReportStatusToSCMgr(SERVICE_START_PENDING, 0, 3000);
  ResetStopEvent(true);
  ReportStatusToSCMgr(SERVICE_START_PENDING, 0, 3000);
  if (m_TheModule != nullptr && m_TheModule->StartModuleThread()) {
    ReportStatusToSCMgr(SERVICE_RUNNING, 0, 0);
    return TRUE;
  }
  ReportStatusToSCMgr(SERVICE_STOPPED, 1003, 0);
  ResetStopEvent(false);
  return FALSE;
}

void CKestrixModule::ServiceStop() {
  std::lock_guard<std::recursive_mutex> lock(g_statusMutex);
  if (m_ServerStopEvent) m_ServerStopEvent->SetEvent();
  m_SupervisorWake.SetEvent();
}

namespace {
// The stop event is set from the handler's thread: replace and drop it under the lock.
void ResetStopEvent(bool create) {
  std::lock_guard<std::recursive_mutex> lock(g_statusMutex);
  if (create) {
    CKestrixModule::m_ServerStopEvent = std::make_unique<CEvent>(FALSE, TRUE);
  } else {
    CKestrixModule::m_ServerStopEvent.reset();
  }
}
}  // namespace

BOOL CKestrixModule::ReportStatusToSCMgr(DWORD currentState, DWORD win32ExitCode, DWORD waitHint) {
  std::lock_guard<std::recursive_mutex> lock(g_statusMutex);
  m_ServiceStatus.dwControlsAccepted =
      currentState == SERVICE_START_PENDING
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  m_ServiceStatus.dwCurrentState = currentState;
  m_ServiceStatus.dwWin32ExitCode = win32ExitCode;
  m_ServiceStatus.dwWaitHint = waitHint;
  if (currentState == SERVICE_RUNNING || currentState == SERVICE_STOPPED) {
    m_ServiceStatus.dwCheckPoint = 0;
  } else {
    m_ServiceStatus.dwCheckPoint = g_checkPoint++;
  }
  SetServiceStatus(m_ServiceStatusHandle, &m_ServiceStatus);
  return TRUE;
}

void CKestrixModule::ServiceCtrl(DWORD controlCode) {
  switch (controlCode) {
    case SERVICE_CONTROL_STOP:
      ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0);
      ServiceStop();
      return;
    case SERVICE_CONTROL_SHUTDOWN: ServiceStop(); return;
    default: break;
  }
  std::lock_guard<std::recursive_mutex> lock(g_statusMutex);
  DWORD state = m_ServiceStatus.dwCurrentState;
  if (controlCode == SERVICE_CONTROL_PAUSE && state == SERVICE_RUNNING && m_TheModule &&
      m_TheModule->PauseModuleThread()) {
    state = SERVICE_PAUSED;
  } else if (controlCode == SERVICE_CONTROL_CONTINUE && state == SERVICE_PAUSED && m_TheModule) {
    m_TheModule->ResumeModuleThread();
    state = SERVICE_RUNNING;
  }
  ReportStatusToSCMgr(state, 0, 0);
}

void CKestrixModule::WaitForServiceToStop() {
  auto queryExitCode = [] {
    DWORD code = 0;
    return GetWorkerExitCode(code) ? code : kInvalidHandleStatus;
  };
  WatchdogSupervision supervision;
  BeginWatchdogSupervision(supervision);
  DWORD exitCode = queryExitCode();
  while (exitCode == STILL_ACTIVE) {
    // Blocks until a stop or the worker's end; the watchdog is looked at ten times in its
    // time-out (a hung worker is found within 1.1 times it), and at least every 10 s, so that
    // a module that sets the time-out itself has it taken up soon.
    const DWORD sampleMs =
        static_cast<DWORD>(std::clamp<LONGLONG>(m_WatchdogTimeout.GetTotalSeconds() / 10, 1, 10) * 1000);
    const bool woken = m_SupervisorWake.Wait(sampleMs) == WAIT_OBJECT_0;
    if (m_ServerStopEvent->IsSet()) break;
    CheckWatchdog(supervision);
    exitCode = queryExitCode();
    // The worker may have set the wake as its last act: its end is then a moment away.
    if (woken && exitCode == STILL_ACTIVE) {
      if (auto worker = m_TheWorkerThreadHandle) worker->Wait(1000);
      exitCode = queryExitCode();
    }
  }
  if (exitCode != STILL_ACTIVE) {
    CString text;
    text.Format(KestrixLoadString(IDS_THREAD_EXITED), exitCode);
    m_TheModule->TraceFatalError(text);
  }
  m_TheModule->StopModuleThread();
  ResetStopEvent(false);
  if (m_ServiceStatusHandle) ReportStatusToSCMgr(SERVICE_STOPPED, 0, 0);
}
