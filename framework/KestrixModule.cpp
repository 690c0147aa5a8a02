// The module base class: construction, start-up, accessors, parameters, trace and
// log writes.
#include "framework/KestrixModule.h"

#include <cstdio>

#include "framework/KestrixSession.h"
#include "framework/WindowModeLoader.h"
#include "platform/eventlog.h"
#include "platform/sockets.h"

// Only the first constructed module is registered here; the constructor sets it only while it is
// null, and the destructor clears it only when it points at itself.
CKestrixModule* CKestrixModule::m_TheModule = nullptr;
CKestrixSession* CKestrixModule::m_TheSession = nullptr;
// Set by the registering constructor to CKestrixSession::CreateObject; a default-constructed
// module leaves it null, and InitInstance then returns FALSE before creating any session.
CKestrixModule::SessionFactory CKestrixModule::m_SessionRuntimeClass = nullptr;
int CKestrixModule::m_ModuleID = 0;
// A default-constructed module keeps these placeholders, and ServiceTrace registers its event
// source under m_ServiceName.
CString CKestrixModule::m_ModuleName = "Not Defined";
CString CKestrixModule::m_ServiceName = "Not Defined";
CString CKestrixModule::m_ModuleDescription;
CString CKestrixModule::m_ModuleVersion;
CString CKestrixModule::m_ModuleAuthor;
CString CKestrixModule::m_CopyrightNotice;
HICON CKestrixModule::m_ModuleIcon = nullptr;
CString CKestrixModule::m_TempDir;
// Zero until InitInstance reads the command line, so any Trace call made before that goes to
// WindowTrace and is dropped when no dialog exists.
BOOL CKestrixModule::m_RunAsService = 0;
SERVICE_STATUS CKestrixModule::m_ServiceStatus;
SERVICE_STATUS_HANDLE CKestrixModule::m_ServiceStatusHandle = nullptr;
std::unique_ptr<CEvent> CKestrixModule::m_ServerStopEvent;
// MFC's CEvent(FALSE, FALSE) starts unsignalled and auto-reset, so each SetEvent releases one
// waiter.
CEvent CKestrixModule::m_SupervisorWake{FALSE, FALSE};
std::shared_ptr<CWinThread> CKestrixModule::m_TheWorkerThread;
std::shared_ptr<CWinThread> CKestrixModule::m_TheWorkerThreadHandle;
std::atomic<int> CKestrixModule::m_RunTheWorkerThread{0};
std::atomic<BOOL> CKestrixModule::m_ThreadCurrentlyRunning{0};
std::atomic<BOOL> CKestrixModule::m_ThreadCurrentlyPaused{0};
std::atomic<DWORD> CKestrixModule::m_WatchdogCounter{0};
// A one-argument CTimeSpan counts seconds, so 900 seconds is 15 minutes.
CTimeSpan CKestrixModule::m_WatchdogTimeout(900);
BOOL CKestrixModule::m_RestartThreadAfterWatchdogDetection = 1;
BOOL CKestrixModule::m_UseLogServer = 1;
// Guards only the dialog's Log call in WriteToLog; the session write that follows runs outside the
// lock.
CCriticalSection CKestrixModule::m_LogCriticalSection;

CKestrixModule::CKestrixModule() = default;

CKestrixModule::CKestrixModule(int moduleID, CString moduleName, CString serviceName, CString /*firm*/,
                               CString /*product*/) {
  if (m_TheModule != nullptr) {
    // A second module is not registered and changes nothing of the first one's state
    // (not even the mode), so its complaint goes where the first module's traces go.
    m_TheModule->TraceFatalError(KestrixLoadString(IDS_SECOND_MODULE));
    return;
  }
  m_RunAsService = 0;
  m_ModuleName = moduleName;
  m_ModuleID = moduleID;
  m_TheModule = this;
  // With an empty serviceName the fixed prefix is joined to the module name with no separator: for
  // module "Router", the prefix is followed directly by "Router".
  m_ServiceName = serviceName.IsEmpty() ? "Dunmere-Kestrix" + m_ModuleName : serviceName;
  m_SessionRuntimeClass = &CKestrixSession::CreateObject;
}

