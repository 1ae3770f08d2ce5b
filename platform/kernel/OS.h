// Kernel services: threads that start suspended, sleeping and the monotonic clock.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"

// A thread's id (positive), and the function a thread runs: its result is the thread's exit value.
typedef int32 thread_id;
typedef int32 (*thread_func)(void* data);

enum {
    B_LOW_PRIORITY = 5,
    B_NORMAL_PRIORITY = 10,
    B_DISPLAY_PRIORITY = 15,
    B_URGENT_DISPLAY_PRIORITY = 20,
    B_REAL_TIME_DISPLAY_PRIORITY = 100,
    B_URGENT_PRIORITY = 110,
    B_REAL_TIME_PRIORITY = 120,
};

// Creates a thread that runs func(data) once resume_thread() lets it go. Returns its id (> 0)
// or B_NO_MORE_THREADS / B_BAD_VALUE. The priority is accepted and not used.
KUV_EXPORT thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);

// Lets a spawned thread start. B_BAD_THREAD_STATE if it already runs, B_BAD_THREAD_ID if unknown.
KUV_EXPORT status_t resume_thread(thread_id thread);

// Waits until the thread has returned and stores its result in *exitValue (may be null).
// A thread that was never resumed is resumed first, so every spawned thread can be joined.
// B_BAD_THREAD_ID for an unknown or finished-and-collected thread, or for the caller itself.
KUV_EXPORT status_t wait_for_thread(thread_id thread, status_t* exitValue);

// The id of the calling thread when name is null; other names are not looked up (B_NAME_NOT_FOUND).
KUV_EXPORT thread_id find_thread(const char* name);

// Sleeps for the given number of microseconds (nothing for 0 or less).
KUV_EXPORT status_t snooze(bigtime_t microseconds);

// Microseconds on a monotonic clock (not the time of day).
KUV_EXPORT bigtime_t system_time();
