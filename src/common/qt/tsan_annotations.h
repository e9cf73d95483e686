#pragma once

// Qt's mutexes and QThread::wait synchronise inside the uninstrumented Qt library, where the
// thread sanitizer cannot see them; code that relies on them announces the order explicitly.
// GCC says __SANITIZE_THREAD__, clang __has_feature(thread_sanitizer).
#if defined(__SANITIZE_THREAD__)
#define VZ_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VZ_TSAN 1
#endif
#endif

#if defined(VZ_TSAN)
#include <sanitizer/tsan_interface.h>
#define VZ_TSAN_ACQUIRE(addr) __tsan_acquire(addr)
#define VZ_TSAN_RELEASE(addr) __tsan_release(addr)
#else
#define VZ_TSAN_ACQUIRE(addr) ((void)(addr))
#define VZ_TSAN_RELEASE(addr) ((void)(addr))
#endif
