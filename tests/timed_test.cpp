// The periodic timer: period arithmetic, the no-catch-up rule, starting and stopping. Times are
// checked with generous bounds only; lower bounds follow from the loop's own order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "pixel/Timed.h"
#include "platform/kernel/OS.h"
#include "support/Eventually.h"

namespace {

using kuv::pixel::Timed;
using kuvtest::eventually;
using kuvtest::mustReturn;

constexpr bigtime_t kMs = 1000;

// Records the start of every cycle (the timer's own `last`) and can make cycles slow.
class Recorder : public Timed {
public:
    ~Recorder() override { Stop(); }

    void Cycle() override {
        const int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            starts.push_back(last.load());
        }
        const int n = ++cycles;
        const bigtime_t d = cycleTime.load();
        if (d > 0) snooze(d);
        if (n == stopInCycle.load()) {
            Stop();
            stopReturned = true;
        }
        --inside;
    }

    std::vector<bigtime_t> startTimes() {
        std::lock_guard<std::mutex> guard(lock);
        return starts;
    }

    std::atomic<int> cycles{0};
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bigtime_t> cycleTime{0};
    std::atomic<int> stopInCycle{0};
    std::atomic<bool> stopReturned{false};

private:
    std::mutex lock;
    std::vector<bigtime_t> starts;
};

std::vector<bigtime_t> gaps(const std::vector<bigtime_t>& starts) {
    std::vector<bigtime_t> g;
    for (size_t i = 1; i < starts.size(); ++i) g.push_back(starts[i] - starts[i - 1]);
    return g;
}

TEST(TimedRate, PeriodFromRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double rate;
        bigtime_t expected; // -1: the period set before stays
    } cases[] = {
        {"25 per second", 25, 40000},
        {"60 truncates", 60, 16666},
        {"7 truncates", 7, 142857},
        {"fractional rate", 0.5, 2000000},
        {"unbounded rate", inf, 0},
        {"zero", 0, -1},
        {"negative", -25, -1},
        {"negative zero", -0.0, -1},
        {"NaN", nan, -1},
        {"negative infinity", -inf, -1},
    };
    for (const Case& c : cases) {
        Recorder t;
        EXPECT_EQ(t.period.load(), 40000) << "default";
        t.SetRate(100);
        t.SetRate(c.rate);
        EXPECT_EQ(t.period.load(), c.expected < 0 ? 10000 : c.expected) << c.name;
    }
}

TEST(TimedRate, TinyRateGivesALongPeriodWithoutOverflow) {
    Recorder t;
    t.SetRate(1e-300);
    EXPECT_GT(t.period.load(), bigtime_t(1) << 60);
    // The loop must still be able to form last + period.
    EXPECT_GT(t.last.load() + t.period.load(), t.last.load());
}

TEST(TimedCycles, CyclesStartOnePeriodApart) {
    Recorder t;
    t.SetRate(50); // 20 ms
    const bigtime_t constructed = t.last.load();
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.cycles >= 6; }));
    t.Stop();
    const std::vector<bigtime_t> starts = t.startTimes();
    ASSERT_GE(starts.size(), 6u);
    EXPECT_GE(starts[0] - constructed, 20 * kMs) << "the first cycle waits one period";
    const std::vector<bigtime_t> g = gaps(starts);
    for (bigtime_t gap : g) EXPECT_GE(gap, 20 * kMs);
    // Generous: a loaded machine may be late, but not by a whole extra period on average.
    const bigtime_t mean = (starts.back() - starts.front()) / bigtime_t(g.size());
    EXPECT_LT(mean, 60 * kMs);
    EXPECT_EQ(t.maxInside.load(), 1);
}

TEST(TimedCycles, OverrunIsNeverCaughtUp) {
    Recorder t;
    t.SetRate(25); // 40 ms
    t.cycleTime = 100 * kMs;
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.cycles >= 3; }));
    t.cycleTime = 0; // from the cycle after the running one, cycles are quick again
    const int slow = t.cycles + 1;
    ASSERT_TRUE(eventually([&] { return t.cycles >= slow + 5; }));
    t.Stop();
    const std::vector<bigtime_t> g = gaps(t.startTimes());
    ASSERT_GE(g.size(), size_t(slow + 4));
    // A slow cycle is followed by the next one as soon as it ends, about 100 ms apart.
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(g[i], 100 * kMs) << "gap " << i;
        EXPECT_LT(g[i], 400 * kMs) << "gap " << i;
    }
    // After the overrun there is no burst: every later gap is still a whole period.
    for (size_t i = slow; i < g.size(); ++i) EXPECT_GE(g[i], 40 * kMs) << "gap " << i;
}

