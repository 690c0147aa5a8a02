// The module base class of every program built on the framework: start-up, service
// mode, the worker thread with pause, stop and watchdog, trace and log writes,
// parameters and the temporary directory.
//
// A program holds exactly one module object (a global), derives it from
// CKestrixModule, overrides StartModule/RunModule/StopModule and enters through
// AfxWinMain (framework/WinApp.h), which calls InitInstance.
#pragma once

#include <atomic>
#include <memory>

#include "framework/LogEntry.h"
#include "framework/StringTable.h"
#include "framework/WinApp.h"
#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/svcmgr/ServiceManager.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/types.h"

class CKestrixSession;
class CKestrixModule;

using HICON = void*;

// What the module needs of the window-mode control dialog; the window-mode code
// derives its dialog from this and stores it in CKestrixModule::m_ModuleDlg.
class CKestrixModuleDlgBase {
 public:
  virtual ~CKestrixModuleDlgBase() = default;
  // One row of the trace list (mode is a CKestrixModule::TraceMode).
  virtual void Trace(int mode, const char* text) = 0;
  // One row of the log list.
  virtual void Log(CLogEntry::EventType eventType, const char* message) = 0;
  // Buttons into the stopped state: Start and Close enabled; Stop, Pause, Resume disabled.
  virtual void ShowStoppedState() = 0;
  // The wait cursor while the worker starts or stops.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // Handles one pending message of the calling thread, if any, so that the dialog
  // stays responsive while StopModuleThread waits.
  virtual void PumpOneMessage() = 0;
  // A Yes/No question with the error icon; true for Yes.
  virtual bool AskYesNo(const char* text) = 0;
};

// Window mode is a library of its own: it registers its runner here, and
// RunAsWindowApplication calls it with the module and the upper-cased command line.
using KestrixWindowModeRunner = int (*)(CKestrixModule& module, const CString& commandLine);
// Window mode's message box (OK button; error icon when error is true), for the
// messages InitInstance shows before any dialog exists. Without one they go to stderr.
using KestrixMessageBoxHook = void (*)(const char* text, bool error);

class CKestrixModule : public CWinApp {
 public:
  enum TraceMode { SuccessTrace = 0, WarningTrace = 1, FatalErrorTrace = 2, InfoTrace = 3 };

  // The session factory stands for the run-time class the session is created from.
  using SessionFactory = CKestrixSession* (*)();

  // Result of one watchdog check of a supervising loop.
  enum class WatchdogResult {
    Quiet,            // nothing to do
    Restarted,        // the worker was ended and a new one started
    RestartFailed,    // the worker was ended and could not be started again
    StopService,      // service mode: the stop event has been set
    ShowStopped,      // window mode: the worker ended; the dialog shows the stopped state
    TerminateFailed,  // the worker could not be ended (window mode goes on supervising)
  };

  // The state a supervising loop keeps for the watchdog.
  struct WatchdogSupervision {
    DWORD lastCounter = 0;
    LONGLONG lastChange = 0;  // MonotonicSeconds(): a wall clock set forward fires no watchdog
  };

  CKestrixModule();
  CKestrixModule(int moduleID, CString moduleName, CString serviceName, CString firm, CString product);
  ~CKestrixModule() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  virtual BOOL SetKestrixSessionParameters();

  // Trace.
  virtual void ServiceTrace(TraceMode mode, const char* text);
  virtual void WindowTrace(TraceMode mode, const char* text);
  virtual void TraceFatalError(CString text);
  virtual void TraceSuccess(CString text);
  virtual void TraceWarning(CString text);
  virtual void TraceInfo(CString text);

