// Whole-message sends and receives over the reader's socket.
#include "platform/pdf/readerprotocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace pdfreader {

bool SendAll(int fd, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const void* header, size_t headerSize, const void* payload, size_t payloadSize) {
  iovec parts[2] = {{const_cast<void*>(header), headerSize}, {const_cast<void*>(payload), payloadSize}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = payloadSize ? 2 : 1;
  ssize_t n;
  do n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  const size_t sent = static_cast<size_t>(n);
  if (sent < headerSize)
    return SendAll(fd, static_cast<const char*>(header) + sent, headerSize - sent) && SendAll(fd, payload, payloadSize);
  return SendAll(fd, static_cast<const char*>(payload) + (sent - headerSize), payloadSize - (sent - headerSize));
}

bool ReceiveAll(int fd, void* bytes, size_t size) {
  char* at = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::recv(fd, at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, void* bytes, size_t size, Clock::time_point deadline, bool* timedOut) {
  *timedOut = false;
  char* at = static_cast<char*>(bytes);
  while (size > 0) {
    // What has arrived already is taken without a wait.
    const ssize_t ready = ::recv(fd, at, size, MSG_DONTWAIT);
    if (ready > 0) {
      at += ready;
      size -= static_cast<size_t>(ready);
      continue;
    }
    if (ready == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      *timedOut = true;
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int woken = ::poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
    if (woken < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace pdfreader
