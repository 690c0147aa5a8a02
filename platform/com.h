// COM initialisation: a per-thread counter with no effect. The calls stay where the
// system makes them because they document which threads parse XML.
#pragma once

#include "platform/types.h"

using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr DWORD COINIT_MULTITHREADED = 0;
constexpr DWORD COINIT_APARTMENTTHREADED = 2;

HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

namespace platform {
// How many times the calling thread has initialised COM without uninitialising it.
int ComInitCount();
}  // namespace platform
