// Stream sockets over POSIX: blocking and non-blocking transfers, poll for waits.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
// Each thread has its own copy, so one thread's failure never overwrites the error another thread
// is about to read.
thread_local int t_wsaError = 0;

// Marks the object busy for the length of a blocking call.
class BlockingScope {
 public:
  // The destructor clears the flag, so an early return or an exception still leaves the socket
  // marked not busy.
  explicit BlockingScope(volatile bool& flag) : flag_(flag) { flag_ = true; }
  ~BlockingScope() { flag_ = false; }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  volatile bool& flag_;
};

// Returns SOCKET_ERROR so callers can return its result directly; the translated code is read back
// with WSAGetLastError.
int FailWith(int err) {
  WSASetLastError(WsaErrorFromErrno(err));
  return SOCKET_ERROR;
}

// Returns 1 when ready, 0 on time-out, or -1 with the thread's socket error set; EINTR restarts
// poll with the full timeoutMs again.
int Wait(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return FailWith(errno), -1;
  if (r == 0) return 0;
  // An error or invalid descriptor without the requested event counts as WSAECONNRESET; when the
  // event is also present, 1 is returned so the caller still reads the data.
  if ((p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events)) {
    WSASetLastError(WSAECONNRESET);
    return -1;
  }
  return 1;
}
}  // namespace

int WSAGetLastError() { return t_wsaError; }
void WSASetLastError(int error) { t_wsaError = error; }

// Several errno values share one code (ECONNRESET and EPIPE both give WSAECONNRESET), and any
// value not listed becomes WSAEINVAL.
int WsaErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return WSAEINTR;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS:
    case EALREADY: return WSAEINPROGRESS;
    case ENOTSOCK:
    case EBADF: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

BOOL AfxSocketInit() {
  ::signal(SIGPIPE, SIG_IGN);
  return TRUE;
}

int WSACleanup() { return 0; }

CSocket::~CSocket() { Close(); }

// Calling Create again on the same object first drops the old descriptor; SO_REUSEADDR lets a
// listener rebind a port whose old connections linger in TIME_WAIT.
BOOL CSocket::Create(UINT port, const char* address) {
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailWith(errno), FALSE;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address && *address && ::inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
    ::close(fd);
    WSASetLastError(WSAEADDRNOTAVAIL);
    return FALSE;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved before close, which could overwrite it.
    int err = errno;
    ::close(fd);
    return FailWith(err), FALSE;
  }
  m_hSocket = fd;
  return TRUE;
}

// Any descriptor held before is closed; a negative fd leaves the socket empty and returns FALSE.
BOOL CSocket::Attach(int fd) {
  Close();
  m_hSocket = fd;
  return fd >= 0;
}

BOOL CSocket::Connect(const char* host, UINT port) {
  // A socket not yet opened is created bound to any address and a kernel-chosen port.
  if (m_hSocket < 0 && !Create()) return FALSE;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first IPv4 address found is tried; every lookup failure reports WSAHOST_NOT_FOUND,
  // whatever getaddrinfo's reason.
  if (::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return FALSE;
  }
  BlockingScope busy(m_blocking);
  int r;
  do {
    r = ::connect(m_hSocket, found->ai_addr, found->ai_addrlen);
  } while (r != 0 && errno == EINTR);
  // errno is taken before freeaddrinfo so the connect error survives.
  int err = errno;
  ::freeaddrinfo(found);
  if (r != 0) return FailWith(err), FALSE;
  return TRUE;
}

BOOL CSocket::Listen(int backlog) {
  if (::listen(m_hSocket, backlog) != 0) return FailWith(errno), FALSE;
  return TRUE;
}

BOOL CSocket::Accept(CSocket& connected) {
  BlockingScope busy(m_blocking);
  int fd;
  do {
    fd = ::accept4(m_hSocket, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailWith(errno), FALSE;
  // Attach closes any socket that connected held before.
  return connected.Attach(fd);
}

void CSocket::Close() {
  if (m_hSocket >= 0) ::close(m_hSocket);
  // Resetting to INVALID_SOCKET makes a second Close, including the destructor's, do nothing.
  m_hSocket = INVALID_SOCKET;
}

// The address comes back as dotted text and the port in host order, for example the port the
// kernel picked after Create(0).
BOOL CSocket::GetSockName(CString& address, UINT& port) const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return FailWith(errno), FALSE;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  address = text;
  port = ntohs(addr.sin_port);
  return TRUE;
}

int CSocket::Send(const void* buffer, int length, int flags) {
  BlockingScope busy(m_blocking);
  ssize_t n;
  do {
    // A negative length sends nothing; the count returned may be less than length, so callers loop
    // for the rest.
    n = ::send(m_hSocket, buffer, static_cast<size_t>(length < 0 ? 0 : length), flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? FailWith(errno) : static_cast<int>(n);
}

int CSocket::Receive(void* buffer, int length, int flags) {
  BlockingScope busy(m_blocking);
  ssize_t n;
  do {
    // A result of 0 means the peer closed its side.
    n = ::recv(m_hSocket, buffer, static_cast<size_t>(length < 0 ? 0 : length), flags);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? FailWith(errno) : static_cast<int>(n);
}

int CSocket::SendNow(const void* buffer, int length, int flags) {
  // The call never waits, so EINTR is not retried; EAGAIN comes back as WSAEWOULDBLOCK.
  ssize_t n =
      ::send(m_hSocket, buffer, static_cast<size_t>(length < 0 ? 0 : length), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  return n < 0 ? FailWith(errno) : static_cast<int>(n);
}

int CSocket::ReceiveNow(void* buffer, int length, int flags) {
  ssize_t n = ::recv(m_hSocket, buffer, static_cast<size_t>(length < 0 ? 0 : length), flags | MSG_DONTWAIT);
  return n < 0 ? FailWith(errno) : static_cast<int>(n);
}

int CSocket::WaitWritable(int timeoutMs) { return Wait(m_hSocket, POLLOUT, timeoutMs); }
int CSocket::WaitReadable(int timeoutMs) { return Wait(m_hSocket, POLLIN, timeoutMs); }
