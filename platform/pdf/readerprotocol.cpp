// Whole-message sends and receives over the reader's socket.
#include "platform/pdf/readerprotocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// Without a payload only the header's part is handed to sendmsg, so an empty payload adds no
// zero-length piece.
bool SendAll(int fd, const void* header, size_t headerSize, const void* payload, size_t payloadSize) {
  iovec parts[2] = {{const_cast<void*>(header), headerSize}, {const_cast<void*>(payload), payloadSize}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = payloadSize ? 2 : 1;
  ssize_t n;
  do n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // sendmsg may stop anywhere in the two parts, and plain SendAll sends the rest. With a 16-byte
  // header and a 100-byte payload, sent 20 resumes at payload offset 4 with 96 left, while sent 10
  // sends the header's last 6 and then the whole payload.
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

namespace {

// Until the socket is readable, or the time is spent (a last look without a wait).
bool WaitReadable(int fd, const TimeLeft& timeLeft, bool* timedOut) {
  for (;;) {
    // Rounding up means a remainder under one millisecond still waits instead of busy-polling. The
    // 60000 ms cap makes timeLeft be asked again at least once a minute.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeLeft()).count();
    pollfd p{fd, POLLIN, 0};
    const int woken = ::poll(&p, 1, left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left));
    if (woken > 0) return true;
    if (woken < 0 && errno != EINTR) return false;
    // A time out is reported only after a zero-wait look found nothing; an interrupted or expired
    // nonzero wait loops and asks timeLeft again.
    if (woken == 0 && left <= 0) {
      *timedOut = true;
      return false;
    }
  }
}

}  // namespace

bool Inbox::Receive(int fd, void* bytes, size_t size, const TimeLeft& left, bool* timedOut) {
  *timedOut = false;
  char* out = static_cast<char*>(bytes);
  while (size > 0) {
    if (at_ < end_) {
      const size_t n = std::min(size, end_ - at_);
      std::memcpy(out, buffer_.data() + at_, n);
      at_ += n;
      out += n;
      size -= n;
      continue;
    }
    at_ = end_ = 0;
    if (buffer_.empty()) buffer_.resize(kBytes);
    // A large page's text goes straight to its place.
    const bool direct = size >= buffer_.size();
    char* into = direct ? out : buffer_.data();
    const size_t room = direct ? size : buffer_.size();
    // It polls only after a receive found the socket empty, so bytes already queued are taken even
    // when the time is spent.
    if (drained_ && !WaitReadable(fd, left, timedOut)) return false;
    const ssize_t n = ::recv(fd, into, room, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      drained_ = true;
      continue;
    }
    // Less than there was room for: the socket held no more.
    drained_ = static_cast<size_t>(n) < room;
    if (direct) {
      out += n;
      size -= static_cast<size_t>(n);
    } else {
      end_ = static_cast<size_t>(n);
    }
  }
  return true;
}

void Inbox::Clear() {
  at_ = end_ = 0;
  drained_ = true;
}

}  // namespace pdfreader
