// Per-thread COM initialisation counter.
#include "platform/com.h"

namespace {
thread_local int t_comCount = 0;
}

// The first call on a thread returns S_OK and each later one S_FALSE; both arguments are ignored,
// so either entry point counts alike.
HRESULT CoInitializeEx(void*, DWORD) { return t_comCount++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize() {
  // An uninitialise with nothing to undo leaves the count at zero instead of going negative.
  if (t_comCount > 0) --t_comCount;
}

namespace platform {
int ComInitCount() { return t_comCount; }
}  // namespace platform
