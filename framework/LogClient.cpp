// The inert log client: no log-server protocol exists, so every call succeeds.
#include "framework/LogClient.h"

// Every constructor ignores its owner and connection arguments and stores nothing. The header's
// getters therefore return empty strings and port 0, and they return processor and module IDs of 0
// from the zero-filled m_Entry.
CLogClientSocket::CLogClientSocket(CLogClient*) {}
CLogClientSocket::CLogClientSocket(CLogClient*, const char*, short, int, int) {}
CLogClientSocket::CLogClientSocket(CLogClient*, const char*, char*, char*, int, int) {}
CLogClientSocket::~CLogClientSocket() = default;

// Connecting, disconnecting and IsConnected all report TRUE whatever the arguments. A caller that
// checks IsConnected right after DisconnectFromLogServer still sees TRUE.
BOOL CLogClientSocket::ConnectToLogServer(const char*, short, int, int) { return TRUE; }
BOOL CLogClientSocket::ConnectToLogServer(const char*, const char*, const char*, int, int) { return TRUE; }
BOOL CLogClientSocket::ConnectToLogServer() { return TRUE; }
BOOL CLogClientSocket::DisconnectFromLogServer() { return TRUE; }
BOOL CLogClientSocket::IsConnected() const { return TRUE; }
// The entry or fields passed in are neither read nor kept, so nothing written here can be read
// back.
BOOL CLogClientSocket::WriteToLog(const CLogEntry&) { return TRUE; }
BOOL CLogClientSocket::WriteToLog(long, const char*, const char*, const char*, const char*, CLogEntry::EventType,
                                  CLogEntry::LogType, short, short) {
  return TRUE;
}
void CLogClientSocket::OnClose(int) {}

CLogClient::CLogClient() = default;
CLogClient::CLogClient(const char*, short, short, long) {}
CLogClient::CLogClient(const char*, char*, char*, short, long) {}
CLogClient::~CLogClient() = default;

// CLogClient makes no CLogClientSocket. Each of its methods returns TRUE on its own, without
// touching any state.
BOOL CLogClient::ConnectToLogServer(const char*, short, short, long) { return TRUE; }
BOOL CLogClient::ConnectToLogServer() { return TRUE; }
BOOL CLogClient::DisconnectFromLogServer() { return TRUE; }
BOOL CLogClient::IsConnected() const { return TRUE; }
BOOL CLogClient::WriteToLog(const CLogEntry&, int) { return TRUE; }
BOOL CLogClient::WriteToLog(long, const char*, const char*, const char*, const char*, CLogEntry::EventType,
                            CLogEntry::LogType, short, short) {
  return TRUE;
}
void CLogClient::OnDisconnected() {}
