// The direct window context: the description it takes from notifications, fake full screen, and
// the wait for the connection (from other threads, abandoned, under a timer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "pixel/DirectPixelContext.h"
#include "pixel/Timed.h"
#include "platform/game/DirectWindow.h"
#include "platform/interface/Screen.h"
#include "platform/kernel/OS.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"
#include "support/Eventually.h"
#include "support/GuardedBytes.h"

// Rectangles in failure messages.
static void PrintTo(const clipping_rect& r, std::ostream* o) {
    *o << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

using kuv::pixel::DirectPixelContext;
using kuv::pixel::Point;
using kuv::pixel::Timed;
using kuvtest::eventually;
using kuvtest::mustReturn;

// snooze() counts in microseconds, so the waits below are written as multiples of this.
constexpr bigtime_t kMs = 1000;

bool sameRect(const clipping_rect& a, const clipping_rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The parentheses around the rectangle keep its commas from splitting the macro's arguments, which
// braces alone do not do. Going through a predicate makes a failure print both rectangles by means
// of PrintTo.
#define EXPECT_RECT(actual, l, t, r, b) EXPECT_PRED2(sameRect, actual, (clipping_rect{l, t, r, b}))

// A frame buffer the test owns, with guard bytes on both sides, and notifications about it.
class FrameBuffer : public kuvtest::GuardedBytes {
public:
    // Adding 1 before dividing by 8 gives 15-bit pixels their two bytes (16 / 8) and leaves the
    // others alone: 16 gives 17 / 8 = 2 and 32 gives 33 / 8 = 4. The base is built before the
    // members, so its size has to come from the parameters.
    FrameBuffer(int32 w, int32 h, uint32 bpp = 32, color_space space = B_RGB32)
        : GuardedBytes(size_t(w) * h * ((bpp + 1) / 8)), width(w), height(h), bitsPerPixel(bpp),
          format(space) {}

    // The caller owns the record. Tests that pass notice(...).get() straight to DirectConnected
    // destroy it at the end of that statement, so whatever they check afterwards must have been
    // copied by the context. The clips must fit into the record's clip_list, as they are written
    // without a bound.
    std::unique_ptr<direct_buffer_info> notice(uint32 state, clipping_rect window,
                                               std::vector<clipping_rect> clips) {
        auto info = std::make_unique<direct_buffer_info>();
        info->buffer_state = state;
        info->bits = bits();
        info->bytes_per_row = int32(width * ((bitsPerPixel + 1) / 8));
        info->bits_per_pixel = bitsPerPixel;
        info->pixel_format = format;
        info->buffer_rows = height;
        info->window_bounds = window;
        info->clip_list_count = uint32(clips.size());
        for (size_t i = 0; i < clips.size(); ++i) info->clip_list[i] = clips[i];
        return info;
    }
    // A start or modify whose only visible piece is the whole window.
    std::unique_ptr<direct_buffer_info> notice(uint32 state, clipping_rect window) {
        return notice(state, window, {window});
    }

    uint8* bits() { return guarded(); }
    // For 32-bit buffers alone: the offset assumes four bytes per pixel and rows without padding.
    uint32 word(int32 x, int32 y) {
        uint32 v = 0;
        std::memcpy(&v, bits() + (size_t(y) * width + x) * 4, 4);
        return v;
    }
    int32 width, height;
    uint32 bitsPerPixel;
    color_space format;
};

// Right and bottom are inclusive, as in a notification: 739 - 100 + 1 = 640 columns and 529 - 50 +
// 1 = 480 rows.
const clipping_rect kWindow = {100, 50, 739, 529};

TEST(DirectConnect, StartDescribesTheWindowOnTheScreen) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    EXPECT_FALSE(ctx.pixel_valid) << "not connected before the first notification";
    ctx.DirectConnected(screen.notice(B_DIRECT_START | B_BUFFER_RESET, kWindow).get());
    EXPECT_TRUE(ctx.pixel_valid);
    EXPECT_EQ(ctx.pixel_ptr, screen.bits());
    EXPECT_EQ(ctx.pixel_size, 4);
    EXPECT_EQ(ctx.pixel_w, 1024);
    EXPECT_EQ(ctx.pixel_h, 768);
    EXPECT_EQ(ctx.pixel_type, B_RGB32);
    // The context keeps the window with exclusive right and bottom edges, one more than notified,
    // whereas its clip list stays inclusive.
    EXPECT_RECT(ctx.window_bounds, 100, 50, 740, 530);
    // The byte offset from the first to the last pixel of a window row: (640 - 1) * 4 = 2556.
    EXPECT_EQ(ctx.pixel_wall, 2556);
    EXPECT_EQ(ctx.pixel_wplus, 2556);
    ASSERT_EQ(ctx.clip_list_count, 1);
    EXPECT_RECT(ctx.clip_list[0], 100, 50, 739, 529);
    EXPECT_FALSE(ctx.pixel_offscreen);
    EXPECT_TRUE(ctx.pixel_bgr) << "32-bit frame buffers hold blue, green, red, alpha";
    EXPECT_EQ(ctx.Size().x, 640);
    EXPECT_EQ(ctx.Size().y, 480);
    EXPECT_EQ(ctx.palette, nullptr);
}

TEST(DirectConnect, PixelFormats) {
    struct Case {
        uint32 bpp;
        color_space format;
        int32 size;
        color_space type;
    } cases[] = {
        {32, B_RGBA32, 4, B_RGB32}, {32, B_RGB32, 4, B_RGB32},  {24, B_RGB24, 3, B_RGB24},
        {16, B_RGB16, 2, B_RGB16},  {15, B_RGBA15, 2, B_RGB15}, {8, B_CMAP8, 1, B_CMAP8},
    };
    // The alpha formats are expected to be reported as their plain counterparts. A 15-bit pixel
    // must count as two bytes: its row of 128 bytes then gives 128 / 2 = 64 pixels, where 15 / 8 =
    // 1 would give 128.
    for (const Case& c : cases) {
        FrameBuffer screen(64, 48, c.bpp, c.format);
        DirectPixelContext ctx;
        ctx.DirectConnected(screen.notice(B_DIRECT_START, {0, 0, 63, 47}).get());
        EXPECT_EQ(ctx.pixel_size, c.size) << c.bpp;
        EXPECT_EQ(ctx.pixel_type, c.type) << c.bpp;
        EXPECT_EQ(ctx.pixel_w, 64) << c.bpp;
        EXPECT_EQ(ctx.pixel_wall, 63 * c.size) << c.bpp;
    }
}

TEST(DirectConnect, MeaninglessPixelDepthDescribesNothingDrawable) {
    FrameBuffer screen(64, 48);
    DirectPixelContext ctx;
    auto info = screen.notice(B_DIRECT_START, {0, 0, 63, 47});
    info->bits_per_pixel = 0; // no whole byte per pixel: no division by it
    ctx.DirectConnected(info.get());
    EXPECT_EQ(ctx.pixel_size, 0);
    EXPECT_EQ(ctx.pixel_w, 0);
    // A non-zero pattern, because Clear() writes zeros and would leave no trace on a blank buffer.
    std::memset(screen.bits(), 0x11, 64 * 48 * 4);
    ctx.FillRect(Point(0, 0), Point(63, 47));
    ctx.Clear();
    EXPECT_EQ(screen.word(10, 10), 0x11111111u) << "nothing is drawn";
}

// The frame buffer's rows come from the platform, not from three quarters of a row.
TEST(DirectConnect, RowsAreTheFrameBuffersOwn) {
    struct Case {
        int32 w, h;
    } cases[] = {{1920, 1080}, {1280, 1024}, {1024, 768}, {640, 480}, {100, 300}};
    // A height guessed as three quarters of the width would pass for 1024 by 768 but give 960 rows
    // for 1280 by 1024, and 75 for 100 by 300.
    for (const Case& c : cases) {
        FrameBuffer screen(c.w, c.h);
        DirectPixelContext ctx;
        ctx.DirectConnected(screen.notice(B_DIRECT_START, {0, 0, c.w - 1, c.h - 1}).get());
        EXPECT_EQ(ctx.pixel_h, c.h) << c.w << "x" << c.h;
        // A fill clamped to the memory reaches the last row and not a byte beyond.
        ctx.SetColor(DirectPixelContext::white);
        ctx.FillRect(Point(0, 0), Point(float(c.w) + 50, float(c.h) * 2));
        EXPECT_EQ(screen.word(c.w - 1, c.h - 1), 0xFFFFFFFFu) << c.w << "x" << c.h;
        EXPECT_TRUE(screen.guardsIntact()) << c.w << "x" << c.h;
    }
}

TEST(DirectConnect, RowsDefaultToTheMainScreen) {
    const BRect frame = BScreen(B_MAIN_SCREEN_ID).Frame();
    // A BRect's width is the distance between its first and last pixel, so the pixel count is one
    // more.
    const int32 w = int32(frame.Width()) + 1, h = int32(frame.Height()) + 1;
    FrameBuffer screen(w, h);
    DirectPixelContext ctx;
    auto info = screen.notice(B_DIRECT_START, {0, 0, 99, 99});
    // Zero rows stands for a notification that gives no height, which sends the context to the
    // main screen's frame.
    info->buffer_rows = 0;
    ctx.DirectConnected(info.get());
    EXPECT_EQ(ctx.pixel_h, h);
}

TEST(DirectConnect, ClipListIsReplacedByExactlyTheNotifiedOnes) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    ctx.DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    ctx.DirectConnected(screen
                            .notice(B_DIRECT_MODIFY | B_CLIPPING_MODIFIED, kWindow,
                                    {{100, 50, 399, 529}, {500, 50, 739, 99}})
                            .get());
    ASSERT_EQ(ctx.clip_list_count, 2);
    EXPECT_RECT(ctx.clip_list[0], 100, 50, 399, 529);
    EXPECT_RECT(ctx.clip_list[1], 500, 50, 739, 99);

    // Clearing through the clip list writes the two pieces only.
    std::memset(screen.bits(), 0x11, 1024 * 768 * 4);
    ctx.Clear();
    // The zeros are checked on the pieces' inclusive edges, the untouched pixels just past them:
    // column 400 follows a piece that ends at 399, and row 100 follows one that ends at 99.
    EXPECT_EQ(screen.word(100, 50), 0u);
    EXPECT_EQ(screen.word(399, 529), 0u);
    EXPECT_EQ(screen.word(739, 99), 0u);
    EXPECT_EQ(screen.word(400, 50), 0x11111111u);
    EXPECT_EQ(screen.word(600, 100), 0x11111111u);
}

