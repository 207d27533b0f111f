// Included first in every file of a ThreadSanitizer build (see
// CMakeLists.txt). libstdc++ 12 makes the timed locks of its mutexes
// (try_lock_for, try_lock_until) call pthread_mutex_clocklock, which the
// sanitizer's runtime of GCC 12 does not intercept: it never sees those
// locks taken and reports their unlocks as errors. Without this switch the
// library uses pthread_mutex_timedlock, which the runtime knows.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
