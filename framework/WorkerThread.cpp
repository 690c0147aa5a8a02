// The worker thread: start, the RunModule loop, stop with its 300-s wait, pause and
// resume, and the watchdog that ends and restarts a worker without signs of life.
//
// Linux cannot suspend or kill a thread: a pause parks the worker at its next safe
// point (any wait or Sleep of the platform layer), and a forced end abandons it. An
// abandoned worker notices at its next return from the module and ends without
// calling the module again, so it never runs alongside its successor's loop.
#include <atomic>
#include <cstdlib>
#include <exception>

#include "framework/KestrixModule.h"
#include "framework/KestrixSession.h"
#include "platform/sockets.h"

namespace {

// Length of one stop round in StopModuleThread, compared in milliseconds (300 * 1000 = 300000);
// after it, window mode asks whether to wait again and otherwise the end is forced.
constexpr DWORD kStopWaitSeconds = 300;
// Each poll waits on the worker for this long and, in service mode, reports STOP_PENDING with it
// as wait hint, so the checkpoint moves every 100 ms.
constexpr DWORD kStopPollMs = 100;

// Each start of a worker and each forced end moves the generation on; a worker
// whose generation is no longer current has been abandoned.
std::atomic<unsigned> g_workerGeneration{0};
// Per thread: set by the start lambda before any module code runs, so it holds the generation that
// worker was started with.
thread_local unsigned t_myGeneration = 0;

// Example: a worker started as generation 3 keeps 3; when the watchdog or a forced stop moves the
// counter to 4, its next check sees 3 != 4 and it counts as abandoned.
bool Abandoned() { return t_myGeneration != g_workerGeneration.load(); }

// Signalled by the exception handler to end the worker with its exit code.
struct WorkerExit {
  // checkAbandoned throws it with 0, and the catch in ServiceWorkerThread returns it as the
  // worker's exit code.
  UINT code;
};

// Uses TMPDIR when set and non-empty, else /tmp, cut to MAX_PATH - 1 characters before a trailing
// separator is added; TMPDIR=/var/tmp gives "/var/tmp/".
CString SystemTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  CString dir = (tmp && *tmp) ? tmp : "/tmp";
  if (dir.GetLength() > MAX_PATH - 1) dir = dir.Left(MAX_PATH - 1);
  if (dir[dir.GetLength() - 1] != PATH_SEPARATOR) dir += PATH_SEPARATOR;
  return dir;
}

}  // namespace

// CreateTempDir uses this as the parent of the module's directory, and RemoveTempDir uses it to
// refuse deleting the system directory itself.
CString KestrixSystemTempDir() { return SystemTempDir(); }

// FALSE when no worker handle exists, which WaitForServiceToStop turns into STATUS_INVALID_HANDLE
// and so ends its loop.
BOOL CKestrixModule::GetWorkerExitCode(DWORD& exitCode) {
  auto worker = m_TheWorkerThreadHandle;
  if (!worker) return FALSE;
  return worker->GetExitCodeThread(exitCode);
}

// Traces the processor id, adding the system and configuration only when the session names a
// system; m_TempDir is reset to the system directory before the module's Initialize runs.
BOOL CKestrixModule::InternalInit() {
  CString text;
  text.Format("%s %d", KestrixLoadString(IDS_INIT_AS_PROCESSOR).GetString(), static_cast<int>(GetProcessorID()));
  CString system = m_TheSession ? m_TheSession->GetSystemName() : CString();
  if (!system.IsEmpty()) {
    text += " " + KestrixLoadString(IDS_OF_SYSTEM) + " " + system;
    CString config = m_TheSession->GetConfigName();
    if (!config.IsEmpty()) text += "(" + KestrixLoadString(IDS_CONFIGURATION) + " : " + config + ")";
  }
  TraceInfo(text);
  m_TempDir = SystemTempDir();
  return Initialize();
}

