/*
 * Keeps time on the monotonic clock and turns relative timeouts into the absolute deadlines that
 * Wait() passes to the locker.
 */
#include "platform/support/Condition.h"

#include <ctime>

namespace kuv {
namespace platform {

Condition::Condition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC); // the clock of system_time()
    pthread_cond_init(&fChanged, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition() {
    pthread_cond_destroy(&fChanged);
}

void Condition::Broadcast() {
    pthread_cond_broadcast(&fChanged);
}

bigtime_t Condition::deadlineAfter(bigtime_t timeout) {
    constexpr bigtime_t kLongest = bigtime_t(100) * 365 * 24 * 3600 * 1000000;
    // A negative timeout gives a deadline of now, yet Wait() tests ready() first and can still
    // succeed.
    if (timeout < 0) timeout = 0;
    if (timeout >= kLongest) return B_INFINITE_TIMEOUT;
    return system_time() + timeout;
}

} // namespace platform
} // namespace kuv
