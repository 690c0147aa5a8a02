// One lock around every call the service makes into the full-text engine.
//
// The engine keeps a process-wide table of open catalogue directories whose own locks can be
// left held when one thread closes a directory while another opens it; every later call then
// hangs. The service's threads (indexing thread, flush threads) therefore enter the engine one
// at a time. The process runs on one processor anyway, so this costs no throughput; reading a
// PDF's text and waiting stay outside the lock.
#pragma once

#include <mutex>

std::recursive_mutex& EngineMutex();

// Runs one engine call (or a short run of them) under the engine lock and returns its result.
template <typename F>
auto EngineCall(F&& call) -> decltype(call()) {
  std::lock_guard<std::recursive_mutex> lock(EngineMutex());
  return call();
}
