// Kernel threads, the recursive lock, rectangles, bitmaps and the system palette.
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <set>

#include "platform/interface/Bitmap.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/Rect.h"
#include "platform/kernel/OS.h"
#include "platform/support/Locker.h"

namespace {

// Counts thread entries. It is atomic because the spawned threads write it, and each test that
// reads it sets it to 0 first.
std::atomic<int> runs{0};

// The value is read through a pointer to the test's local variable, so the test must wait for the
// thread before that variable goes away.
int32 countAndReturn(void* data) {
    runs.fetch_add(1);
    return *static_cast<int32*>(data);
}

TEST(Threads, SpawnedThreadWaitsUntilResumed) {
    runs = 0;
    int32 value = 42;
    thread_id t = spawn_thread(countAndReturn, "waiter", B_NORMAL_PRIORITY, &value);
    ASSERT_GT(t, 0);
    // Gives a thread that had started too early 20 ms to show itself in the counter.
    snooze(20000);
    EXPECT_EQ(runs.load(), 0) << "a spawned thread must not run before resume_thread";
    EXPECT_EQ(resume_thread(t), B_OK);
    // Only the first resume is accepted. The second is refused whether the thread is still running
    // or has already ended, because its id stays known until it is collected.
    EXPECT_EQ(resume_thread(t), B_BAD_THREAD_STATE);
    status_t result = 0;
    EXPECT_EQ(wait_for_thread(t, &result), B_OK);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(wait_for_thread(t, &result), B_BAD_THREAD_ID) << "collected threads are gone";
}

// Waiting has to start the thread itself, or the caller would block for good. The tests below rely
// on this and never call resume_thread.
TEST(Threads, WaitingForANeverResumedThreadRunsIt) {
    runs = 0;
    int32 value = 7;
    thread_id t = spawn_thread(countAndReturn, "never resumed", B_NORMAL_PRIORITY, &value);
    status_t result = 0;
    EXPECT_EQ(wait_for_thread(t, &result), B_OK);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(runs.load(), 1);
}

// The refusal is passed on as the thread's exit value, so the spawning test reads it through the
// status argument of wait_for_thread.
int32 ownId(void* data) {
    *static_cast<thread_id*>(data) = find_thread(nullptr);
    // A thread cannot wait for itself.
    return wait_for_thread(find_thread(nullptr), nullptr);
}

TEST(Threads, IdsAndErrors) {
    thread_id seen = 0;
    thread_id t = spawn_thread(ownId, "self", B_NORMAL_PRIORITY, &seen);
    status_t result = 0;
    ASSERT_EQ(wait_for_thread(t, &result), B_OK);
    // Safe to read without a lock, since the thread has ended by now.
    EXPECT_EQ(seen, t);
    EXPECT_EQ(result, B_BAD_THREAD_ID);
    EXPECT_NE(find_thread(nullptr), t);
    EXPECT_EQ(find_thread(nullptr), find_thread(nullptr));
    EXPECT_EQ(spawn_thread(nullptr, "none", B_NORMAL_PRIORITY, nullptr), B_BAD_VALUE);
    EXPECT_EQ(resume_thread(-5), B_BAD_THREAD_ID);
    EXPECT_EQ(wait_for_thread(123456789, nullptr), B_BAD_THREAD_ID);
}

TEST(Time, MonotonicMicrosecondsAndSnooze) {
    bigtime_t a = system_time();
    snooze(10000);
    bigtime_t b = system_time();
    // The clock counts microseconds, so 10000 is 10 ms. In nanoseconds the difference would be at
    // least 10000000 and break the upper bound of 5 s.
    EXPECT_GE(b - a, 10000);
    EXPECT_LT(b - a, 5000000) << "generous bound: microseconds, not nanoseconds";
    EXPECT_EQ(snooze(-1), B_OK);
}

struct LockProbe {
    BLocker* lock;
    status_t result;
    bool sawLocked;
};

// Runs on a second thread. It gives the lock back only when it got it, so a timeout leaves the
// holder's count alone.
int32 tryLock(void* data) {
    auto* probe = static_cast<LockProbe*>(data);
    probe->sawLocked = probe->lock->IsLocked();
    probe->result = probe->lock->LockWithTimeout(20000);
    if (probe->result == B_OK) probe->lock->Unlock();
    return 0;
}

TEST(Locker, RecursiveAndExclusive) {
    BLocker lock("test");
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.LockingThread(), -1);
    ASSERT_TRUE(lock.Lock());
    ASSERT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(lock.CountLocks(), 2);
    EXPECT_EQ(lock.LockingThread(), find_thread(nullptr));

    // Both fields start with the opposite of what is expected, so a probe that never ran cannot
    // pass.
    LockProbe probe{&lock, B_OK, true};
    wait_for_thread(spawn_thread(tryLock, "probe", B_NORMAL_PRIORITY, &probe), nullptr);
    EXPECT_FALSE(probe.sawLocked) << "IsLocked tells whether the caller holds it";
    EXPECT_EQ(probe.result, B_TIMED_OUT);

    lock.Unlock();
    EXPECT_TRUE(lock.IsLocked()) << "one Unlock per Lock";
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
    lock.Unlock(); // unlocking a free lock changes nothing

    probe = LockProbe{&lock, B_ERROR, true};
    wait_for_thread(spawn_thread(tryLock, "probe", B_NORMAL_PRIORITY, &probe), nullptr);
    EXPECT_EQ(probe.result, B_OK);
}

