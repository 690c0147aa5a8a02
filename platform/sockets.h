// Stream sockets over POSIX with the blocking and non-blocking calls MFC's CSocket
// offers, Windows Sockets error numbers, and poll for every wait.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

constexpr int SOCKET_ERROR = -1;
constexpr int INVALID_SOCKET = -1;

// Windows Sockets error numbers, which callers compare and show.
constexpr int WSAEINTR = 10004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

// The calling thread's last socket error.
int WSAGetLastError();
void WSASetLastError(int error);
// The Windows Sockets number of an errno value.
int WsaErrorFromErrno(int err);

// Socket start-up: writes to a closed peer must fail, not end the process.
BOOL AfxSocketInit();
int WSACleanup();

class CSocket {
 public:
  CSocket() = default;
  virtual ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // An IPv4 stream socket bound to the port (0: any) and address (null: any).
  BOOL Create(UINT port = 0, const char* address = nullptr);
  // Wraps a connected descriptor (the socket takes ownership).
  BOOL Attach(int fd);
  BOOL Connect(const char* host, UINT port);
  BOOL Listen(int backlog = 5);
  BOOL Accept(CSocket& connected);
  void Close();
  BOOL GetSockName(CString& address, UINT& port) const;

  // Blocking transfers: SOCKET_ERROR on failure.
  virtual int Send(const void* buffer, int length, int flags = 0);
  virtual int Receive(void* buffer, int length, int flags = 0);

  // Non-blocking transfers: SOCKET_ERROR with WSAEWOULDBLOCK when nothing can move now.
  int SendNow(const void* buffer, int length, int flags = 0);
  int ReceiveNow(void* buffer, int length, int flags = 0);
  // Waits for readiness: 1 ready, 0 time-out, -1 error.
  int WaitWritable(int timeoutMs);
  int WaitReadable(int timeoutMs);

  // True while a blocking call of this socket runs on another thread.
  BOOL IsBlocking() const { return m_blocking; }

  virtual void OnClose(int /*errorCode*/) {}

  int m_hSocket = INVALID_SOCKET;

 protected:
  volatile bool m_blocking = false;
};
