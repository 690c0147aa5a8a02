// Which sanitizer this build runs under, and what a test of processes that race only through
// files says when it leaves the ThreadSanitizer build out.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_UNDER_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define TESTSUPPORT_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_UNDER_ASAN 1
#elif __has_feature(thread_sanitizer)
#define TESTSUPPORT_UNDER_TSAN 1
#endif
#endif

namespace testsupport {

#ifdef TESTSUPPORT_UNDER_ASAN
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

#ifdef TESTSUPPORT_UNDER_TSAN
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// ThreadSanitizer sees the threads of one process; where each process of a test runs one
// thread and the processes meet only in files, it has no race to find, and the test's own
// checks run as well in the other builds.
inline constexpr const char* kOneThreadPerProcess =
    "each process of this test runs one thread: no race for ThreadSanitizer to find here";

}  // namespace testsupport