BOOL CKestrixModule::StartModuleThread() {
  // A running worker that is still meant to run is kept, so a repeated start is harmless.
  if (m_RunTheWorkerThread && m_ThreadCurrentlyRunning) return TRUE;
  m_RunTheWorkerThread = 1;
  bool cursor = !m_RunAsService && m_ModuleDlg;
  if (cursor) m_ModuleDlg->BeginWaitCursor();
  if (!InternalInit()) {
    TraceFatalError(KestrixLoadString(IDS_INIT_FAILED));
    if (cursor) m_ModuleDlg->EndWaitCursor();
    return FALSE;
  }
  // Incrementing before the thread starts makes any earlier worker abandoned; only a current
  // worker sets m_SupervisorWake on its end, so a late-ending abandoned one cannot wake the wait
  // loop.
  unsigned generation = ++g_workerGeneration;
  m_ThreadCurrentlyPaused = 0;
  m_TheWorkerThread = AfxBeginThread([generation] {
    t_myGeneration = generation;
    const UINT code = ServiceWorkerThread(nullptr);
    if (!Abandoned()) m_SupervisorWake.SetEvent();
    return code;
  });
  m_TheWorkerThreadHandle = m_TheWorkerThread;
  m_TheWorkerThread.reset();
  if (cursor) m_ModuleDlg->EndWaitCursor();
  m_ThreadCurrentlyRunning = 1;
  return TRUE;
}

// Exit codes: 0 for a clean stop or abandonment, 1002 when start fails, 1003 when StopModule
// fails, 1005 for any other exception.
UINT CKestrixModule::ServiceWorkerThread(void* /*unused*/) {
  CKestrixModule* module = m_TheModule;
  CKestrixSession* session = m_TheSession;
  if (module == nullptr || session == nullptr) return 1002;
  // After each call into the module: an abandoned worker ends here, untouched.
  auto checkAbandoned = [] {
    if (Abandoned()) throw WorkerExit{0};
  };
  auto endSession = [&] {
    if (!session->Terminate()) {
      module->TraceFatalError(KestrixLoadString(IDS_SESSION_TERMINATE_FAILED) + " (" + session->GetLastErrorMessage() +
                              ")");
    }
  };
  try {
    bool started = false;
    for (;;) {
      started = session->Start(m_ModuleID, m_UseLogServer, &m_RunTheWorkerThread);
      module->ResetWatchdog();
      checkAbandoned();
      if (started) break;
      DWORD error = session->GetLastError();
      if (error == CKestrixSession::ErrorMainServer || error == CKestrixSession::ErrorMainServerAlt) {
        module->TraceWarning(KestrixLoadString(IDS_MAIN_SERVER_INACCESSIBLE));
        // An unreachable main server is retried every 60 s, feeding the watchdog each second so
        // the wait does not look like a hang.
        for (int i = 0; i < 60 && m_RunTheWorkerThread; ++i) {
          Sleep(1000);
          module->ResetWatchdog();
          checkAbandoned();
        }
        if (m_RunTheWorkerThread) continue;
        break;
      }
      if (error == CKestrixSession::ErrorLogServer) {
        module->TraceFatalError(KestrixLoadString(IDS_LOG_SERVER_CONNECT_FAILED));
        // A missing log server is only traced: the session counts as started and the module runs
        // without it.
        started = true;
        break;
      }
      module->TraceFatalError(KestrixLoadString(IDS_SESSION_INIT_FAILED) + " (" + session->GetLastErrorMessage() + ")");
      return 1002;
    }
    if (session->IsConnectedToLogServer()) module->TraceSuccess(KestrixLoadString(IDS_LOG_SERVER_CONNECTED));
    if (!started) return 1002;

    module->ResetWatchdog();
    if (!m_RunTheWorkerThread) {
      endSession();
      return 0;
    }
    module->ResetWatchdog();
    BOOL ok = module->StartModule();
    checkAbandoned();
    if (!ok) {
      module->ResetWatchdog();
      module->OnStartModuleFailure();
      endSession();
      module->TraceFatalError("module cannot start");
      return 1002;
    }
    while (m_RunTheWorkerThread) {
      module->DispatchSocketNotifications();
      if (session->CheckMainServerConnection()) {
        module->RunModule();
        checkAbandoned();
      } else {
        // While the main server connection is down, the loop waits up to 30 s in 1-s steps, again
        // feeding the watchdog and ending early when a stop is asked.
        for (int i = 0; i < 30 && m_RunTheWorkerThread; ++i) {
          Sleep(1000);
          module->ResetWatchdog();
        }
      }
      module->ResetWatchdog();
      // The platform Sleep gives a pause a safe point on every pass, even when RunModule returns
      // at once.
      Sleep(1);
      checkAbandoned();
    }
    checkAbandoned();
    ok = module->StopModule();
    checkAbandoned();
    module->ResetWatchdog();
    if (!ok) module->OnStopModuleFailure();
    endSession();
    return ok ? 0 : 1003;
  } catch (const WorkerExit& exit) {
    // An abandoned worker leaves here without calling StopModule or ending the session, which its
    // successor now owns.
    return exit.code;
  } catch (...) {
    // Only a current worker traces, so an abandoned one cannot mix its error into its successor's
    // log.
    if (!Abandoned()) module->TraceFatalError(KestrixLoadString(IDS_WORKER_EXCEPTION));
    return 1005;
  }
}

