// How many times slower this build runs than a plain one. Limits that catch a stuck call
// (not ones that time a call) scale by it, so that ThreadSanitizer's slower runs on a busy
// machine do not read as hangs.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif
#else
inline constexpr int kSlowdown = 1;
#endif

}  // namespace testsupport
