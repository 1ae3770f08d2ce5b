// A condition that threads wait on while they hold a BLocker, as a condition variable is used
// with a mutex.
#pragma once

#include <chrono>
#include <condition_variable>

#include "../kernel/OS.h"
#include "Autolock.h"
#include "Export.h"
#include "Locker.h"

class KUV_EXPORT BCondition {
public:
    BCondition() = default;
    BCondition(const BCondition&) = delete;
    BCondition& operator=(const BCondition&) = delete;

    // Waits until ready() is true and returns true; false when timeout microseconds pass first
    // (B_INFINITE_TIMEOUT: no limit). ready() is called with locker held. While it waits, the
    // caller holds none of locker's levels, so other threads can take it and make ready() true;
    // it returns holding exactly the levels it held on entry (it may hold none).
    template <typename Ready>
    bool Wait(BLocker& locker, Ready ready, bigtime_t timeout = B_INFINITE_TIMEOUT) {
        BAutolock hold(locker);
        // A time-out beyond a century is as good as none, and keeps the clock arithmetic whole.
        constexpr bigtime_t kLongest = bigtime_t(100) * 365 * 24 * 3600 * 1000000;
        if (timeout < 0) timeout = 0;
        const bool limited = timeout < kLongest;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(limited ? timeout : 0);
        while (!ready())
            if (!locker.waitReleased(fChanged, limited ? &deadline : nullptr)) return ready();
        return true;
    }

    // Wakes every waiter to look at its condition again. Call it holding the waiters' locker,
    // after changing what they wait for under it: a change made without the locker may come
    // between a waiter's look and its wait, and go unseen.
    void Broadcast() { fChanged.notify_all(); }

private:
    std::condition_variable fChanged;
};