void CKestrixModule::DispatchSocketNotifications() {
  // Sockets here are plain descriptors waited on with poll: no notification messages
  // are queued for the worker, so there is nothing to dispatch.
}

BOOL CKestrixModule::StopModuleThread() {
  if (!m_RunTheWorkerThread) return TRUE;
  // A paused worker is resumed first; parked at its safe point, it could never see the cleared run
  // flag.
  ResumeModuleThread();
  auto worker = m_TheWorkerThreadHandle;
  auto ended = [&worker] {
    DWORD code = 0;
    // Counts as ended also when there is no handle or the exit code cannot be read, so the wait
    // cannot hang on a lost worker.
    return !worker || !worker->GetExitCodeThread(code) || code != STILL_ACTIVE;
  };
  bool windowMode = !m_RunAsService && m_ModuleDlg;
  bool forced = false;
  for (;;) {
    if (windowMode) m_ModuleDlg->BeginWaitCursor();
    m_RunTheWorkerThread = 0;
    WakeModule();
    ULONGLONG start = GetTickCount64();
    while (!ended() && GetTickCount64() - start <= kStopWaitSeconds * 1000ull) {
      if (m_RunAsService) ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, kStopPollMs);
      if (windowMode) m_ModuleDlg->PumpOneMessage();
      worker->Wait(kStopPollMs);
    }
    if (windowMode) m_ModuleDlg->EndWaitCursor();
    if (ended()) break;
    if (windowMode && m_ModuleDlg->AskYesNo(KestrixLoadString(IDS_STOP_UNANSWERED_CONTINUE))) continue;
    forced = true;
    break;
  }
  if (forced) {
    TraceFatalError(KestrixLoadString(IDS_STOP_FORCED));
    if (m_TheSession) m_TheSession->Terminate();
    ++g_workerGeneration;
    // Moving the generation before abandoning makes the worker end at its next return from the
    // module instead of running on.
    worker->Abandon(0);
  }
  Terminate();
  if (m_RunAsService) ReportStatusToSCMgr(SERVICE_STOPPED, forced ? 1003 : 0, 0);
  m_ThreadCurrentlyRunning = 0;
  return TRUE;
}

BOOL CKestrixModule::PauseModuleThread() {
  // The flag is set even without a worker handle; ResumeModuleThread clears it the same way, and
  // both always return TRUE.
  if (!m_ThreadCurrentlyPaused) {
    if (auto worker = m_TheWorkerThreadHandle) worker->SuspendThread();
    m_ThreadCurrentlyPaused = 1;
  }
  return TRUE;
}

