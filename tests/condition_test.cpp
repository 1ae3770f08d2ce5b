// kuv::platform::Condition: waiting on a condition of a BLocker gives up every level the waiter
// holds, takes them all back, wakes on Broadcast and gives up at its time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/OS.h"
#include "platform/support/Autolock.h"
#include "platform/support/Condition.h"
#include "platform/support/Locker.h"
#include "support/Eventually.h"

namespace {

using kuvtest::eventually;
using kuvtest::mustReturn;

TEST(Condition, AWaiterLetsGoOfEveryLevelAndTakesThemBack) {
    for (int levels : {0, 1, 3}) {
        BLocker lock("levels");
        kuv::platform::Condition changed;
        bool ready = false;
        std::atomic<bool> waiting{false};
        int32 heldAfter = -1;
        bool result = false;
        std::thread waiter([&] {
            for (int i = 0; i < levels; ++i) lock.Lock();
            waiting = true;
            result = changed.Wait(lock, [&] { return ready; });
            heldAfter = lock.IsLocked() ? lock.CountLocks() : 0;
            for (int i = 0; i < levels; ++i) lock.Unlock();
        });
        ASSERT_TRUE(eventually([&] { return waiting.load(); }));
        snooze(5000);
        // The waiter holds nothing now, or this would never get the lock.
        mustReturn("locking while the other thread waits", [&] {
            BAutolock hold(lock);
            ready = true;
            changed.Broadcast();
        });
        waiter.join();
        EXPECT_TRUE(result) << levels;
        EXPECT_EQ(heldAfter, levels) << "the levels held on entry";
        EXPECT_EQ(lock.LockingThread(), -1) << levels;
    }
}

TEST(Condition, TimeOutsAndConditionsAlreadyTrue) {
    BLocker lock;
    kuv::platform::Condition changed;
    EXPECT_TRUE(changed.Wait(
        lock, [] { return true; }, 0))
        << "true at once, no wait";
    const bigtime_t start = system_time();
    EXPECT_FALSE(changed.Wait(
        lock, [] { return false; }, 20000));
    EXPECT_GE(system_time() - start, 20000);
    EXPECT_FALSE(changed.Wait(
        lock, [] { return false; }, -5))
        << "a past time-out: one look";
    EXPECT_FALSE(lock.IsLocked());
}

// Producers and consumers on one locker, a few thousand hand-overs: nothing is lost or seen
// twice (and, under the thread sanitizer, no race).
TEST(Condition, HandOversBetweenThreads) {
    BLocker lock("queue");
    kuv::platform::Condition changed;
    std::vector<int> queue;
    constexpr int kEach = 2000, kProducers = 3;
    std::atomic<long> sum{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                BAutolock hold(lock);
                changed.Wait(lock, [&] { return !queue.empty() || taken >= kEach * kProducers; });
                if (queue.empty()) return;
                sum += queue.back();
                queue.pop_back();
                if (++taken == kEach * kProducers) changed.Broadcast();
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&] {
            for (int i = 1; i <= kEach; ++i) {
                BAutolock hold(lock);
                lock.Lock(); // a second level: waiters see it released as well
                queue.push_back(i);
                changed.Broadcast();
                lock.Unlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(taken.load(), kEach * kProducers);
    EXPECT_EQ(sum.load(), long(kProducers) * kEach * (kEach + 1) / 2);
}

} // namespace