CKestrixModule::~CKestrixModule() {
  if (m_TheModule != this) return;  // a second module owns none of the shared state
  StopModuleThread();
  m_TheModule = nullptr;
  delete m_ModuleDlg;
  m_ModuleDlg = nullptr;
  // The session is deleted only when a factory was set, so a session installed while
  // m_SessionRuntimeClass is null stays alive.
  if (m_SessionRuntimeClass && m_TheSession) {
    delete m_TheSession;
    m_TheSession = nullptr;
  }
}

void CKestrixModule::SetWindowModeRunner(KestrixWindowModeRunner runner) { s_windowModeRunner = runner; }
void CKestrixModule::SetWindowModeMessageBox(KestrixMessageBoxHook hook) { s_messageBox = hook; }

// Without a hook the text goes to stderr, and the error flag is not used.
void CKestrixModule::ShowMessage(const char* text, bool error) {
  if (s_messageBox) {
    s_messageBox(text, error);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

// Always returns FALSE, which under MFC ends the application without entering a message loop; the
// whole run therefore happens inside this call, and its outcome travels in m_nExitCode.
BOOL CKestrixModule::InitInstance() {
  if (!AfxSocketInit()) {
    ShowMessage(KestrixLoadString(IDS_SOCKETS_INIT_FAILED), false);
    return FALSE;
  }
  CString commandLine = m_lpCmdLine;
  // Upper-casing and then trimming makes the flags case-insensitive, e.g. "/console " becomes
  // "/CONSOLE"; Find matches anywhere in the line, so any argument containing one of the four
  // flags selects window mode, and every other command line selects service mode.
  commandLine.MakeUpper();
  commandLine.Trim();
  bool windowMode = commandLine.Find("-CONSOLE") >= 0 || commandLine.Find("/CONSOLE") >= 0 ||
                    commandLine.Find("-WINDOW") >= 0 || commandLine.Find("/WINDOW") >= 0;
  m_RunAsService = windowMode ? 0 : 1;
  // Before the session, so that its failure is shown in window mode's message box.
  if (windowMode && !s_windowModeRunner) LoadWindowMode();

  // A missing factory, or one that returns null, ends start-up with no message and leaves
  // m_nExitCode untouched.
  m_TheSession = m_SessionRuntimeClass ? m_SessionRuntimeClass() : nullptr;
  if (m_TheSession == nullptr) return FALSE;
  if (!SetKestrixSessionParameters()) {
    // The failure is reported where the chosen mode can show it: the event log for a service, or
    // the message hook or stderr otherwise.
    CString text = KestrixLoadString(IDS_SESSION_PARAMETERS_FAILED);
    if (m_RunAsService) {
      TraceFatalError(text);
    } else {
      ShowMessage(text, true);
    }
    m_nExitCode = 1;
    return FALSE;
  }
  // Both runners get the upper-cased, trimmed command line; a window run with no runner, for
  // instance, returns 1002, which becomes exit code 1.
  int result = m_RunAsService ? RunAsService(commandLine) : RunAsWindowApplication(commandLine);
  // The program's exit status tells a shell or supervisor that the run failed.
  if (result != 0) m_nExitCode = 1;
  return FALSE;
}

int CKestrixModule::ExitInstance() { return CWinApp::ExitInstance(); }

BOOL CKestrixModule::SetKestrixSessionParameters() {
  // The session is asked with three empty strings; with no session the result is FALSE.
  return m_TheSession ? m_TheSession->GetParametersFromRegistry("", "", "") : FALSE;
}

// Returns 0 when no session has been created or its creation failed.
short CKestrixModule::GetProcessorID() { return m_TheSession ? m_TheSession->GetProcessorID() : 0; }

void CKestrixModule::LoadWindowMode() {
  const std::string error = kestrix::LoadWindowModeLibrary();
  // An empty error string means the library loaded.
  if (error.empty()) return;
  // RunAsWindowApplication then finds no runner and fails as a build without window mode.
  const CString text("Window mode cannot be loaded: " + error);
  // ServiceTrace is called directly because window mode, the usual target of traces in this mode,
  // is what failed to load.
  ServiceTrace(FatalErrorTrace, text);
  std::fprintf(stderr, "%s\n", text.GetString());
}

int CKestrixModule::RunAsWindowApplication(CString commandLine) {
  // A runner registered through SetWindowModeRunner takes over the whole window-mode run, and its
  // return value becomes this method's result.
  if (s_windowModeRunner) return s_windowModeRunner(*this, commandLine);
  // This build has no window mode: say so in the event log and on stderr.
  const char* text = "Window mode is not available in this build";
  ServiceTrace(FatalErrorTrace, text);
  std::fprintf(stderr, "%s\n", text);
  // Any nonzero result makes InitInstance set m_nExitCode to 1.
  return 1002;
}

// ---- Parameters ------------------------------------------------------------------------

CString CKestrixModule::GetParameterString(CString section, CString key, CString defaultValue) {
  // Each module passes its own m_ModuleName as the file argument; without a session the default
  // comes back unchanged.
  return m_TheSession ? m_TheSession->GetParameterString(m_ModuleName, section, key, defaultValue) : defaultValue;
}
CString CKestrixModule::GetParameterFormattedString(CString section, CString key, CString defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterFormattedString(m_ModuleName, section, key, defaultValue)
                      : defaultValue;
}
CString CKestrixModule::GetParameterDir(CString section, CString key, CString defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterDir(m_ModuleName, section, key, defaultValue) : defaultValue;
}
int CKestrixModule::GetParameterInt(CString section, CString key, int defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterInt(m_ModuleName, section, key, defaultValue) : defaultValue;
}
int CKestrixModule::GetParameterBool(CString section, CString key, int defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterBool(m_ModuleName, section, key, defaultValue) : defaultValue;
}
short CKestrixModule::GetParameterShort(CString section, CString key, short defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterShort(m_ModuleName, section, key, defaultValue) : defaultValue;
}
long CKestrixModule::GetParameterLong(CString section, CString key, long defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterLong(m_ModuleName, section, key, defaultValue) : defaultValue;
}
unsigned int CKestrixModule::GetParameterUint(CString section, CString key, unsigned int defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterUint(m_ModuleName, section, key, defaultValue) : defaultValue;
}
unsigned char CKestrixModule::GetParameterByte(CString section, CString key, unsigned char defaultValue) {
  return m_TheSession ? m_TheSession->GetParameterByte(m_ModuleName, section, key, defaultValue) : defaultValue;
}

// ---- Trace -----------------------------------------------------------------------------

void CKestrixModule::ServiceTrace(TraceMode mode, const char* text) {
  // Modes outside the four cases below keep these defaults: a warning with event id 4.
  WORD type = EVENTLOG_WARNING_TYPE;
  DWORD id = 4;
  switch (mode) {
    case SuccessTrace: type = EVENTLOG_INFORMATION_TYPE, id = 2; break;
    case WarningTrace: type = EVENTLOG_WARNING_TYPE, id = 4; break;
    case FatalErrorTrace: type = EVENTLOG_ERROR_TYPE, id = 1; break;
    case InfoTrace: type = EVENTLOG_INFORMATION_TYPE, id = 3; break;
  }
  // The event source is registered and released on every call; if registration fails, the trace is
  // dropped with no other output.
  HEVENTSOURCE source = RegisterEventSource(nullptr, m_ServiceName);
  if (source == nullptr) return;
  // The event carries two insertion strings, module name then text, and a null text is sent as an
  // empty string.
  const char* strings[2] = {m_ModuleName.GetString(), text ? text : ""};
  ReportEvent(source, type, 0, id, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void CKestrixModule::WindowTrace(TraceMode mode, const char* text) {
  // Without a dialog the text is dropped.
  if (m_ModuleDlg) m_ModuleDlg->Trace(mode, text);
}

// Each Trace method routes by m_RunAsService alone: to the event log for a service and to the
// dialog otherwise.
void CKestrixModule::TraceFatalError(CString text) {
  if (m_RunAsService)
    ServiceTrace(FatalErrorTrace, text);
  else
    WindowTrace(FatalErrorTrace, text);
}
void CKestrixModule::TraceSuccess(CString text) {
  if (m_RunAsService)
    ServiceTrace(SuccessTrace, text);
  else
    WindowTrace(SuccessTrace, text);
}
void CKestrixModule::TraceWarning(CString text) {
  if (m_RunAsService)
    ServiceTrace(WarningTrace, text);
  else
    WindowTrace(WarningTrace, text);
}
void CKestrixModule::TraceInfo(CString text) {
  if (m_RunAsService)
    ServiceTrace(InfoTrace, text);
  else
    WindowTrace(InfoTrace, text);
}

// ---- Log writes --------------------------------------------------------------------------

BOOL CKestrixModule::WriteToLog(long channelID, CLogEntry::EventType eventType, CString message, CString jobID,
                                CString userID, CString jobSubID, CLogEntry::LogType logType, short level,
                                short severity) {
  // The dialog gets the message under the log lock before the session write, so even when no
  // session exists and FALSE is returned, the dialog has shown it.
  if (m_ModuleDlg) {
    CSingleLock lock(&m_LogCriticalSection, TRUE);
    m_ModuleDlg->Log(eventType, message);
  }
  if (m_TheSession == nullptr) return FALSE;
  return m_TheSession->WriteToLog(channelID, eventType, message, jobID, userID, jobSubID, logType, level, severity);
}

// Generates, for each event type, a string form that calls WriteToLog and a message-id form that
// loads the text with KestrixLoadString and calls the string form.
#define KESTRIX_LOG_FORMS(Name, Type)                                                                                \
  BOOL CKestrixModule::Name(CString message, CString jobID, CString userID, CString jobSubID, long channelID,        \
                            CLogEntry::LogType logType, short level, short severity) {                               \
    return WriteToLog(channelID, Type, message, jobID, userID, jobSubID, logType, level, severity);                  \
  }                                                                                                                  \
  BOOL CKestrixModule::Name(unsigned int messageID, CString jobID, CString userID, CString jobSubID, long channelID, \
                            CLogEntry::LogType logType, short level, short severity) {                               \
    return Name(KestrixLoadString(messageID), jobID, userID, jobSubID, channelID, logType, level, severity);         \
  }

KESTRIX_LOG_FORMS(WriteMessageToLog, CLogEntry::MessageEvent)
KESTRIX_LOG_FORMS(WriteWarningToLog, CLogEntry::WarningEvent)
KESTRIX_LOG_FORMS(WriteErrorToLog, CLogEntry::ErrorEvent)
KESTRIX_LOG_FORMS(WriteSuccessToLog, CLogEntry::SuccessEvent)
#undef KESTRIX_LOG_FORMS

BOOL CKestrixModule::WriteStatusToLog(CString message, long channelID, CLogEntry::EventType eventType) {
  if (m_TheSession == nullptr) return FALSE;
  // Status entries carry no job or user ids, use the StatusLog type with level and severity 0, and
  // skip the dialog echo that WriteToLog performs.
  return m_TheSession->WriteToLog(channelID, eventType, message, CLogEntry::NoJobID, CLogEntry::NoUserID,
                                  CLogEntry::NoJobID, CLogEntry::StatusLog, 0, 0);
}

BOOL CKestrixModule::WriteStatusToLog(unsigned int messageID, long channelID, CLogEntry::EventType eventType) {
  // Loads the text for messageID and forwards it to the string form, so both forms reach the
  // session the same way.
  return WriteStatusToLog(KestrixLoadString(messageID), channelID, eventType);
}
