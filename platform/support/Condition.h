// kuv::platform::Condition: a condition that threads wait on while they hold a BLocker, as a
// condition variable is used with a mutex.
#pragma once

#include <pthread.h>

#include "../kernel/OS.h"
#include "Autolock.h"
#include "Export.h"
#include "Locker.h"

namespace kuv {
namespace platform {

class KUV_EXPORT Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Waits until ready() is true and returns true; false when timeout microseconds pass first
    // (B_INFINITE_TIMEOUT: no limit). ready() is called with locker held. While it waits, the
    // caller holds none of locker's levels, so other threads can take it and make ready() true;
    // it returns holding exactly the levels it held on entry (it may hold none).
    template <typename Ready>
    bool Wait(BLocker& locker, Ready ready, bigtime_t timeout = B_INFINITE_TIMEOUT) {
        BAutolock hold(locker);
        const bigtime_t deadline = deadlineAfter(timeout);
        while (!ready())
            if (!locker.waitReleased(fChanged, deadline)) return ready();
        return true;
    }

    // Wakes every waiter to look at its condition again. Call it holding the waiters' locker,
    // after changing what they wait for under it: a change made without the locker may come
    // between a waiter's look and its wait, and go unseen.
    void Broadcast();

private:
    // The system_time() timeout microseconds from now; B_INFINITE_TIMEOUT when that is beyond
    // a century (as good as no limit, and the arithmetic stays whole).
    static bigtime_t deadlineAfter(bigtime_t timeout);

    pthread_cond_t fChanged;
};

} // namespace platform
} // namespace kuv
