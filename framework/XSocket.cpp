// Time-limited socket transfers. Waits are poll calls bounded by the next whole-second
// boundary at which the time-out could pass, so time-outs keep their one-second grain.
#include "framework/XSocket.h"

#include <ctime>

namespace {

// Whole seconds of the monotonic clock: a wall clock set back must not stretch a time-out.
std::time_t Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// Milliseconds until the clock (whole seconds) shows more than timeoutSec seconds
// since start; at least 1.
int MsUntilExpiry(std::time_t start, int timeoutSec) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The time-out passes at the start of second start + timeoutSec + 1. For example, with start 100
  // and timeoutSec 5 the end is second 106. At 103.250 s this gives (106 - 103) * 1000 - 250 =
  // 2750 ms. At 105.900 s it gives 100 ms.
  long long expirySecond = static_cast<long long>(start) + timeoutSec + 1;
  long long ms = (expirySecond - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
  // The wait is clamped to 1..1000 ms. The 1 keeps a late call from making a zero-length poll and
  // spinning. The 1000 makes the caller recheck Expired at least once a second.
  return ms < 1 ? 1 : static_cast<int>(ms > 1000 ? 1000 : ms);
}

// The comparison is strict. With start 100 and timeoutSec 5 this is first true at second 106. With
// timeoutSec 0 it is true from the next second boundary.
bool Expired(std::time_t start, int timeoutSec) {
  return static_cast<long long>(Now()) - static_cast<long long>(start) > timeoutSec;
}

}  // namespace

CXSocket::~CXSocket() = default;

int CXSocket::Send(const void* buffer, int length, int flags, int timeoutSec) {
  // A 0 here cannot be told from a zero-length send except by WSAEINPROGRESS.
  if (IsBlocking()) {
    WSASetLastError(WSAEINPROGRESS);
    return 0;
  }
  const char* p = static_cast<const char*>(buffer);
  int sent = 0;
  while (sent < length) {
    int n = SendChunk(p + sent, length - sent, flags, timeoutSec);
    // Send turns both the time-out (-2) and other errors into -1. The time-out applies to each
    // chunk, so a whole Send can last several times timeoutSec.
    if (n == -1 || n == -2) return -1;
    if (n < 0) return -1;
    sent += n;
  }
  return sent;
}

int CXSocket::SendChunk(const void* buffer, int length, int flags, int timeoutSec) {
  // The first try does not wait. Only a would-block result leads to polling.
  int n = SendNow(buffer, length, flags);
  while (n == SOCKET_ERROR) {
    // The start is taken again after each would-block, so each wait gets its own timeoutSec.
    std::time_t start = Now();
    // Any other error returns -1 and leaves its code for WSAGetLastError.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    // Each wait for write readiness is bounded on its own.
    int ready;
    // A 0 from the wait means not writable yet. The loop polls again until the time-out passes.
    while ((ready = WaitWritable(MsUntilExpiry(start, timeoutSec))) == 0) {
      if (Expired(start, timeoutSec)) return -2;
    }
    if (ready < 0) return -1;
    // Even when the socket became writable, a time-out already passed wins and nothing more is
    // sent.
    if (Expired(start, timeoutSec)) return -2;
    // This may take fewer bytes than length; Send loops over the rest.
    n = SendNow(buffer, length, flags);
  }
  return n;
}

int CXSocket::Receive(void* buffer, int length, int flags, int timeoutSec) {
  if (IsBlocking()) {
    WSASetLastError(WSAEINPROGRESS);
    return 0;
  }
  // Receive takes one start for the whole call, unlike SendChunk's per-wait start.
  std::time_t start = Now();
  int n = ReceiveNow(buffer, length, flags);
  while (n == SOCKET_ERROR) {
    // The time-out is checked before the error code, so a late failure reports WSAETIMEDOUT
    // whatever the socket said.
    if (Expired(start, timeoutSec)) {
      WSASetLastError(WSAETIMEDOUT);
      return -1;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    // Both a ready result and a wait that ran out retry the receive. A still-empty socket then
    // fails with would-block and the loop goes on.
    if (WaitReadable(MsUntilExpiry(start, timeoutSec)) < 0) return -1;
    n = ReceiveNow(buffer, length, flags);
  }
  return n;
}

CString CXSocket::GetErrorMessage(int errorCode) {
  switch (errorCode) {
    case 10014: return "Incorrect argument";
    case 10024: return "No more file descriptors available";
    case 10035: return "Socket marked as non-blocking and operation cannot be completed immediately";
    case 10036: return "Blocking call in progress";
    case 10039: return "A destination address is required";
    case 10041: return "Wrong port type for this type of socket";
    case 10043: return "Port not supported";
    case 10044: return "Socket type not supported fot this address family";
    case 10047: return "Address family not supported";
    case 10048: return "Address already in use";
    case 10049: return "Address not available from this machine";
    case 10050: return "Network is down";
    case 10051: return "The network cannot be reached from this machine at this time";
    case 10054: return "Connection has been reset";
    case 10055: return "No more buffers available";
    case 10056: return "Socket already connected";
    case 10058: return "Socket has been shut down";
    case 10060: return "Timeout";
    case 10061: return "Connection was refused";
    case 10093: return "WinSock not initialized";
    // Codes without a text get the number itself, for example "Error code : 12345".
    default: {
      CString text;
      text.Format("Error code : %d", errorCode);
      return text;
    }
  }
}

// This reads the calling thread's last socket error, so it must run before another socket call
// replaces it.
CString CXSocket::GetLastErrorMessage() { return GetErrorMessage(WSAGetLastError()); }
