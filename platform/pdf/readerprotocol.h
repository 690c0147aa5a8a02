// What the PDF library and its reader process say to each other over their socket: a
// fixed header, then the payload. Both ends run on the same machine from the same build,
// so the numbers go in the machine's own byte order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pdfreader {

// The reader program's file name, installed beside the PDF library.
constexpr const char* kProgramName = "pdftextkit-reader";
// The descriptor on which the reader finds its socket; every other one but 0-2 (/dev/null) is closed.
constexpr int kSocketFd = 3;
// Text the reader sends along with a document's opening, in characters: it stops after the
// page that reaches this, so a reader that sends more is not to be believed.
constexpr size_t kPrefetchChars = 16 * 1024;

enum Op : uint32_t {
  // Opening replies: value the page count; when it is PDFLIB_OK, replies for the first pages
  // follow (value the page number, payload its text), then one with value 0.
  kOpenFile = 1,  // payload: path, NUL, password
  kPageText = 2,  // arg: page number; reply value: the page number, payload: the text as wchar_t,
                  // at most PDFLIB_MAX_PAGE_CHARS
  kClose = 3,     // no reply; sent ahead of the next request
  kLoadData = 4,  // payload: password, NUL, the PDF's bytes; replies as for kOpenFile
};

struct Request {
  uint32_t op;
  int32_t document;  // the caller's handle for the document
  int32_t arg;
  uint32_t length;  // payload bytes
};

struct Reply {
  int32_t status;  // PDFLIB_OK or one of the library's error numbers
  int32_t value;
  uint32_t length;  // payload characters (wchar_t)
};

using Clock = std::chrono::steady_clock;
// How long a wait for the reader may last before its time is looked at again; zero or less
// when its time is spent.
using TimeLeft = std::function<Clock::duration()>;

// Sends all of `size` bytes; false when the other end is gone (no SIGPIPE).
bool SendAll(int fd, const void* bytes, size_t size);
// Sends a header and its payload in one call where they fit, so the other end wakes once.
bool SendAll(int fd, const void* header, size_t headerSize, const void* payload, size_t payloadSize);
// Receives exactly `size` bytes, waiting as long as it takes; false at the end of the stream.
bool ReceiveAll(int fd, void* bytes, size_t size);

// The library's end of the conversation: what the reader sent, taken from the socket in
// pieces as large as have arrived, so that a reply and the page texts that came with it
// cost one wait and one receive, not two receives each.
class Inbox {
 public:
  // Exactly `size` bytes while `left` gives time, those taken in already first; false on end
  // of stream, error or time out (then *timedOut says which). Bytes that have arrived are
  // taken also once the time is spent.
  bool Receive(int fd, void* bytes, size_t size, const TimeLeft& left, bool* timedOut);
  // The same by a deadline on the clock.
  bool Receive(int fd, void* bytes, size_t size, Clock::time_point deadline, bool* timedOut) {
    return Receive(
        fd, bytes, size, [deadline] { return deadline - Clock::now(); }, timedOut);
  }
  // Bytes taken in and not yet received.
  bool Holds() const { return at_ < end_; }
  // Forgets what was taken in (the reader is gone).
  void Clear();
  // The socket holds nothing now (a request was just sent): the next receive waits first.
  void ExpectWait() { drained_ = true; }

 private:
  static constexpr size_t kBytes = 64 * 1024;  // the read-ahead's pages, as a rule
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  bool drained_ = true;
};

}  // namespace pdfreader
