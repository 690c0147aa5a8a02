// The end-to-end suites' wait: polls every 100 ms.
#include "ServiceEndToEnd.h"

#include <chrono>

#include "support/Wait.h"

namespace servicetest {

bool WaitFor(const std::function<bool()>& condition, int limitSeconds) {
  return testsupport::WaitFor(condition, std::chrono::seconds(limitSeconds), std::chrono::milliseconds(100));
}

}  // namespace servicetest
