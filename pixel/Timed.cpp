#include "pixel/Timed.h"

#include <cstdint>

namespace kuv {
namespace pixel {

namespace {

constexpr bigtime_t kDefaultPeriod = 40000;
// The longest period: last + period stays far from overflow for any system_time().
constexpr bigtime_t kMaxPeriod = INT64_MAX / 4;

} // namespace

Timed::Timed() : thread(-1), quit(false), period(kDefaultPeriod), last(system_time()) {
    thread = spawn_thread(timed_thread_func, "Timed::Thread", B_DISPLAY_PRIORITY, this);
}

Timed::~Timed() {
    Stop();
}

void Timed::Start() {
    resume_thread(thread);
    quit = false;
}

void Timed::Stop() {
    quit = true;
    // Waiting for our own end would never return.
    if (find_thread(nullptr) == thread) return;
    StopRequested();
    status_t status;
    wait_for_thread(thread, &status);
}

void Timed::SetRate(double rate) {
    if (!(rate > 0)) return;
    const double p = 1000000.0 / rate;
    period = p < static_cast<double>(kMaxPeriod) ? static_cast<bigtime_t>(p) : kMaxPeriod;
}

void Timed::StopRequested() {}

int32 Timed::timed_thread_func(void* data) {
    return static_cast<Timed*>(data)->TimedThreadFunc();
}

int32 Timed::TimedThreadFunc() {
    if (quit) return 0;
    for (;;) {
        while (system_time() < last + period) snooze(last + period - system_time());
        // The actual start of this cycle: an overrun is never caught up.
        last = system_time();
        Cycle();
        if (quit) return 0;
    }
}

} // namespace pixel
} // namespace kuv