TEST(Rect, GeometryOfInclusiveEdges) {
    // Edges name the first and last pixel, so 10 to 19 covers ten pixels while Width() gives 9.
    BRect r(10, 20, 19, 29);
    EXPECT_EQ(r.Width(), 9);
    EXPECT_EQ(r.IntegerWidth(), 9);
    EXPECT_TRUE(r.IsValid());
    EXPECT_FALSE(BRect().IsValid());
    BRect empty{};
    EXPECT_FALSE(empty.IsValid());
    r.OffsetBy(5, -5);
    EXPECT_EQ(r, BRect(15, 15, 24, 24));
    r.OffsetTo(0, 0);
    EXPECT_EQ(r, BRect(0, 0, 9, 9));
    EXPECT_TRUE(r.Contains(BPoint(9, 9)));
    EXPECT_FALSE(r.Contains(BPoint(9.5f, 9)));
    // The two rectangles share only the point (9, 9), which is enough with inclusive edges.
    // Starting at 10 leaves no common point.
    EXPECT_TRUE(r.Intersects(BRect(9, 9, 20, 20)));
    EXPECT_FALSE(r.Intersects(BRect(10, 0, 20, 20)));
    EXPECT_EQ(r & BRect(5, 5, 20, 20), BRect(5, 5, 9, 9));
    EXPECT_EQ(r | BRect(5, 5, 20, 20), BRect(0, 0, 20, 20));
}

TEST(BBitmap, RowsArePaddedToFourBytes) {
    struct Case {
        color_space space;
        float right;
        int32 rowBytes;
    } cases[] = {
        {B_RGB32, 99, 400}, {B_RGBA32, 0, 4}, {B_RGB16, 100, 204}, {B_RGB15, 1, 4},
        {B_CMAP8, 4, 8},    {B_GRAY8, 3, 4},  {B_RGB24, 4, 16},
    };
    for (const Case& c : cases) {
        BBitmap b(BRect(0, 0, c.right, 9), c.space);
        ASSERT_EQ(b.InitCheck(), B_OK) << c.space;
        EXPECT_EQ(b.BytesPerRow(), c.rowBytes) << c.space;
        EXPECT_EQ(b.BitsLength(), c.rowBytes * 10) << c.space;
        EXPECT_EQ(b.ColorSpace(), c.space);
        EXPECT_EQ(b.Bounds(), BRect(0, 0, c.right, 9));
        const uint8* bits = static_cast<const uint8*>(b.Bits());
        for (int32 i = 0; i < b.BitsLength(); ++i) ASSERT_EQ(bits[i], 0) << "zero-filled";
    }
}

TEST(BBitmap, RefusesWhatCannotBeAllocated) {
    // In order: an invalid default, a negative width, a row too long for an int32 byte count, a
    // NaN edge, and a bitmap whose rows are acceptable but whose total, about 6.4 billion bytes,
    // is not.
    const BRect bad[] = {BRect(), BRect(0, 0, -5, 10), BRect(0, 0, 1e9f, 10), BRect(0, 0, NAN, 10),
                         BRect(0, 0, 40000, 40000)};
    for (const BRect& r : bad) {
        BBitmap b(r, B_RGB32);
        EXPECT_NE(b.InitCheck(), B_OK);
        EXPECT_EQ(b.Bits(), nullptr);
        EXPECT_EQ(b.BitsLength(), 0);
    }
    BBitmap unknown(BRect(0, 0, 9, 9), B_NO_COLOR_SPACE);
    EXPECT_EQ(unknown.Bits(), nullptr);
    BBitmap copyOfNothing(static_cast<const BBitmap*>(nullptr));
    EXPECT_EQ(copyOfNothing.Bits(), nullptr);
}

TEST(BBitmap, CopyConstructorCopiesPixelsAndKeepsFlags) {
    BBitmap a(BRect(0, 0, 7, 3), B_RGB16);
    static_cast<uint8*>(a.Bits())[5] = 77;
    BBitmap b(&a, true, false);
    ASSERT_EQ(b.InitCheck(), B_OK);
    // The copy has memory of its own, so the byte below can only match because the pixels were
    // copied.
    EXPECT_NE(b.Bits(), a.Bits());
    EXPECT_EQ(static_cast<uint8*>(b.Bits())[5], 77);
    EXPECT_EQ(b.ColorSpace(), B_RGB16);
    EXPECT_EQ(b.Bounds(), a.Bounds());
    EXPECT_TRUE(b.AcceptsViews());
    EXPECT_FALSE(b.NeedsContiguous());
}

TEST(SystemColors, CubeAndGreysWithConsistentMaps) {
    const color_map* map = system_colors();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->color_list[0], (rgb_color{0, 0, 0, 255}));
    EXPECT_EQ(map->color_list[215], (rgb_color{255, 255, 255, 255}));
    // The first 216 entries form a cube of six levels per channel. Red steps by 36, so 36 * 5 =
    // 180 is full red, and 215 is white.
    EXPECT_EQ(map->color_list[36 * 5], (rgb_color{255, 0, 0, 255}));
    std::set<uint32> distinct;
    for (const rgb_color& c : map->color_list) {
        EXPECT_EQ(c.alpha, 255);
        // Packs the three channels into one number, so the set counts distinct colours. Alpha is
        // left out, as it is the same throughout.
        distinct.insert(c.red | c.green << 8 | c.blue << 16);
    }
    EXPECT_EQ(distinct.size(), 256u) << "every entry is a colour of its own";
    // The map is indexed by a colour of five bits per channel, so 0x7fff is white and must lead to
    // entry 215.
    EXPECT_EQ(map->index_map[0x7fff], 215);
    EXPECT_EQ(map->index_map[0], 0);
    EXPECT_EQ(map->inversion_map[0], 215);
}

} // namespace
