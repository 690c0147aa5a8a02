// Small helpers the manager's client calls and its dispatcher share; not a public header.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/lasterror.h"
#include "platform/types.h"

namespace platform::svcmgr {

// Sets the thread's last error; returns FALSE for the caller to pass on.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Deadlines of the control protocol are on this clock, which both ends share.
inline long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The address of a control socket; false when the path does not fit.
inline bool UnixAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// An argv or envp over the strings, null-terminated; valid while the strings are.
inline std::vector<char*> CArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace platform::svcmgr