  // Log writes.
  virtual BOOL WriteToLog(long channelID, CLogEntry::EventType eventType, CString message, CString jobID,
                          CString userID, CString jobSubID, CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteMessageToLog(unsigned int messageID, CString jobID, CString userID, CString jobSubID,
                                 long channelID, CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteMessageToLog(CString message, CString jobID, CString userID, CString jobSubID, long channelID,
                                 CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteWarningToLog(unsigned int messageID, CString jobID, CString userID, CString jobSubID,
                                 long channelID, CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteWarningToLog(CString message, CString jobID, CString userID, CString jobSubID, long channelID,
                                 CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteErrorToLog(unsigned int messageID, CString jobID, CString userID, CString jobSubID, long channelID,
                               CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteErrorToLog(CString message, CString jobID, CString userID, CString jobSubID, long channelID,
                               CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteSuccessToLog(unsigned int messageID, CString jobID, CString userID, CString jobSubID,
                                 long channelID, CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteSuccessToLog(CString message, CString jobID, CString userID, CString jobSubID, long channelID,
                                 CLogEntry::LogType logType, short level, short severity);
  virtual BOOL WriteStatusToLog(unsigned int messageID, long channelID, CLogEntry::EventType eventType);
  virtual BOOL WriteStatusToLog(CString message, long channelID, CLogEntry::EventType eventType);

  // Parameters of the module's own .PAR file (named after the module).
  virtual CString GetParameterString(CString section, CString key, CString defaultValue);
  virtual CString GetParameterFormattedString(CString section, CString key, CString defaultValue);
  virtual CString GetParameterDir(CString section, CString key, CString defaultValue);
  virtual int GetParameterInt(CString section, CString key, int defaultValue);
  virtual int GetParameterBool(CString section, CString key, int defaultValue);
  virtual short GetParameterShort(CString section, CString key, short defaultValue);
  virtual long GetParameterLong(CString section, CString key, long defaultValue);
  virtual unsigned int GetParameterUint(CString section, CString key, unsigned int defaultValue);
  virtual unsigned char GetParameterByte(CString section, CString key, unsigned char defaultValue);

  // Watchdog.
  virtual void SetWatchdogTimeout(CTimeSpan timeout);
  virtual void ResetWatchdog();

  // The two modes.
  virtual int RunAsWindowApplication(CString commandLine);
  virtual int RunAsService(CString commandLine);

  // What a module overrides.
  virtual BOOL StartModule() { return TRUE; }
  virtual BOOL RunModule() { return TRUE; }
  virtual BOOL StopModule() { return TRUE; }
  virtual BOOL Initialize() { return TRUE; }
  virtual BOOL Terminate() { return TRUE; }
  // Called once the worker is told to stop: a RunModule waiting for its next step returns at
  // once, so the worker blocks on its module's own event rather than polling the run flag.
  virtual void WakeModule() {}
  virtual void OnStartModuleFailure() {}
  virtual void OnStopModuleFailure() {}

  // Temporary directory.
  virtual BOOL CreateTempDir();
  virtual BOOL RemoveTempDir();
  virtual CString GetTempDir();

  // The worker thread.
  virtual BOOL StartModuleThread();
  virtual BOOL StopModuleThread();
  virtual BOOL PauseModuleThread();
  virtual BOOL ResumeModuleThread();

  // Static accessors.
  static CKestrixModule* GetModule() { return m_TheModule; }
  static CString GetModuleName() { return m_ModuleName; }
  static int GetModuleID() { return m_ModuleID; }
  static short GetProcessorID();
  static CString GetModuleDescription() { return m_ModuleDescription; }
  static CString GetModuleVersion() { return m_ModuleVersion; }
  static CString GetModuleAuthor() { return m_ModuleAuthor; }
  static CString GetCopyrightNotice() { return m_CopyrightNotice; }
  static HICON GetModuleIcon() { return m_ModuleIcon; }
  static CString GetDllVersion() { return "2.0.0"; }

  // One watchdog check of a supervising loop (every second in service mode, about
  // every 100 ms in window mode).
  static WatchdogResult CheckWatchdog(WatchdogSupervision& supervision);
  static void BeginWatchdogSupervision(WatchdogSupervision& supervision);

  // Window mode registers itself here (framework/KestrixModule.cpp holds no GUI).
  static void SetWindowModeRunner(KestrixWindowModeRunner runner);
  static KestrixWindowModeRunner GetWindowModeRunner() { return s_windowModeRunner; }
  static void SetWindowModeMessageBox(KestrixMessageBoxHook hook);
  // Shows a message the way the current mode can: window mode's box, else stderr.
  static void ShowMessage(const char* text, bool error);

  // Service-mode entry points and steps.
  static void ServiceMain(DWORD argc, char** argv);
  static void ServiceCtrl(DWORD controlCode);
  static BOOL ServiceStart(DWORD argc, char** argv);
  static void ServiceStop();
  static BOOL ReportStatusToSCMgr(DWORD currentState, DWORD win32ExitCode, DWORD waitHint);
  static void WaitForServiceToStop();

  // Exit code of the worker thread, STILL_ACTIVE while it runs; FALSE when there is none.
  static BOOL GetWorkerExitCode(DWORD& exitCode);

  // The window-mode dialog (null until window mode creates it).
  CKestrixModuleDlgBase* m_ModuleDlg = nullptr;

  // Module state, one module per process.
  static CKestrixModule* m_TheModule;
  static CKestrixSession* m_TheSession;
  static SessionFactory m_SessionRuntimeClass;
  static int m_ModuleID;
  static CString m_ModuleName;
  static CString m_ServiceName;
  static CString m_ModuleDescription;
  static CString m_ModuleVersion;
  static CString m_ModuleAuthor;
  static CString m_CopyrightNotice;
  static HICON m_ModuleIcon;
  static CString m_TempDir;
  static BOOL m_RunAsService;
  static SERVICE_STATUS m_ServiceStatus;
  static SERVICE_STATUS_HANDLE m_ServiceStatusHandle;
  static std::unique_ptr<CEvent> m_ServerStopEvent;
  // Set by a stop request, the worker's end and a new watchdog time-out: the service's
  // supervising loop blocks on it between its watchdog checks.
  static CEvent m_SupervisorWake;
  static std::shared_ptr<CWinThread> m_TheWorkerThread;
  static std::shared_ptr<CWinThread> m_TheWorkerThreadHandle;
  // Shared between the worker, the supervising loop and the control handler.
  static std::atomic<int> m_RunTheWorkerThread;
  static std::atomic<BOOL> m_ThreadCurrentlyRunning;
  static std::atomic<BOOL> m_ThreadCurrentlyPaused;
  static std::atomic<DWORD> m_WatchdogCounter;
  static CTimeSpan m_WatchdogTimeout;
  static BOOL m_RestartThreadAfterWatchdogDetection;
  static BOOL m_UseLogServer;
  static CCriticalSection m_LogCriticalSection;

 protected:
  virtual BOOL InternalInit();
  static UINT ServiceWorkerThread(void* unused);
  void DispatchSocketNotifications();

 private:
  // Opens the window-mode library, whose loading registers the runner; says why in the
  // event log and on stderr when it cannot.
  void LoadWindowMode();
  // Constant-initialised, so that window mode may register before this file's
  // dynamic initialisation runs.
  static inline KestrixWindowModeRunner s_windowModeRunner = nullptr;
  static inline KestrixMessageBoxHook s_messageBox = nullptr;
};
