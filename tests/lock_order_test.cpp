// The lock ladder's ranks, checked as BLockers are taken (Debug builds): an out-of-order
// acquisition fails at once, naming both locks; the orders the ladder allows pass.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/OS.h"
#include "platform/support/Autolock.h"
#include "platform/support/Condition.h"
#include "platform/support/LockOrder.h"
#include "platform/support/Locker.h"

using namespace kuv::platform;

namespace {

struct Ranked : BLocker {
    Ranked(const char* name, LockRank rank) : BLocker(name) { SetLockRank(*this, rank); }
};

class LockOrder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LockOrderChecked()) GTEST_SKIP() << "this build does not check the lock order";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

} // namespace

TEST(LockRank, UnsetIsUnrankedAndSetSticks) {
    BLocker plain;
    EXPECT_EQ(GetLockRank(plain), kLockUnranked);
    Ranked scene("scene", kLockDisplayScene);
    EXPECT_EQ(GetLockRank(scene), kLockDisplayScene);
}

// Each row: the rank held, the rank taken next, and whether that is out of order.
TEST_F(LockOrder, TakingAnEarlierRungWhileHoldingALaterOneFails) {
    struct Row {
        const char* name;
        LockRank held, taken;
        bool fails;
    } rows[] = {
        {"window then scene", kLockWindow, kLockDisplayScene, false},
        {"scene then components", kLockDisplayScene, kLockDisplayComponent, false},
        {"component then component", kLockDisplayComponent, kLockDisplayComponent, false},
        {"surface then frame buffer", kLockDirectSurface, kLockFrameBuffer, false},
        {"frame buffer then leaf", kLockFrameBuffer, kLockLeaf, false},
        {"component then window", kLockDisplayComponent, kLockWindow, true},
        {"scene then window", kLockDisplayScene, kLockWindow, true},
        {"frame buffer then surface", kLockFrameBuffer, kLockDirectSurface, true},
        {"window then application", kLockWindow, kLockApplication, true},
        {"unranked taken under anything", kLockFrameBuffer, kLockUnranked, false},
        {"anything under an unranked lock", kLockUnranked, kLockApplication, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Ranked first("first", r.held), second("second", r.taken);
        auto both = [&] {
            BAutolock a(first);
            BAutolock b(second);
        };
        if (r.fails)
            EXPECT_DEATH(both(), "lock order: taking \"second\".*while holding \"first\"");
        else
            both();
    }
}

TEST_F(LockOrder, TimedLocksAreCheckedToo) {
    Ranked buffer("frame buffer", kLockFrameBuffer), window("window", kLockWindow);
    EXPECT_DEATH(
        {
            buffer.Lock();
            window.LockWithTimeout(1000);
        },
        "lock order: taking \"window\"");
}

// Taking a lock again that is already held is no new acquisition; giving locks back in any
// order leaves the record straight; a condition wait gives the lock up and takes it back.
TEST_F(LockOrder, RelockingReleasingAndWaitingKeepTheRecord) {
    Ranked window("window", kLockWindow), scene("scene", kLockDisplayScene),
        surface("surface", kLockDirectSurface);
    window.Lock();
    surface.Lock();
    window.Lock(); // already held: fine although a later rung is held
    window.Unlock();
    window.Unlock(); // window given back before surface
    surface.Unlock();
    scene.Lock(); // nothing held any more: fine
    scene.Unlock();

    Condition changed;
    bool ready = false;
    std::thread other([&] {
        BAutolock hold(surface);
        ready = true;
        changed.Broadcast();
    });
    {
        BAutolock w(window);
        BAutolock s(surface);
        EXPECT_TRUE(changed.Wait(surface, [&] { return ready; }));
    }
    other.join();
    // Both are released: the record holds nothing that would refuse the earliest rung.
    Ranked app("application", kLockApplication);
    BAutolock a(app);
    EXPECT_TRUE(a.IsLocked());
}
