// Lock rules the compiler checks: clang's thread-safety attributes under short names.
// Clang with -Wthread-safety proves that guarded data is touched only under its lock
// and that functions needing a lock are called with it held; other compilers see
// nothing. std::mutex carries no attributes in libstdc++, so guarded data uses the
// annotated mutexes of platform/mutex.h.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A class that is a lock ("mutex"), or an object that holds one while it lives.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)

// Data reached only under the lock; pointed-to data reached only under the lock.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) THREAD_ANNOTATION(pt_guarded_by(lock))

// Callers must hold the lock (exclusively or shared).
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// The function takes or lets go of the lock; TRY_ACQUIRE takes it when it returns `result`.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// Callers must not hold the lock (the function takes it itself, and it is not recursive).
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function checks at run time that the lock is held; the analysis takes it as held after.
#define ASSERT_CAPABILITY(lock) THREAD_ANNOTATION(assert_capability(lock))

// The function returns a reference to the lock, so that callers can name it.
#define RETURN_CAPABILITY(lock) THREAD_ANNOTATION(lock_returned(lock))

// For the few functions whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
