// How many times slower this build runs than a plain one. Limits that catch a stuck call
// (not ones that time a call) scale by it, so that ThreadSanitizer's slower runs on a busy
// machine do not read as hangs.
#pragma once

#include "support/Sanitizers.h"

namespace testsupport {

inline constexpr int kSlowdown = kUnderThreadSanitizer ? 5 : 1;

}  // namespace testsupport