TEST(TimedCycles, LateStartRunsTheFirstCycleAtOnce) {
    Recorder t;
    t.SetRate(5); // 200 ms
    snooze(300 * kMs);
    const bigtime_t started = system_time();
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.cycles >= 1; }));
    EXPECT_LT(t.startTimes()[0] - started, 150 * kMs)
        << "the period counts from construction, not from Start()";
}

TEST(TimedCycles, NewRateAppliesWhileRunning) {
    Recorder t;
    t.SetRate(100); // 10 ms
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.cycles >= 2; }));
    t.SetRate(10); // 100 ms
    const int before = t.cycles;
    ASSERT_TRUE(eventually([&] { return t.cycles >= before + 3; }));
    t.Stop();
    const std::vector<bigtime_t> g = gaps(t.startTimes());
    // The cycle waiting when the rate changed may still use either period; the ones after it
    // use the new one.
    for (size_t i = before + 1; i < g.size(); ++i) EXPECT_GE(g[i], 100 * kMs) << "gap " << i;
}

TEST(TimedStartStop, StopWithoutStartRunsNoCycle) {
    Recorder t;
    t.SetRate(1000);
    mustReturn("Stop() without Start()", [&] { t.Stop(); });
    snooze(20 * kMs);
    EXPECT_EQ(t.cycles.load(), 0);
    EXPECT_TRUE(t.quit.load());
}

TEST(TimedStartStop, DestroyingANeverStartedTimerReturns) {
    auto t = std::make_unique<Recorder>();
    t->SetRate(1000);
    // The destructor waits for a thread that was never resumed.
    mustReturn("destroying a never started timer", [&] { t.reset(); });
}

TEST(TimedStartStop, StartTwiceRunsOneThread) {
    Recorder t;
    t.SetRate(100); // 10 ms
    t.cycleTime = 3 * kMs;
    t.Start();
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.cycles >= 8; }));
    t.Stop();
    EXPECT_EQ(t.maxInside.load(), 1) << "two threads ran cycles at once";
    for (bigtime_t gap : gaps(t.startTimes())) EXPECT_GE(gap, 10 * kMs);
}

TEST(TimedStartStop, StopTwiceReturnsBothTimesAndNothingRunsAfter) {
    Recorder t;
    t.SetRate(200); // 5 ms
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.cycles >= 2; }));
    const bigtime_t before = system_time();
    mustReturn("Stop() twice", [&] {
        t.Stop();
        t.Stop();
    });
    // At most one period plus one cycle; generous.
    EXPECT_LT(system_time() - before, 1000 * kMs);
    const int ended = t.cycles;
    t.Start(); // the thread has ended: nothing starts again
    snooze(30 * kMs);
    EXPECT_EQ(t.cycles.load(), ended);
}

TEST(TimedStartStop, StopFromTheCycleItselfDoesNotWait) {
    Recorder t;
    t.SetRate(200);
    t.stopInCycle = 3;
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.stopReturned.load(); }));
    snooze(30 * kMs);
    EXPECT_EQ(t.cycles.load(), 3) << "the loop ends after the cycle that stopped it";
    t.Stop(); // from the caller's thread: the thread has ended already
}

// A cycle blocked on something that only StopRequested() releases.
class Blocked : public Timed {
public:
    ~Blocked() override { Stop(); }
    void Cycle() override {
        entered = true;
        while (!released) snooze(100);
        ++cycles;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<int> cycles{0};
    std::atomic<bool> quitSeenByHook{false};

protected:
    void StopRequested() override {
        quitSeenByHook = quit.load();
        released = true;
    }
};

TEST(TimedStartStop, StopRequestedReleasesABlockedCycle) {
    Blocked t;
    t.SetRate(1000);
    t.Start();
    ASSERT_TRUE(eventually([&] { return t.entered.load(); }));
    mustReturn("Stop() of a blocked cycle", [&] { t.Stop(); });
    EXPECT_TRUE(t.quitSeenByHook.load()) << "quit is set before the hook runs";
    EXPECT_EQ(t.cycles.load(), 1);
}

} // namespace
