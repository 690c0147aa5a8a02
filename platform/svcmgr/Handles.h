// The client calls' handles, shared by the files that implement those calls; not a
// public header.
#pragma once

#include <string>

#include "platform/svcmgr/ServiceManager.h"

struct ServiceHandleData {
  static constexpr DWORD kMagic = 0x53564348;  // guards against stale or foreign pointers
  DWORD magic = kMagic;
  bool isManager = false;
  DWORD access = 0;
  std::string name;  // as registered
};

namespace platform::svcmgr {

// A live handle of the kind asked for (the manager's, or a service's).
inline bool Valid(SC_HANDLE h, bool manager) {
  return h != nullptr && h->magic == ServiceHandleData::kMagic && h->isManager == manager;
}

}  // namespace platform::svcmgr
