// Timed: owns one thread that calls Cycle() once per period, measured from the start of one
// cycle to the start of the next. A cycle that overruns is followed at once by the next one;
// lateness is never made good by shorter periods or extra cycles.
//
// Threads: the constructor, Start, Stop, SetRate and the destructor run on the caller's thread;
// the loop and every Cycle() run on the timer thread. quit and period are written by the caller
// and read by the timer thread at each pass of its loop; last is written and read only by the
// timer thread. All three are atomics, so no lock is needed.
#pragma once

#include <atomic>

#include "../platform/kernel/OS.h"
#include "../platform/support/Export.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT Timed {
public:
    thread_id thread;              // the periodic thread, created suspended by the constructor
    std::atomic<bool> quit;        // ends the loop; cleared by the constructor and Start()
    std::atomic<bigtime_t> period; // microseconds from cycle start to cycle start (40000)
    std::atomic<bigtime_t> last;   // system_time() at the start of the last cycle

    // Creates the timer thread, suspended; the first cycle comes one period after construction
    // or at once when Start() comes later than that.
    Timed();
    // Stops the thread. A derived class whose Cycle() uses its own members must call Stop() in
    // its own destructor: by the time this one runs, those members are gone.
    virtual ~Timed();

    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

    // The work of one period, on the timer thread.
    virtual void Cycle() = 0;

    // Lets the thread run and clears quit. A second Start(), or one after Stop(), runs nothing
    // new.
    void Start();
    // Sets quit and waits until the thread has ended (up to one period plus one cycle); returns
    // at once when it has ended already. On the timer thread itself (from Cycle()) it only sets
    // quit. Must not be called while holding a lock that Cycle() needs.
    void Stop();
    // period = 1000000 / rate microseconds, truncated (25 gives 40000, 60 gives 16666). A rate
    // of 0, below 0 or NaN leaves the period unchanged; a rate so small that the period would
    // not fit gives the longest period there is.
    void SetRate(double rate);

    // Thread entry: runs TimedThreadFunc() of the Timed that data points to.
    static int32 timed_thread_func(void* data);
    // The loop of the timer thread; returns 0.
    int32 TimedThreadFunc();

protected:
    // Called by Stop() on the caller's thread after quit is set and before it waits for the
    // thread: a derived class releases here whatever its Cycle() may be blocked on (for
    // example DirectPixelContext::AbandonWait()), so that the thread can end. Not called when
    // Stop() runs on the timer thread, nor for a derived object from ~Timed().
    virtual void StopRequested();
};

} // namespace pixel
} // namespace kuv