TEST(DirectConnect, NoVisiblePieceGivesAnEmptyClipList) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    ctx.DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    ctx.DirectConnected(screen.notice(B_DIRECT_MODIFY | B_CLIPPING_MODIFIED, kWindow, {}).get());
    EXPECT_EQ(ctx.clip_list_count, 0);
    EXPECT_EQ(ctx.clip_list, nullptr) << "not the stale list";
    std::memset(screen.bits(), 0x11, 1024 * 768 * 4);
    ctx.Clear();
    // This pixel lies inside the window, so clearing through the earlier list would have wiped it.
    EXPECT_EQ(screen.word(200, 200), 0x11111111u);
}

TEST(DirectConnect, ClipCountIsBoundedByTheRecord) {
    FrameBuffer screen(64, 48);
    DirectPixelContext ctx;
    auto info = screen.notice(B_DIRECT_START, {0, 0, 63, 47});
    // Every slot is filled, so the last one the context may copy has a known value to compare.
    for (uint32 i = 0; i < B_DIRECT_MAX_CLIP_RECTS; ++i) info->clip_list[i] = {0, 0, 3, 3};
    info->clip_list_count = 0xFFFFFFFFu; // the copy must not read past the record
    ctx.DirectConnected(info.get());
    EXPECT_EQ(ctx.clip_list_count, int32(B_DIRECT_MAX_CLIP_RECTS));
    EXPECT_RECT(ctx.clip_list[B_DIRECT_MAX_CLIP_RECTS - 1], 0, 0, 3, 3);
}

