// The module's connection to the framework's installation: configuration, registry
// parameters, last error, the log-client thread that carries every log write, and the
// enumerations of systems, configurations and module definitions.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "framework/KestrixConfig.h"
#include "framework/LogEntry.h"
#include "framework/ServiceDefinition.h"
#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/types.h"

// The arguments of the pending log write.
struct TLogEntryData {
  // The fields are copied one to one from WriteToLog's arguments and passed unchanged to
  // CLogClient::WriteToLog.
  long ChannelID = 0;
  CLogEntry::EventType EventType = CLogEntry::MessageEvent;
  CString Message;
  CString JobID;
  CString UserID;
  CString JobSubID;
  CLogEntry::LogType LogType = CLogEntry::MessageLog;
  short Level = 0;
  short Severity = 0;
};

class CKestrixSession {
 public:
  // Last error codes.
  static constexpr DWORD ErrorConfigFromRegistry = 10000;
  static constexpr DWORD ErrorMainServer = 10001;
  static constexpr DWORD ErrorMainServerAlt = 10002;
  static constexpr DWORD ErrorLogServer = 10003;

  // Log-client actions.
  enum LogAction { ConnectAction = 1, DisconnectAction = 2, IsConnectedAction = 3, WriteAction = 4 };

  using ConfigFactory = CKestrixConfig* (*)();

  CKestrixSession();
  virtual ~CKestrixSession();
  CKestrixSession(const CKestrixSession&) = delete;
  CKestrixSession& operator=(const CKestrixSession&) = delete;

  // A plain factory; the first object created this way, or otherwise, becomes m_TheSession.
  static CKestrixSession* CreateObject();

  virtual BOOL GetParametersFromRegistry(CString firm, CString product, CString machine);
  // run: the caller's run flag, watched while the log client connects (may be null).
  virtual BOOL Start(long moduleID, int useLogServer, std::atomic<int>* run);
  // The older form: always FALSE.
  virtual BOOL Start(CString a, CString b, CString c, CString d, CString e);
  // Stops the log client; the destructor also calls it.
  virtual BOOL Terminate();
  virtual DWORD GetLastError();
  virtual CString GetLastErrorMessage();
  virtual CString GetLastErrorMethod();
  // Makes no connection: always TRUE, and it clears the last error once the session is
  // initialized.
  virtual BOOL CheckMainServerConnection();
  // Blocking: waits up to the registry access time-out for the first connect.
  virtual BOOL InitializeLogClient(std::atomic<int>* run);
  virtual BOOL TerminateLogClient();
  // FALSE when no log-client thread runs; otherwise the client's own connection state.
  virtual BOOL IsConnectedToLogServer();
  // Starts the log client on demand when it is not running.
  virtual BOOL WriteToLog(long channelID, CLogEntry::EventType eventType, CString message, CString jobID,
                          CString userID, CString jobSubID, CLogEntry::LogType logType, short level, short severity);

  // Each of these reads from the configuration; a session with none gives 0 or an empty string.
  virtual short GetProcessorID();
  virtual CString GetRootDir();
  virtual CString GetParDir();
  virtual CString GetUIDsDir();
  virtual CString GetCustomersSystemsDir();
  virtual CString GetSystemName();
  virtual CString GetConfigName();
  virtual CString GetMachineName();
  virtual CString GetMainServerName();
  virtual CString GetBinServerDir();
  virtual CString GetBinClientsDir();
  virtual CString GetCurrentConfigDir();

  // Cursor-style enumerations: First resets the cursor and returns the first item, and Next
  // returns the following one. An empty name or null marks the end.
  virtual CString GetFirstDefinedSystemName();
  virtual CString GetNextDefinedSystemName();
  virtual CString GetFirstDefinedConfigName(CString system);
  virtual CString GetNextDefinedConfigName();
  // The caller deletes the returned definitions.
  virtual CServiceDefinition* GetFirstAvailableModule();
  virtual CServiceDefinition* GetNextAvailableModule();
  virtual CServiceDefinition* GetFirstSelectedModule(CString system, CString configuration);
  virtual CServiceDefinition* GetNextSelectedModule();
  virtual CProcessorDefinition* GetFirstDefinedProcessor(CString);
  virtual CProcessorDefinition* GetNextDefinedProcessor();

