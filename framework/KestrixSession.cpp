// The session: registry parameters, last error, the log-client thread and the
// enumerations of the installation.
#include "framework/KestrixSession.h"

#include <algorithm>
#include <filesystem>

#include "framework/KestrixModule.h"
#include "framework/LogClient.h"
#include "platform/inifile.h"

// The one registered session. The constructor sets it only while it is still null, and the
// destructor clears it only when it is that same object.
CKestrixSession* CKestrixSession::m_TheSession = nullptr;
CCriticalSection CKestrixSession::m_LogClientCriticalSection;
std::shared_ptr<CEvent> CKestrixSession::m_LogActionIsRequired;
std::shared_ptr<CEvent> CKestrixSession::m_LogActionIsDone;
// Request and answer slot shared with the log-client thread. A requester fills m_RequiredLogAction
// and m_TheLogEntryData while holding m_LogClientCriticalSection, and the thread writes
// m_LogActionResult before it signals done.
int CKestrixSession::m_RequiredLogAction = 0;
int CKestrixSession::m_LogActionResult = 0;
TLogEntryData CKestrixSession::m_TheLogEntryData;

namespace {

// Default for the module-entry lookup. An absent key yields this value, and ReadModuleEntry takes
// it as the end of the list.
const char kNotFound[] = "-not-found-";
// How long TerminateLogClient waits for the log-client thread to end after telling it to
// disconnect.
constexpr DWORD kTerminateWaitMs = 5000;

CKestrixConfig* CreateConfig() { return new CKestrixConfig; }

// Sub-directories of a directory, sorted by name.
std::vector<CString> SubDirectories(const CString& dir) {
  std::vector<CString> out;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable directory from throwing: the loop yields
  // nothing and the result is empty.
  for (const auto& e : std::filesystem::directory_iterator(dir.GetString(), ec)) {
    std::error_code ec2;
    // Only the last path component is kept, so callers can append these names to dir again.
    if (e.is_directory(ec2)) out.emplace_back(e.path().filename().string().c_str());
  }
  // Sorting makes the enumeration order independent of the file system's listing order; the order
  // follows CString::Compare.
  std::sort(out.begin(), out.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
  return out;
}

}  // namespace

CKestrixSession* CKestrixSession::CreateObject() { return new CKestrixSession; }

CKestrixSession::CKestrixSession() {
  if (m_TheSession != nullptr) {
    // A second session is not registered and gets no configuration; say so where
    // the module's traces go.
    if (CKestrixModule* module = CKestrixModule::GetModule())
      module->TraceFatalError(KestrixLoadString(IDS_SECOND_SESSION));
    return;
  }
  // Only the first session registers itself, creates its configuration through
  // m_ConfigRuntimeClass and sets the three list-file names. A later one keeps m_pConfig null, so
  // its accessors return empty strings or the defaults passed in.
  m_TheSession = this;
  m_Initialized = TRUE;
  m_ConfigRuntimeClass = &CreateConfig;
  m_pConfig.reset(m_ConfigRuntimeClass());
  m_AvailableModulesFile = "KestrixAvailableModules.cfg";
  m_SelectedModulesFile = "KestrixSelectedModules.cfg";
  m_SelectedProcessorsFile = "KestrixSelectedProcessors.cfg";
}

CKestrixSession::~CKestrixSession() {
  // The log client is stopped before the configuration is released. The registration is cleared
  // only if this object holds it, so destroying an unregistered second session leaves the first in
  // place.
  Terminate();
  m_pConfig.reset();
  if (m_TheSession == this) m_TheSession = nullptr;
}

void CKestrixSession::SetLastErrorInfo(DWORD code, const CString& message, const CString& method) {
  m_LastError = code;
  m_LastErrorMessage = message;
  m_LastErrorMethod = method;
}

BOOL CKestrixSession::GetParametersFromRegistry(CString firm, CString product, CString machine) {
  if (!m_pConfig) return FALSE;
  // Empty firm or product fall back to fixed defaults, which also form the registry path
  // Software\<firm>\<product> read below.
  if (firm.IsEmpty()) firm = "Dunmere";
  if (product.IsEmpty()) product = "Kestrix";
  if (!m_pConfig->InitFromRegistry(machine, firm, product)) {
    SetLastErrorInfo(ErrorConfigFromRegistry, KestrixLoadString(IDS_CONFIG_FROM_REGISTRY_FAILED), "InitFromRegistry()");
    return FALSE;
  }
  // Seconds that InitializeLogClient keeps retrying the connection, with 10 as the default passed
  // to the lookup.
  m_LogServerAccessTimeout = CTimeSpan(static_cast<LONGLONG>(m_pConfig->GetRegistryDWORD(
      CKestrixConfig::LocalMachine, "Software\\" + firm + "\\" + product, "LogServerAccessTimeout", 10)));
  m_LogServerAddress = m_pConfig->GetParameterString("LogServer", "Addresses", "MainLogServerAddress", "");
  m_LogClientPort = m_pConfig->GetParameterInt("LogServer", "Ports", "LogClientPort", 800);
  // Success clears any earlier error, so GetLastError reports 0 afterwards.
  ClearLastError();
  return TRUE;
}

BOOL CKestrixSession::Start(long moduleID, int useLogServer, std::atomic<int>* run) {
  // m_Initialized is set before CheckMainServerConnection, which clears the last error only when
  // it is set. The log client starts only when useLogServer is non-zero. On failure, the code and
  // message of the failing step stay, and a prefix is added to the method name.
  m_LogModuleID = moduleID;
  m_LogServerUsed = useLogServer;
  m_Initialized = TRUE;
  if (!CheckMainServerConnection()) {
    m_LastErrorMethod = "InitFromRegistry() | " + m_LastErrorMethod;
    return FALSE;
  }
  if (m_LogServerUsed && !InitializeLogClient(run)) {
    m_LastErrorMethod = "InitFromRegistry() | " + m_LastErrorMethod;
    return FALSE;
  }
  ClearLastError();
  return TRUE;
}

// Keeps only the configuration factory and the initialized flag; the arguments are ignored and the
// result is FALSE.
BOOL CKestrixSession::Start(CString, CString, CString, CString, CString) {
  m_Initialized = TRUE;
  m_ConfigRuntimeClass = &CreateConfig;
  return FALSE;
}

BOOL CKestrixSession::Terminate() { return TerminateLogClient(); }

DWORD CKestrixSession::GetLastError() { return m_LastError; }
CString CKestrixSession::GetLastErrorMessage() { return m_LastErrorMessage; }
CString CKestrixSession::GetLastErrorMethod() { return m_LastErrorMethod; }

// Makes no connection and returns TRUE in every case.
BOOL CKestrixSession::CheckMainServerConnection() {
  if (m_Initialized) ClearLastError();
  return TRUE;
}

BOOL CKestrixSession::LogClientThreadIsRunning() {
  DWORD code = 0;
  // The thread counts as running only while its exit code is STILL_ACTIVE. A thread that returned
  // after a disconnect, or a pointer never set, reads as not running.
  return m_pLogClientThread && m_pLogClientThread->GetExitCodeThread(code) && code == STILL_ACTIVE;
}

BOOL CKestrixSession::InitializeLogClient(std::atomic<int>* run) {
  // A call while the thread is alive starts nothing and returns TRUE without reconnecting.
  if (LogClientThreadIsRunning()) return TRUE;
  // Without a caller's flag, the session's own flag is set to 1, so only the time-out bounds the
  // connect loop.
  if (run == nullptr) {
    m_OwnRunFlag = 1;
    run = &m_OwnRunFlag;
  }
  // Each new thread gets new events; an older thread keeps its own references through its
  // ConnectionData.
  m_LogActionIsRequired = std::make_shared<CEvent>(FALSE, FALSE);
  m_LogActionIsDone = std::make_shared<CEvent>(FALSE, FALSE);

  auto data = std::make_shared<ConnectionData>();
  data->address = m_LogServerAddress;
  // The port is cut to 16 bits; for example, 70000 becomes 4464.
  data->port = static_cast<unsigned short>(m_LogClientPort & 0xFFFF);
  data->processorID = GetProcessorID();
  data->moduleID = m_LogModuleID;
  data->actionIsRequired = m_LogActionIsRequired;
  data->actionIsDone = m_LogActionIsDone;
  // The lambda's copy of the shared pointer keeps ConnectionData alive as long as the thread runs,
  // independently of this session.
  m_pLogClientThread = AfxBeginThread([data] { return LogClientThread(data.get()); });
  if (!m_pLogClientThread) return FALSE;

  // Connect attempts repeat every 50 ms until one succeeds, the time-out on the monotonic clock
  // runs out, or *run drops to 0. Each attempt blocks until the thread answers, so the total can
  // exceed the time-out by one attempt. With a zero time-out the loop breaks before any attempt
  // and the call fails.
  const LONGLONG start = MonotonicSeconds();
  BOOL connected = FALSE;
  for (;;) {
    if (!(MonotonicSeconds() - start < m_LogServerAccessTimeout.GetTotalSeconds())) break;
    if (connected) {
      ClearLastError();
      return TRUE;
    }
    if (!run->load()) break;
    connected = RequestLogAction(ConnectAction);
    if (!connected) Sleep(50);
  }
  // Catches a success on the last attempt, made just before the time-out ran out.
  if (connected) {
    ClearLastError();
    return TRUE;
  }
  SetLastErrorInfo(ErrorLogServer, KestrixLoadString(IDS_SESSION_LOG_SERVER_FAILED), "InitializeLogClient()");
  return FALSE;
}

int CKestrixSession::RequestLogAction(int action, const TLogEntryData* entry) {
  // The lock serialises requesters so that only one action at a time uses the shared slot. It is
  // held until the answer arrives, so a second requester waits behind the first. Called from the
  // log-client thread itself, this would block forever, since that thread is the one that signals
  // done.
  CSingleLock lock(&m_LogClientCriticalSection, TRUE);
  m_RequiredLogAction = action;
  // A null entry leaves the previous entry in the slot; only WriteAction reads it.
  if (entry) m_TheLogEntryData = *entry;
  m_LogActionIsRequired->SetEvent();
  m_LogActionIsDone->Wait(INFINITE);
  return m_LogActionResult;
}

UINT CKestrixSession::LogClientThread(void* connectionData) {
  // Returns 100 at once when given no connection data.
  if (connectionData == nullptr) return 100;
  const auto* data = static_cast<const ConnectionData*>(connectionData);
  CLogClient client;
  for (;;) {
    // The action and the entry come from the shared statics, which the waiting requester keeps
    // stable under its lock.
    data->actionIsRequired->Wait(INFINITE);
    int result = 0;
    switch (m_RequiredLogAction) {
      case ConnectAction:
        result =
            client.ConnectToLogServer(data->address, static_cast<short>(data->port), data->processorID, data->moduleID);
        break;
      case DisconnectAction:
        client.DisconnectFromLogServer();
        result = 1;
        break;
      case IsConnectedAction: result = client.IsConnected(); break;
      case WriteAction: {
        const TLogEntryData& e = m_TheLogEntryData;
        result = client.WriteToLog(e.ChannelID, e.JobID, e.JobSubID, e.UserID, e.Message, e.EventType, e.LogType,
                                   e.Level, e.Severity);
        break;
      }
      // An unknown action is answered with 0, and the thread keeps waiting.
      default: result = 0;
    }
    // Only a disconnect ends the thread, and only after its requester has been answered.
    bool last = m_RequiredLogAction == DisconnectAction;
    // The result is stored before done is signalled, so RequestLogAction reads the answer to this
    // action.
    m_LogActionResult = result;
    data->actionIsDone->SetEvent();
    if (last) return 0;
  }
}

BOOL CKestrixSession::IsConnectedToLogServer() {
  // Starts no log client: without a running thread the answer is FALSE.
  if (!LogClientThreadIsRunning()) return FALSE;
  return RequestLogAction(IsConnectedAction);
}

BOOL CKestrixSession::WriteToLog(long channelID, CLogEntry::EventType eventType, CString message, CString jobID,
                                 CString userID, CString jobSubID, CLogEntry::LogType logType, short level,
                                 short severity) {
  // A write with no running thread first starts the log client with the session's own run flag,
  // which can block up to the access time-out.
  if (!LogClientThreadIsRunning() && !InitializeLogClient(nullptr)) return FALSE;
  TLogEntryData entry;
  entry.ChannelID = channelID;
  entry.EventType = eventType;
  entry.Message = message;
  entry.JobID = jobID;
  entry.UserID = userID;
  entry.JobSubID = jobSubID;
  entry.LogType = logType;
  entry.Level = level;
  entry.Severity = severity;
  // The entry is copied into the shared slot under the lock, so the local may go out of scope once
  // this returns.
  return RequestLogAction(WriteAction, &entry);
}

BOOL CKestrixSession::TerminateLogClient() {
  // Nothing to stop when the log server is not used or the thread has already ended; the result is
  // TRUE.
  if (!m_LogServerUsed || !LogClientThreadIsRunning()) return TRUE;
  int result = RequestLogAction(DisconnectAction);
  // If the thread has not ended within 5 s, the pointer is kept and FALSE is returned.
  if (m_pLogClientThread->Wait(kTerminateWaitMs) != WAIT_OBJECT_0) return FALSE;
  m_pLogClientThread.reset();
  // Otherwise returns the disconnect's answer, which the thread gives as 1.
  return result;
}

// Each accessor forwards to the configuration and returns 0 or an empty string in a second,
// unregistered session, which has none.
short CKestrixSession::GetProcessorID() { return m_pConfig ? m_pConfig->GetProcessorID() : 0; }
CString CKestrixSession::GetRootDir() { return m_pConfig ? m_pConfig->GetRootDir() : CString(); }
CString CKestrixSession::GetParDir() { return m_pConfig ? m_pConfig->GetParDir() : CString(); }
CString CKestrixSession::GetUIDsDir() { return m_pConfig ? m_pConfig->GetUIDsDir() : CString(); }
CString CKestrixSession::GetCustomersSystemsDir() {
  return m_pConfig ? m_pConfig->GetCustomersSystemsDir() : CString();
}
CString CKestrixSession::GetSystemName() { return m_pConfig ? m_pConfig->GetSystemName() : CString(); }
CString CKestrixSession::GetConfigName() { return m_pConfig ? m_pConfig->GetConfigName() : CString(); }
CString CKestrixSession::GetMachineName() { return m_pConfig ? m_pConfig->GetMachineName() : CString(); }
CString CKestrixSession::GetMainServerName() { return m_pConfig ? m_pConfig->GetMainServerName() : CString(); }
CString CKestrixSession::GetBinServerDir() { return m_pConfig ? m_pConfig->GetBinServerDir() : CString(); }
CString CKestrixSession::GetBinClientsDir() { return m_pConfig ? m_pConfig->GetBinClientsDir() : CString(); }
CString CKestrixSession::GetCurrentConfigDir() { return m_pConfig ? m_pConfig->GetCurrentConfigDir() : CString(); }

CString CKestrixSession::GetFirstDefinedSystemName() {
  // The whole list is read at once. Next hands out one name per call, and once the list is
  // exhausted it returns an empty string and clears the list. A new First call restarts from the
  // sorted start.
  m_SystemFinder = SubDirectories(GetCustomersSystemsDir());
  m_SystemIndex = 0;
  m_MoreSystems = !m_SystemFinder.empty();
  if (!m_MoreSystems) return "";
  return GetNextDefinedSystemName();
}

CString CKestrixSession::GetNextDefinedSystemName() {
  if (m_MoreSystems && m_SystemIndex < m_SystemFinder.size()) return m_SystemFinder[m_SystemIndex++];
  m_MoreSystems = FALSE;
  m_SystemFinder.clear();
  return "";
}

CString CKestrixSession::GetFirstDefinedConfigName(CString system) {
  // The system name is appended directly to the customers' systems directory, so that directory's
  // value needs its trailing separator.
  m_ConfigFinder = SubDirectories(GetCustomersSystemsDir() + system + "/");
  m_ConfigIndex = 0;
  m_MoreConfigs = !m_ConfigFinder.empty();
  if (!m_MoreConfigs) return "";
  return GetNextDefinedConfigName();
}

CString CKestrixSession::GetNextDefinedConfigName() {
  if (m_MoreConfigs && m_ConfigIndex < m_ConfigFinder.size()) return m_ConfigFinder[m_ConfigIndex++];
  m_MoreConfigs = FALSE;
  m_ConfigFinder.clear();
  return "";
}

// Looks up key Module<index> in section Modules of the file, and its value names the section that
// describes the module. A missing key, or a value equal to the marker after being cut to 255
// characters, ends the list with null.
CServiceDefinition* CKestrixSession::ReadModuleEntry(const CString& file, int index) {
  CString key;
  key.Format("Module%d", index);
  CString section = platform::ini::GetString("Modules", key, kNotFound, file);
  if (section.GetLength() > 255) section = section.Left(255);
  if (section == kNotFound) return nullptr;
  auto* definition = new CServiceDefinition;
  definition->Read(file, section);
  return definition;
}

CServiceDefinition* CKestrixSession::GetFirstAvailableModule() {
  // Indices are 1-based: First resets to 0 and Next pre-increments, so Module1 is read first. The
  // list ends at the first missing index, so a gap hides every later entry.
  m_AvailableModuleIndex = 0;
  return GetNextAvailableModule();
}

CServiceDefinition* CKestrixSession::GetNextAvailableModule() {
  return ReadModuleEntry(GetBinServerDir() + m_AvailableModulesFile, ++m_AvailableModuleIndex);
}

CServiceDefinition* CKestrixSession::GetFirstSelectedModule(CString system, CString configuration) {
  // Empty arguments fall back to the current system and configuration. The directory is kept for
  // the following Next calls; for example, system A and configuration B read <systems dir>A/B/Par/
  // plus the selected-modules file name.
  if (system.IsEmpty()) system = GetSystemName();
  if (configuration.IsEmpty()) configuration = GetConfigName();
  m_SelectedModuleIndex = 0;
  m_SelectedModulesDir = GetCustomersSystemsDir() + system + "/" + configuration + "/";
  return GetNextSelectedModule();
}

CServiceDefinition* CKestrixSession::GetNextSelectedModule() {
  return ReadModuleEntry(m_SelectedModulesDir + "Par/" + m_SelectedModulesFile, ++m_SelectedModuleIndex);
}

// Processor definitions are not enumerated: both calls return null.
CProcessorDefinition* CKestrixSession::GetFirstDefinedProcessor(CString) { return nullptr; }
CProcessorDefinition* CKestrixSession::GetNextDefinedProcessor() { return nullptr; }

// Each parameter getter forwards the file, section and key to the configuration and returns the
// given default when there is none.
CString CKestrixSession::GetParameterString(CString file, CString section, CString key, CString defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterString(file, section, key, defaultValue) : defaultValue;
}
CString CKestrixSession::GetParameterFormattedString(CString file, CString section, CString key, CString defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterFormattedString(file, section, key, defaultValue) : defaultValue;
}
CString CKestrixSession::GetParameterDir(CString file, CString section, CString key, CString defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterDir(file, section, key, defaultValue) : defaultValue;
}
int CKestrixSession::GetParameterInt(CString file, CString section, CString key, int defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterInt(file, section, key, defaultValue) : defaultValue;
}
int CKestrixSession::GetParameterBool(CString file, CString section, CString key, int defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterBool(file, section, key, defaultValue) : defaultValue;
}
short CKestrixSession::GetParameterShort(CString file, CString section, CString key, short defaultValue) {
  // The configuration's result is cast back to short.
  return m_pConfig ? static_cast<short>(m_pConfig->GetParameterShort(file, section, key, defaultValue)) : defaultValue;
}
long CKestrixSession::GetParameterLong(CString file, CString section, CString key, long defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterLong(file, section, key, defaultValue) : defaultValue;
}
unsigned int CKestrixSession::GetParameterUint(CString file, CString section, CString key, unsigned int defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterUint(file, section, key, defaultValue) : defaultValue;
}
unsigned char CKestrixSession::GetParameterByte(CString file, CString section, CString key,
                                                unsigned char defaultValue) {
  return m_pConfig ? m_pConfig->GetParameterByte(file, section, key, defaultValue) : defaultValue;
}