TEST(DirectConnect, StopOnlyInvalidates) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    ctx.DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    const clipping_rect* clips = ctx.clip_list;
    // The stop carries another window and no clips on purpose: if the context took over anything
    // but the state, the checks below would see it.
    auto stop = screen.notice(B_DIRECT_STOP, {0, 0, 9, 9}, {});
    ctx.DirectConnected(stop.get());
    EXPECT_FALSE(ctx.pixel_valid);
    EXPECT_RECT(ctx.window_bounds, 100, 50, 740, 530);
    // The same pointer, so the list was neither freed nor rebuilt by the stop.
    EXPECT_EQ(ctx.clip_list, clips);
    EXPECT_EQ(ctx.clip_list_count, 1);
    ctx.DirectConnected(nullptr); // ignored
    EXPECT_FALSE(ctx.pixel_valid);
}

// Size() on another thread, holding the context's lock (twice, as nested callers would): it
// waits through a stop, lets the notification in, and returns the new size still holding both
// levels of the lock.
TEST(DirectWait, DrawingOnAnotherThreadWaitsForTheConnection) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    ctx.DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    ctx.DirectConnected(screen.notice(B_DIRECT_STOP, kWindow).get());

    std::atomic<bool> entered{false}, done{false};
    Point size;
    int32 levels = 0;
    std::thread drawer([&] {
        ctx.Lock();
        ctx.Lock();
        entered = true;
        size = ctx.Size();
        // Read while the locks are still held; had Size() come back without the lock, this would
        // leave 0 instead of 2.
        levels = ctx.IsLocked() ? ctx.CountLocks() : 0;
        ctx.Unlock();
        ctx.Unlock();
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    // The flag is raised before Size() is entered, so this pause gives the thread time to get into
    // its wait.
    snooze(20 * kMs);
    EXPECT_FALSE(done.load()) << "Size() must wait while the window is stopped";
    // The waiting thread must have let go of the lock, or this notification never gets in.
    auto start = screen.notice(B_DIRECT_START, {0, 0, 799, 599});
    // DirectConnected needs the context's lock, so a waiter that released just one of its two
    // levels would block it for good; mustReturn guards against that hang.
    mustReturn("a notification while a drawing waits", [&] { ctx.DirectConnected(start.get()); });
    drawer.join();
    EXPECT_EQ(size.x, 800);
    EXPECT_EQ(size.y, 600);
    EXPECT_EQ(levels, 2);
}

TEST(DirectWait, AbandonedWaitReturnsFalseUntilResumed) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    std::atomic<bool> entered{false};
    // A start value that Size() does not return here, so the zeros below prove that the abandoned
    // call came back and delivered them.
    Point size(-1, -1);
    std::thread waiter([&] {
        ctx.Lock();
        entered = true;
        size = ctx.Size();
        ctx.Unlock();
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    snooze(10 * kMs);
    // The waiter sits in Size() with no connection coming; abandoning is what lets join() below
    // return.
    ctx.AbandonWait();
    waiter.join();
    EXPECT_TRUE(ctx.WaitAbandoned());
    EXPECT_EQ(size.x, 0);
    EXPECT_EQ(size.y, 0);
    // The abandoned state lasts until ResumeWaiting(), so later calls fail at once instead of
    // starting a new wait.
    EXPECT_FALSE(ctx.AssertPixelInfo()) << "no wait while abandoned";
    ctx.fakeFullscreen(true);
    EXPECT_FALSE(ctx.fake_fullscreen) << "no connection to take the screen from";

    ctx.ResumeWaiting();
    EXPECT_FALSE(ctx.WaitAbandoned());
    std::atomic<bool> done{false};
    std::thread again([&] {
        ctx.Lock();
        size = ctx.Size();
        ctx.Unlock();
        done = true;
    });
    snooze(20 * kMs);
    EXPECT_FALSE(done.load()) << "waits again once resumed";
    ctx.DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    again.join();
    EXPECT_EQ(size.x, 640);
}

// A timer drawing on a window that is never shown: its Cycle() waits for the connection, and
// Stop() still returns because the owner abandons the wait when it stops.
class HiddenWindowDisplay : public Timed {
public:
    // Stopping has to happen here and not in a base destructor: by then screen would be destroyed
    // while Cycle() might still use it, and StopRequested() would no longer reach this class's
    // override.
    ~HiddenWindowDisplay() override { Stop(); }
    void Cycle() override {
        entered = true;
        screen.Lock();
        screen.FillRect(Point(0, 0), Point(10, 10));
        // FillRect returns without drawing when the wait is abandoned, and the description is then
        // still invalid, so the count stays 0.
        if (screen.pixel_valid) ++drawn;
        screen.Unlock();
    }
    DirectPixelContext screen;
    std::atomic<bool> entered{false};
    std::atomic<int> drawn{0};

protected:
    void StopRequested() override { screen.AbandonWait(); }
};

TEST(DirectWait, TimerOnANeverShownWindowStops) {
    auto display = std::make_unique<HiddenWindowDisplay>();
    display->SetRate(1000);
    display->Start();
    ASSERT_TRUE(eventually([&] { return display->entered.load(); }));
    snooze(10 * kMs);
    mustReturn("Stop() of a display that waits for its window", [&] { display->Stop(); });
    EXPECT_EQ(display->drawn.load(), 0);
    // The destructor calls Stop() a second time, so stopping an already stopped timer has to be
    // harmless.
    display.reset();
}

TEST(FakeFullscreen, OnAndOff) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    ctx.DirectConnected(
        screen.notice(B_DIRECT_START, kWindow, {{100, 50, 399, 529}, {500, 50, 739, 529}}).get());
    // Kept to show by pointer that the real list is set aside and handed back, not copied.
    const clipping_rect* real = ctx.clip_list;

    ctx.fakeFullscreen(true);
    EXPECT_TRUE(ctx.fake_fullscreen);
    // The whole screen in both conventions: exclusive edges 1024 and 768 for the window, inclusive
    // 1023 and 767 for its single clip rectangle.
    EXPECT_RECT(ctx.window_bounds, 0, 0, 1024, 768);
    ASSERT_EQ(ctx.clip_list_count, 1);
    EXPECT_RECT(ctx.clip_list[0], 0, 0, 1023, 767);
    EXPECT_EQ(ctx.Size().x, 1024);
    EXPECT_EQ(ctx.Size().y, 768);
    EXPECT_EQ(ctx.saved_clip_list, real);
    EXPECT_EQ(ctx.saved_clip_list_count, 2);
    EXPECT_RECT(ctx.saved_window_bounds, 100, 50, 740, 530);

    const clipping_rect* full = ctx.clip_list;
    // Switching on twice must not save again, or the full-screen rectangle would replace the real
    // geometry and switching off could not restore it.
    ctx.fakeFullscreen(true); // changes nothing
    EXPECT_EQ(ctx.clip_list, full);
    EXPECT_EQ(ctx.saved_clip_list, real);

    ctx.fakeFullscreen(false);
    EXPECT_FALSE(ctx.fake_fullscreen);
    EXPECT_RECT(ctx.window_bounds, 100, 50, 740, 530);
    EXPECT_EQ(ctx.clip_list, real);
    EXPECT_EQ(ctx.clip_list_count, 2);
    // Ownership of the list has gone back to clip_list, so the saved pointer must not keep
    // referring to it.
    EXPECT_EQ(ctx.saved_clip_list, nullptr);
    EXPECT_EQ(ctx.Size().x, 640);
    ctx.fakeFullscreen(false); // changes nothing
    EXPECT_EQ(ctx.clip_list, real);
}

TEST(FakeFullscreen, NotificationsKeepTheRealGeometryCurrent) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    ctx.DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    ctx.fakeFullscreen(true);
    // While fake full screen is on, the notified window and clips go to the saved fields, and the
    // visible description stays as it is.
    ctx.DirectConnected(screen
                            .notice(B_DIRECT_MODIFY | B_BUFFER_MOVED, {0, 0, 639, 479},
                                    {{0, 0, 639, 239}, {0, 240, 319, 479}})
                            .get());
    EXPECT_RECT(ctx.window_bounds, 0, 0, 1024, 768);
    ASSERT_EQ(ctx.clip_list_count, 1);
    EXPECT_RECT(ctx.clip_list[0], 0, 0, 1023, 767);
    // A value for the full width would be 1023 * 4 = 4092; this one still belongs to a 640-pixel
    // window.
    EXPECT_EQ(ctx.pixel_wall, 2556) << "not changed while fake full screen is on";
    EXPECT_RECT(ctx.saved_window_bounds, 0, 0, 640, 480);
    EXPECT_EQ(ctx.saved_clip_list_count, 2);

    // A stop while on, then a start: still full screen, still tracked underneath.
    ctx.DirectConnected(screen.notice(B_DIRECT_STOP, kWindow).get());
    ctx.DirectConnected(screen.notice(B_DIRECT_START, {10, 20, 209, 119}).get());
    EXPECT_RECT(ctx.window_bounds, 0, 0, 1024, 768);

    // Switching off restores the latest notified window, (10, 20) to (210, 120), not the one that
    // was current when the mode was switched on.
    ctx.fakeFullscreen(false);
    EXPECT_RECT(ctx.window_bounds, 10, 20, 210, 120);
    ASSERT_EQ(ctx.clip_list_count, 1);
    EXPECT_RECT(ctx.clip_list[0], 10, 20, 209, 119);
}