BOOL CKestrixModule::ResumeModuleThread() {
  if (m_ThreadCurrentlyPaused) {
    if (auto worker = m_TheWorkerThreadHandle) worker->ResumeThread();
    m_ThreadCurrentlyPaused = 0;
  }
  return TRUE;
}

// Only a change matters: CheckWatchdog compares the counter to the last value it saw, never to a
// size.
void CKestrixModule::ResetWatchdog() { ++m_WatchdogCounter; }

void CKestrixModule::SetWatchdogTimeout(CTimeSpan timeout) {
  // Floor of 30 s: a request for 10 s gives 30 s, and WaitForServiceToStop then samples every 3 s.
  m_WatchdogTimeout = timeout.GetTotalSeconds() < 30 ? CTimeSpan(30) : timeout;
  ResetWatchdog();
  // The supervising loop's pace follows the time-out: it takes the new one up at once.
  m_SupervisorWake.SetEvent();
}

void CKestrixModule::BeginWatchdogSupervision(WatchdogSupervision& supervision) {
  supervision.lastCounter = m_WatchdogCounter;
  supervision.lastChange = MonotonicSeconds();
}

CKestrixModule::WatchdogResult CKestrixModule::CheckWatchdog(WatchdogSupervision& supervision) {
  CKestrixModule* module = m_TheModule;
  if (module == nullptr) return WatchdogResult::Quiet;
  // A paused worker keeps restarting the clock, so a long pause never fires the watchdog.
  if (m_WatchdogCounter != supervision.lastCounter || m_ThreadCurrentlyPaused) {
    supervision.lastCounter = m_WatchdogCounter;
    supervision.lastChange = MonotonicSeconds();
  }
  // Fires only when the quiet time exceeds the time-out on a running worker: with a 30 s time-out
  // and the last change at 100 s, it fires at 131 s.
  if (!(MonotonicSeconds() - supervision.lastChange > m_WatchdogTimeout.GetTotalSeconds()) || !m_ThreadCurrentlyRunning)
    return WatchdogResult::Quiet;

  module->TraceFatalError(KestrixLoadString(IDS_WATCHDOG_TIMEOUT));
  auto worker = m_TheWorkerThreadHandle;
  if (!worker) {
    module->TraceFatalError(KestrixLoadString(IDS_WORKER_TERMINATE_FAILED));
    if (m_RunAsService) {
      ServiceStop();
      return WatchdogResult::StopService;
    }
    return WatchdogResult::TerminateFailed;
  }
  ++g_workerGeneration;
  worker->Abandon(200);
  module->TraceSuccess(KestrixLoadString(IDS_WORKER_STOPPED));
  m_RunTheWorkerThread = 0;
  m_ThreadCurrentlyRunning = 0;
  // Sockets are cleaned up with the old worker, so a restart must first succeed in AfxSocketInit.
  WSACleanup();

  if (m_RestartThreadAfterWatchdogDetection) {
    module->TraceInfo(KestrixLoadString(IDS_WORKER_RESTARTING));
    if (!AfxSocketInit()) {
      module->TraceFatalError(KestrixLoadString(IDS_SOCKETS_INIT_FAILED));
      if (m_RunAsService) ServiceStop();
      return WatchdogResult::RestartFailed;
    }
    if (module->StartModuleThread()) {
      // The restarted worker gets a full time-out before it can be judged hung.
      supervision.lastChange = MonotonicSeconds();
      module->TraceSuccess(KestrixLoadString(IDS_WORKER_RESTARTED));
      return WatchdogResult::Restarted;
    }
    module->TraceFatalError(KestrixLoadString(IDS_WORKER_RESTART_FAILED));
    return WatchdogResult::RestartFailed;
  }
  if (m_RunAsService) {
    ServiceStop();
    return WatchdogResult::StopService;
  }
  if (module->m_ModuleDlg) module->m_ModuleDlg->ShowStoppedState();
  return WatchdogResult::ShowStopped;
}
