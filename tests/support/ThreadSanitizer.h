// Whether this build runs under ThreadSanitizer, and what a test of processes that race only
// through files says when it leaves that build out.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// ThreadSanitizer sees the threads of one process; where each process of a test runs one
// thread and the processes meet only in files, it has no race to find, and the test's own
// checks run as well in the other builds.
inline constexpr const char* kOneThreadPerProcess =
    "each process of this test runs one thread: no race for ThreadSanitizer to find here";

}  // namespace testsupport