// Switching on before the first connection waits for it; the connection that ends the wait
// becomes the real geometry kept aside, not lost under the full-screen one.
TEST(FakeFullscreen, SwitchingOnBeforeTheConnectionWaitsForIt) {
    FrameBuffer screen(1024, 768);
    DirectPixelContext ctx;
    std::atomic<bool> done{false};
    // The switch runs on its own thread because it blocks until the main thread below delivers the
    // start.
    std::thread window([&] {
        ctx.fakeFullscreen(true);
        done = true;
    });
    snooze(20 * kMs);
    EXPECT_FALSE(done.load());
    auto start = screen.notice(B_DIRECT_START, kWindow);
    mustReturn("a notification while fake full screen waits",
               [&] { ctx.DirectConnected(start.get()); });
    window.join();
    EXPECT_TRUE(ctx.fake_fullscreen);
    EXPECT_RECT(ctx.window_bounds, 0, 0, 1024, 768);
    // The saved window is the one from the start that ended the wait, so the geometry must be
    // saved after waiting and not before.
    EXPECT_RECT(ctx.saved_window_bounds, 100, 50, 740, 530);
    ASSERT_EQ(ctx.saved_clip_list_count, 1);
    EXPECT_RECT(ctx.saved_clip_list[0], 100, 50, 739, 529);
    ctx.fakeFullscreen(false);
    EXPECT_RECT(ctx.window_bounds, 100, 50, 740, 530);
}

