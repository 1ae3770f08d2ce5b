// Clang's thread-safety annotations: which lock guards a field, which locks a function needs,
// takes or gives back. Clang checks them with -Wthread-safety; other compilers see nothing.
// The locks themselves and their order: platform/support/LockOrder.h.
#pragma once

// One annotation as clang spells it; nothing for other compilers.
#if defined(__clang__)
#define KUV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KUV_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define KUV_CAPABILITY(name) KUV_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime (BAutolock).
#define KUV_SCOPED_CAPABILITY KUV_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only while holding the lock.
#define KUV_GUARDED_BY(lock) KUV_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose pointee is used only while holding the lock.
#define KUV_PT_GUARDED_BY(lock) KUV_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function called holding the locks, which it leaves held.
#define KUV_REQUIRES(...) KUV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks (this object when none is named) and returns holding them.
#define KUV_ACQUIRE(...) KUV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives the locks back.
#define KUV_RELEASE(...) KUV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that holds the locks afterwards only when it returns the first argument.
#define KUV_TRY_ACQUIRE(...) KUV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that must not be called holding the locks.
#define KUV_EXCLUDES(...) KUV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns the lock it names.
#define KUV_RETURN_CAPABILITY(lock) KUV_THREAD_ANNOTATION(lock_returned(lock))
// A function whose locking the analysis cannot follow (hand-over between threads, a lock taken
// and given back in different calls); say why where it is used.
#define KUV_NO_THREAD_SAFETY_ANALYSIS KUV_THREAD_ANNOTATION(no_thread_safety_analysis)