  // file names the parameter file; a session without a configuration returns defaultValue.
  virtual CString GetParameterString(CString file, CString section, CString key, CString defaultValue);
  virtual CString GetParameterFormattedString(CString file, CString section, CString key, CString defaultValue);
  virtual CString GetParameterDir(CString file, CString section, CString key, CString defaultValue);
  virtual int GetParameterInt(CString file, CString section, CString key, int defaultValue);
  virtual int GetParameterBool(CString file, CString section, CString key, int defaultValue);
  virtual short GetParameterShort(CString file, CString section, CString key, short defaultValue);
  virtual long GetParameterLong(CString file, CString section, CString key, long defaultValue);
  virtual unsigned int GetParameterUint(CString file, CString section, CString key, unsigned int defaultValue);
  virtual unsigned char GetParameterByte(CString file, CString section, CString key, unsigned char defaultValue);

  CKestrixConfig* GetConfig() { return m_pConfig.get(); }
  CTimeSpan GetLogServerAccessTimeout() const { return m_LogServerAccessTimeout; }
  CString GetLogServerAddress() const { return m_LogServerAddress; }
  int GetLogClientPort() const { return m_LogClientPort; }

  // The first session constructed; null again once it is destroyed.
  static CKestrixSession* m_TheSession;
  // Each requester holds this from setting an action until its answer is read.
  static CCriticalSection m_LogClientCriticalSection;
  // Shared with the log-client thread, which may outlive the session (it ends with the
  // process): its own references keep the events alive while it waits on them.
  static std::shared_ptr<CEvent> m_LogActionIsRequired;
  static std::shared_ptr<CEvent> m_LogActionIsDone;
  // Written only under m_LogClientCriticalSection. The thread reads it between the two events and
  // writes m_LogActionResult before signalling done.
  static int m_RequiredLogAction;
  static int m_LogActionResult;
  static TLogEntryData m_TheLogEntryData;

 protected:
  // The data the log-client thread connects with.
  struct ConnectionData {
    CString address;
    unsigned short port = 0;
    short processorID = 0;
    long moduleID = 0;
    std::shared_ptr<CEvent> actionIsRequired;
    std::shared_ptr<CEvent> actionIsDone;
  };

  // Owns one CLogClient for its whole life and serves one action per wake-up until a disconnect.
  static UINT LogClientThread(void* connectionData);
  BOOL LogClientThreadIsRunning();
  // Blocks until the log-client thread answers, so it must not be called from that thread.
  int RequestLogAction(int action, const TLogEntryData* entry = nullptr);
  void SetLastErrorInfo(DWORD code, const CString& message, const CString& method);
  void ClearLastError() { SetLastErrorInfo(0, "", ""); }
  CServiceDefinition* ReadModuleEntry(const CString& file, int index);

  // Set by the first constructor and by both Start forms; CheckMainServerConnection clears the
  // last error only when it is set.
  BOOL m_Initialized = FALSE;
  BOOL m_LogServerUsed = FALSE;
  // Null in a second, unregistered session.
  std::unique_ptr<CKestrixConfig> m_pConfig;
  CString m_LastErrorMessage;
  CString m_LastErrorMethod;
  DWORD m_LastError = 0;
  long m_LogModuleID = 0;
  ConfigFactory m_ConfigRuntimeClass = nullptr;
  CString m_LogServerAddress;
  int m_LogClientPort = 0;
  CTimeSpan m_LogServerAccessTimeout;
  // Sorted directory names and their cursors for the system and configuration enumerations.
  std::vector<CString> m_SystemFinder, m_ConfigFinder;
  size_t m_SystemIndex = 0, m_ConfigIndex = 0;
  BOOL m_MoreSystems = FALSE, m_MoreConfigs = FALSE;
  CString m_SelectedModulesDir;
  CString m_AvailableModulesFile;
  CString m_SelectedModulesFile;
  CString m_SelectedProcessorsFile;
  // Index of the Module<n> key read last, or 0 before the first read.
  int m_AvailableModuleIndex = 0;
  int m_SelectedModuleIndex = 0;
  // Reset only after a disconnected thread has ended within the wait.
  std::shared_ptr<CWinThread> m_pLogClientThread;
  // Run flag for connects started without a caller's flag, as WriteToLog does.
  std::atomic<int> m_OwnRunFlag{1};
};
