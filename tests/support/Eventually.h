// Waiting in threaded tests: generous time-outs, and calls that must not hang.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/kernel/OS.h"

namespace kuvtest {

// Polls until done() holds; false when timeout microseconds pass first.
inline bool eventually(const std::function<bool()>& done, bigtime_t timeout = 5000000) {
    const bigtime_t end = system_time() + timeout;
    while (!done()) {
        if (system_time() > end) return false;
        snooze(1000);
    }
    return true;
}

// Runs f on a thread of its own and waits for it to return. A call that hangs cannot be
// joined, so it ends the test program with a message instead of blocking the whole run.
inline void mustReturn(const char* what, const std::function<void()>& f,
                       bigtime_t timeout = 10000000) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    if (!eventually([&] { return done.load(); }, timeout)) {
        std::fprintf(stderr, "%s did not return\n", what);
        std::fflush(stderr);
        std::abort();
    }
    t.join();
}

} // namespace kuvtest