TEST(FakeFullscreen, DestroyingAStoppedContextInFakeFullscreenDoesNotWait) {
    FrameBuffer screen(1024, 768);
    // Held by pointer so that the destructor can run inside mustReturn below.
    auto ctx = std::make_unique<DirectPixelContext>();
    ctx->DirectConnected(screen.notice(B_DIRECT_START, kWindow).get());
    ctx->fakeFullscreen(true);
    ctx->DirectConnected(screen.notice(B_DIRECT_STOP, kWindow).get());
    // It must not wait for a connection that will not come.
    mustReturn("destroying a stopped context", [&] { ctx.reset(); });
}

// LockPixels: waits for the connection (or, without wait, gives up at once), then holds the
// screen's frame buffer lock too when the memory is the screen's; UnlockPixels records the
// drawing area, or the rectangles given. Memory of anybody else has no such lock.
TEST(DirectPixels, LockPixelsHoldsTheFrameBufferAndRecordsTheDrawing) {
    kuv::platform::ScreenServer& server = kuv::platform::ScreenServer::Get();
    ASSERT_TRUE(server.HasFrameBuffer());
    // This is the server's lock and change record; the unqualified FrameBuffer below is the test's
    // own memory.
    kuv::platform::FrameBuffer& lock = server.Buffer();
    FrameBuffer screen(320, 240);
    DirectPixelContext ctx;
    EXPECT_FALSE(ctx.LockPixels(false)) << "not connected: nothing taken";
    EXPECT_FALSE(ctx.IsLocked());
    auto start = screen.notice(B_DIRECT_START, {10, 20, 109, 69});
    // From here the notification describes the server's memory instead of the test's, which is
    // what makes LockPixels take the frame buffer lock as well.
    start->bits = server.Bits();
    start->bytes_per_row = server.BytesPerRow();
    start->bits_per_pixel = server.BitsPerPixel();
    start->pixel_format = server.ColorSpace();
    start->buffer_rows = server.Height();
    std::atomic<bool> held{false};
    std::thread drawer([&] {
        held = ctx.LockPixels(); // waits for the start below
        if (held) ctx.UnlockPixels();
    });
    snooze(10 * kMs);
    EXPECT_FALSE(held.load());
    mustReturn("a start while LockPixels waits", [&] { ctx.DirectConnected(start.get()); });
    drawer.join();
    EXPECT_TRUE(held.load());

    lock.Watch(true);
    std::vector<clipping_rect> changed;
    // Empties the record first, so that the counts below cover this test's drawing alone.
    lock.TakeChanges(&changed);
    ASSERT_TRUE(ctx.LockPixels(false));
    EXPECT_TRUE(ctx.ChangesWatched());
    std::atomic<bool> otherGot{false};
    std::thread reader([&] {
        lock.Lock();
        otherGot = true;
        lock.Unlock();
    });
    snooze(10 * kMs);
    // The reader is blocked although it does not touch the context: the lock it wants is the
    // server's, which LockPixels took too.
    EXPECT_FALSE(otherGot.load()) << "the frame buffer is held";
    ctx.UnlockPixels();
    reader.join();
    EXPECT_TRUE(otherGot.load());
    ASSERT_TRUE(lock.TakeChanges(&changed));
    ASSERT_EQ(changed.size(), 1u);
    // Without arguments the whole drawing area is recorded, with inclusive edges as in the
    // notification, not the exclusive 110 and 70 of window_bounds.
    EXPECT_RECT(changed[0], 10, 20, 109, 69);

    const clipping_rect piece = {30, 30, 39, 35};
    ASSERT_TRUE(ctx.LockPixels());
    ctx.UnlockPixels(&piece, 1);
    ASSERT_TRUE(lock.TakeChanges(&changed));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_RECT(changed[0], 30, 30, 39, 35);
    EXPECT_FALSE(ctx.IsLocked());

    // Memory that is not the screen's: the context's lock alone, nothing recorded.
    ctx.DirectConnected(screen.notice(B_DIRECT_MODIFY, {10, 20, 109, 69}).get());
    ASSERT_TRUE(ctx.LockPixels(false));
    EXPECT_FALSE(ctx.ChangesWatched());
    std::thread free([&] {
        lock.Lock();
        // The flag is still true from the reader above, so clearing it proves that this thread got
        // the lock while the context was locked.
        otherGot = false;
        lock.Unlock();
    });
    free.join();
    EXPECT_FALSE(otherGot.load()) << "the frame buffer is not held for other memory";
    ctx.UnlockPixels();
    EXPECT_FALSE(lock.TakeChanges(&changed));
    // The server is shared by the whole process, so watching is switched off again for the tests
    // that follow.
    lock.Watch(false);
}

