// The engine lock of the service's threads.
#include "service/liveroad/EngineLock.h"

std::recursive_mutex& EngineMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
