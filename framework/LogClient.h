// The client side of the framework's log server. In this system it is inert: every
// call succeeds at once and nothing is sent or stored.
#pragma once

#include "framework/LogEntry.h"
#include "framework/XSocket.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CLogClient;

// OnClose overrides the base handler with an empty body, so a close event goes no further than
// this class.
class CLogClientSocket : public CXSocket {
 public:
  explicit CLogClientSocket(CLogClient* owner);
  // The owner, address, port, a and b are accepted and dropped, just as they are by the matching
  // ConnectToLogServer overloads.
  CLogClientSocket(CLogClient* owner, const char* serverAddress, short port, int a, int b);
  CLogClientSocket(CLogClient* owner, const char* serverAddress, char* serverName, char* serviceName, int a, int b);
  ~CLogClientSocket() override;

  BOOL ConnectToLogServer(const char* serverAddress, short port, int a, int b);
  BOOL ConnectToLogServer(const char* serverAddress, const char* serverName, const char* serviceName, int a, int b);
  BOOL ConnectToLogServer();
  BOOL DisconnectFromLogServer();
  BOOL IsConnected() const;
  BOOL WriteToLog(const CLogEntry& entry);
  BOOL WriteToLog(long channelID, const char* jobID, const char* jobSubID, const char* userID, const char* message,
                  CLogEntry::EventType eventType, CLogEntry::LogType logType, short level, short severity);

  // The string getters return copies of members that no constructor or method fills.
  CString GetServerAddress() const { return m_ServerAddress; }
  CString GetServerName() const { return m_ServerName; }
  CString GetServiceName() const { return m_ServiceName; }
  CString GetProtocolName() const { return m_ProtocolName; }
  short GetServerPort() const { return m_ServerPort; }
  // Processor and module IDs are read through the embedded record's accessors. Because m_Entry is
  // only default-constructed, which zero-fills it, both read as 0.
  short GetProcessorID() const { return m_Entry.GetProcessorID(); }
  long GetModuleID() const { return m_Entry.GetModuleID(); }

  void OnClose(int errorCode) override;

 private:
  // Keeps the configuration IDs in CLogEntry's byte layout, so the two getters above can reuse its
  // accessors.
  CLogEntry m_Entry;
  CString m_ServerAddress;
  CString m_ServerName;
  CString m_ServiceName;
  CString m_ProtocolName;
  // Stays 0, since none of the constructors sets it.
  short m_ServerPort = 0;
};

// Not derived from CLogClientSocket and holds none. Its calls succeed without any socket behind
// them.
class CLogClient {
 public:
  CLogClient();
  CLogClient(const char* serverAddress, short port, short processorID, long moduleID);
  CLogClient(const char* serverAddress, char* serverName, char* serviceName, short processorID, long moduleID);
  virtual ~CLogClient();

  BOOL ConnectToLogServer(const char* serverAddress, short port, short processorID, long moduleID);
  BOOL ConnectToLogServer();
  BOOL DisconnectFromLogServer();
  BOOL IsConnected() const;
  // flags is taken but not looked at. Like the overload below, this returns TRUE without reading
  // the entry.
  BOOL WriteToLog(const CLogEntry& entry, int flags);
  BOOL WriteToLog(long channelID, const char* jobID, const char* jobSubID, const char* userID, const char* message,
                  CLogEntry::EventType eventType, CLogEntry::LogType logType, short level, short severity);
  void OnDisconnected();

 private:
  CString m_Text;
};