// Drawing under the lock on one thread while notifications, stops and mode switches arrive on
// others: no drawing ever sees a half-changed description, and nothing is written outside the
// frame buffer. (Run under the thread and address sanitizers.)
TEST(DirectConcurrency, DrawingUnderTheLockWhileTheWindowChanges) {
    FrameBuffer screen(320, 240);
    DirectPixelContext ctx;
    ctx.DirectConnected(screen.notice(B_DIRECT_START, {10, 10, 109, 109}).get());
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread drawer([&] {
        while (!stop) {
            ctx.Lock();
            ctx.SetColor(DirectPixelContext::white);
            // Copied and used under one hold of the lock, so the rectangle cannot change between
            // the reads of its edges.
            const clipping_rect w = ctx.window_bounds;
            ctx.FillRect(Point(float(w.left), float(w.top)),
                         Point(float(w.right - 1), float(w.bottom - 1)));
            ctx.Clear();
            ctx.Size();
            ctx.Unlock();
            ++frames;
            snooze(50); // a frame rate, not a spin: the lock is not fair
        }
    });
    std::thread switcher([&] {
        // Even steps switch on and odd ones off, so an uninterrupted run ends at step 39 with the
        // mode off.
        for (int i = 0; i < 40 && !stop; ++i) {
            ctx.fakeFullscreen(i % 2 == 0);
            snooze(200);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The windows stay inside the 320 by 240 buffer: the right edge reaches at most 149 + 99 +
        // 49 = 297 and the bottom at most 99 + 79 = 178. Every fourth step sends an empty clip
        // list.
        const int32 x = i % 150, y = (i * 7) % 100;
        const clipping_rect win = {x, y, x + 99 + i % 50, y + 79};
        std::vector<clipping_rect> clips;
        for (int k = 0; k < i % 4; ++k) clips.push_back({x + k * 10, y, x + k * 10 + 5, y + 40});
        ctx.DirectConnected(screen.notice(B_DIRECT_MODIFY, win, clips).get());
        if (i % 17 == 0) {
            ctx.DirectConnected(screen.notice(B_DIRECT_STOP, win).get());
            snooze(100);
            // Each stop is followed by a start, so a drawer or switcher that began to wait in
            // between is released again.
            ctx.DirectConnected(screen.notice(B_DIRECT_START, win).get());
        }
    }
    switcher.join();
    stop = true;
    // Sent after the flag is set: a drawer still waiting for a connection gets one, finishes its
    // frame and sees the flag, so join() can return.
    ctx.DirectConnected(screen.notice(B_DIRECT_START, {0, 0, 319, 239}).get());
    drawer.join();
    ctx.fakeFullscreen(false);
    EXPECT_GT(frames.load(), 0);
    EXPECT_TRUE(screen.guardsIntact());
}

} // namespace
