// A stream socket whose sends and receives give up after a time-out in seconds, with
// English texts for Windows Sockets error codes.
#pragma once

#include "platform/cstring.h"
#include "platform/sockets.h"

class CXSocket : public CSocket {
 public:
  CXSocket() = default;
  ~CXSocket() override;

  using CSocket::Receive;
  using CSocket::Send;
  // One receive: the byte count (0 when the peer closed); 0 with WSAEINPROGRESS while
  // a blocking call runs; -1 on error or after more than timeoutSec seconds.
  virtual int Receive(void* buffer, int length, int flags, int timeoutSec);
  // The whole buffer: the byte count (0 for none); 0 with WSAEINPROGRESS; -1 on failure.
  virtual int Send(const void* buffer, int length, int flags, int timeoutSec);
  // One send of what the socket takes: the byte count; -2 when a single wait for
  // write readiness lasted more than timeoutSec seconds; -1 on another error.
  virtual int SendChunk(const void* buffer, int length, int flags, int timeoutSec);

  static CString GetErrorMessage(int errorCode);
  static CString GetLastErrorMessage();
};
