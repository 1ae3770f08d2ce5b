// The display engine on the virtual screen: frames composed by the cycle against pictures
// composed here, in plain and overlay mode, while windows move, resize, cover and hide it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/DirectDisplay.h"
#include "pixel/DisplayComponent.h"
#include "pixel/LinedRegion.h"
#include "platform/app/Application.h"
#include "platform/interface/Window.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"
#include "prefs/Preference.h"
#include "support/Eventually.h"
#include "support/MemoryContext.h"
#include "support/MessageTestSupport.h"
#include "support/MovingSquare.h"
#include "support/ScreenPicture.h"

using kuv::pixel::Bitmap;
using kuv::pixel::DirectDisplay;
using kuv::pixel::DisplayComponent;
using kuv::pixel::LinedRegion;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::platform::ScreenServer;
using kuv::util::Point;
using kuvtest::difference;
using kuvtest::eventually;
using kuvtest::mustReturn;
using kuvtest::printed;
using kuvtest::rgb;
using kuvtest::ScreenPicture;
using kuvtest::Square;

namespace {

constexpr const char* kSignature = "application/x-vnd.kuv-display-test";

// A backdrop picture in the screen's format: a colour per 16-pixel cell.
rgb_color backdropColor(int x, int y) {
    return rgb_color{uint8(x / 16 * 20), uint8(y / 16 * 30), uint8(100 + (x + y) % 7), 255};
}

Bitmap* makeBackdrop(int w, int h) {
    return kuvtest::makeBackdrop(w, h, backdropColor);
}

class Display : public testing::Test {
protected:
    void SetUp() override {
        // Preferences go to files of a home of this test's own; no server is started.
        home.Env().Set("KUV_APP_PATH", "");
        app = new BApplication(kSignature);
        ASSERT_EQ(ScreenServer::Get().CountWindows(), 0);
        if (ScreenServer::Get().BitsPerPixel() != 32) GTEST_SKIP() << "a 32-bit screen";
    }
    void TearDown() override {
        EXPECT_EQ(ScreenServer::Get().CountWindows(), 0) << "windows left behind";
        mustReturn("~BApplication", [this] { delete app; });
    }
    static DirectDisplay* open(const char* title, BRect frame) {
        auto* d = new DirectDisplay(title, frame, B_TITLED_WINDOW, 0);
        d->Show();
        EXPECT_TRUE(eventually([d] { return ScreenServer::Get().IsConnected(d); }));
        return d;
    }
    static void close(BWindow* w) {
        mustReturn("Quit", [w] {
            w->Lock();
            w->Quit();
        });
    }
    // Cycles on the test's own thread: the timer is not started, so frames are counted.
    static void cycles(DirectDisplay* d, int n) {
        mustReturn("Cycle", [d, n] {
            for (int i = 0; i < n; ++i) d->Cycle();
        });
    }

    kuvtest::TestHome home;
    BApplication* app = nullptr;
};

TEST_F(Display, PlainModeWithBackdropShowsTheBackdropAndTheComponents) {
    const BRect frame(100, 80, 419, 319); // 320 x 240
    DirectDisplay* d = new DirectDisplay("backdrop", frame, B_TITLED_WINDOW, 0);
    d->setBackdropMap(makeBackdrop(320, 240), false);
    Square a(10, 10, 20, 7, 3, rgba{255, 0, 0, 255}), b(200, 150, 30, -5, -4, rgba{0, 0, 255, 255});
    d->addDisplayComponent(a);
    d->addDisplayComponent(b);
    ScreenPicture want;
    d->Show();
    ASSERT_TRUE(eventually([d] { return ScreenServer::Get().IsConnected(d); }));

    const std::string first = printed([&] { cycles(d, 1); });
    EXPECT_EQ(first, "DisplayWindow::Cycle(): new basemap (320.000000/240.000000) is "
                     "(320.000000/240.000000)\n");
    cycles(d, 5);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) want.at(100 + x, 80 + y) = backdropColor(x, y);
    for (Square* s : {&a, &b})
        want.fill(100 + s->x, 80 + s->y, 100 + s->x + s->size - 1, 80 + s->y + s->size - 1,
                  rgb(s->color));
    EXPECT_EQ(difference(ScreenServer::Get(), want), "");
    EXPECT_EQ(a.advanced, 6);
    EXPECT_EQ(b.drawn, 6);
    close(d);
}

TEST_F(Display, PlainModeWithoutBackdropLeavesWhiteBehind) {
    const BRect frame(40, 30, 239, 179); // 200 x 150
    ScreenPicture want;
    DirectDisplay* d = open("white", frame);
    // The server paints the window white as it appears, before the display draws a frame.
    want.fill(40, 30, 239, 179, rgb_color{255, 255, 255, 255});
    EXPECT_EQ(difference(ScreenServer::Get(), want), "") << "before the first frame";
    Square s(5, 5, 16, 10, 6, rgba{0, 200, 0, 255});
    d->addDisplayComponent(s);
    for (int i = 0; i < 8; ++i) {
        cycles(d, 1);
        // Where the square has been is white from the next frame on; it is drawn where it is.
        want.fill(40 + s.x, 30 + s.y, 40 + s.x + 15, 30 + s.y + 15, rgb(s.color));
        EXPECT_EQ(difference(ScreenServer::Get(), want), "") << "frame " << i;
        want.fill(40 + s.x, 30 + s.y, 40 + s.x + 15, 30 + s.y + 15, rgb_color{255, 255, 255, 255});
    }
    close(d);
}

TEST_F(Display, ComponentsAddedTwiceAndRemoved) {
    DirectDisplay* d = open("list", BRect(0, 0, 99, 99));
    Square s(0, 0, 10, 1, 1, rgba{9, 9, 9, 255});
    d->addDisplayComponent(s);
    d->addDisplayComponent(s);
    cycles(d, 2);
    EXPECT_EQ(s.advanced, 4) << "called once per entry";
    EXPECT_EQ(s.drawn, 4);
    ASSERT_EQ(d->components.size(), 2u);
    d->removeDisplayComponent(s);
    EXPECT_TRUE(d->components.empty());
    d->removeDisplayComponent(s); // nothing left to remove
    cycles(d, 2);
    EXPECT_EQ(s.advanced, 4);
    // The square's last place was restored: nothing of it is left on the screen.
    EXPECT_EQ(ScreenServer::Get().ColorAt(8, 8).red, 255);
    close(d);
}

TEST_F(Display, DrawsOnlyIntoTheVisiblePieces) {
    DirectDisplay* d = open("covered", BRect(0, 0, 199, 199));
    auto* cover = new BWindow(BRect(50, 50, 149, 149), "cover", B_TITLED_WINDOW, 0);
    const rgb_color paint = {12, 34, 56, 255};
    cover->SetPaint(paint);
    cover->Show();
    Square s(40, 40, 120, 0, 0, rgba{250, 0, 250, 255});
    d->addDisplayComponent(s);
    cycles(d, 3);
    auto& screen = ScreenServer::Get();
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x)
            ASSERT_EQ(screen.ColorAt(x, y).green, 34) << "drawn into the window in front";
    EXPECT_EQ(screen.ColorAt(45, 45).red, 250);
    // Uncovered, the square is shown there from the next frame on.
    cover->MoveTo(300, 300);
    cycles(d, 1);
    EXPECT_EQ(screen.ColorAt(100, 100).red, 250);
    close(cover);
    close(d);
}

TEST_F(Display, TheFrameAfterAResizeIsRefusedOnceThenFramesResume) {
    DirectDisplay* d = open("resize", BRect(0, 0, 159, 119));
    Square s(10, 10, 20, 2, 0, rgba{255, 255, 0, 255});
    d->addDisplayComponent(s);
    cycles(d, 2);
    d->ResizeTo(199, 149);
    const std::string out = printed([&] { cycles(d, 1); });
    EXPECT_NE(out.find("DisplayWindow::Cycle(): new basemap (200.000000/150.000000) is "
                       "(200.000000/150.000000)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ShadeLinedRegionMono: size mismatch"), std::string::npos) << out;
    EXPECT_NE(out.find("eraselinedregion size mismatch (160.000000/120.000000),"
                       "(200.000000/150.000000)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(printed([&] { cycles(d, 1); }), "") << "both regions have the new size";
    EXPECT_EQ(ScreenServer::Get().ColorAt(s.x + 1, s.y + 1).blue, 0) << "the square is shown";
    close(d);
}

TEST_F(Display, OverlayModeFollowsWhatOtherProgramsDraw) {
    auto& screen = ScreenServer::Get();
    auto* other = new BWindow(BRect(0, 0, 399, 299), "other", B_TITLED_WINDOW, 0);
    other->SetPaint(rgb_color{200, 10, 10, 255}, rgb_color{10, 10, 200, 255}, 8);
    other->Show();
    DirectDisplay* d = open("overlay", BRect(600, 400, 699, 499));
    d->SetOverlayScreen(true);
    Square s(20, 20, 30, 10, 0, rgba{0, 255, 0, 255});
    d->addDisplayComponent(s);
    ScreenPicture before(screen);
    cycles(d, 3);
    ScreenPicture want = before;
    want.fill(s.x, s.y, s.x + 29, s.y + 29, rgb(s.color));
    EXPECT_EQ(difference(screen, want), "") << "screen coordinates, over the other window";

    // Another program draws where the square is about to go; the square passes over it and on.
    const rgb_color drawn = {90, 90, 90, 255};
    screen.FillRect(clipping_rect{100, 20, 119, 49}, drawn);
    cycles(d, 8);
    want = before;
    want.fill(100, 20, 119, 49, drawn);
    want.fill(s.x, s.y, s.x + 29, s.y + 29, rgb(s.color));
    EXPECT_EQ(difference(screen, want), "") << "the backdrop follows the screen";
    d->SetOverlayScreen(false);
    close(d);
    close(other);
}

TEST_F(Display, RunsOnItsTimerThroughHideAndShow) {
    DirectDisplay* d = open("timer", BRect(0, 0, 99, 99));
    Square s(0, 0, 10, 0, 0, rgba{1, 2, 3, 255});
    d->addDisplayComponent(s);
    d->SetRate(200);
    d->Start();
    EXPECT_TRUE(eventually([&] { return s.drawn >= 3; }));
    d->Hide();
    snooze(50000);
    const int hidden = s.advanced;
    snooze(50000);
    EXPECT_LE(s.advanced - hidden, 1) << "a hidden display waits for its connection";
    d->Show();
    EXPECT_TRUE(eventually([&] { return s.advanced >= hidden + 3; })) << "frames resume";
    close(d);
}

TEST_F(Display, QuitRequestedWhileTheCycleWaitsForTheWindowLock) {
    DirectDisplay* d = open("quit", BRect(0, 0, 99, 99));
    Square s(0, 0, 10, 1, 0, rgba{1, 2, 3, 255});
    d->addDisplayComponent(s);
    d->SetRate(500);
    d->Start();
    ASSERT_TRUE(eventually([&] { return s.drawn >= 1; }));
    // As the window's thread does: the window is locked while QuitRequested runs.
    mustReturn("QuitRequested", [d] {
        d->Lock();
        snooze(30000); // the cycle is now waiting for the lock
        EXPECT_TRUE(d->QuitRequested());
        d->Unlock();
    });
    const int frames = s.drawn;
    snooze(30000);
    EXPECT_EQ(s.drawn, frames) << "stopped";
    close(d);
}

TEST_F(Display, ANeverShownDisplayStopsAndGoes) {
    auto* d = new DirectDisplay("never", BRect(0, 0, 99, 99), B_TITLED_WINDOW, 0);
    d->Start(); // its first cycle waits for a connection that never comes
    snooze(20000);
    close(d);
}

TEST_F(Display, TheFrameIsKeptForTheNextStart) {
    DirectDisplay* d = open("frame", BRect(10, 20, 109, 99));
    d->MoveTo(33, 44);
    d->ResizeTo(149, 79);
    close(d);
    Preference stored((std::string(kSignature) + "frame").c_str());
    ASSERT_EQ(stored.Load(), B_OK);
    BRect r;
    ASSERT_EQ(stored.FindRect("win_frame", &r), B_OK);
    EXPECT_EQ(r, BRect(33, 44, 182, 123));
    auto* again = new DirectDisplay("frame", BRect(0, 0, 9, 9), B_TITLED_WINDOW, 0);
    EXPECT_EQ(again->Frame(), BRect(33, 44, 182, 123));
    close(again);
    auto* other = new DirectDisplay("another title", BRect(0, 0, 9, 9), B_TITLED_WINDOW, 0);
    EXPECT_EQ(other->Frame(), BRect(0, 0, 9, 9));
    close(other);
}

TEST_F(Display, BackdropsAreConvertedAndRefused) {
    DirectDisplay* d = open("maps", BRect(0, 0, 63, 47));
    auto* map16 = new Bitmap(BRect(0, 0, 63, 47), B_RGB16, false, true);
    std::string out = printed([&] { d->setBackdropMap(map16, true); });
    EXPECT_EQ(out, "backdrop map has wrong ColorSpace, copying, disposing of old\n");
    ASSERT_NE(d->backdrop, nullptr);
    EXPECT_EQ(d->backdrop->pixel_type, B_RGB32);
    EXPECT_EQ(d->Frame(), BRect(0, 0, 63, 47)) << "the same size: no resize";
    PixelContext* current = d->backdrop;
    printed([&] {
        d->setBackdropMap(current, false);
        d->setBackdropMap(nullptr, false);
    });
    EXPECT_EQ(d->backdrop, current) << "refused";
    d->setBackdropMap(makeBackdrop(80, 60), true);
    EXPECT_EQ(d->Bounds(), BRect(0, 0, 79, 59)) << "resized to the backdrop";
    close(d);
}

// Screenshots taken while the timer runs: each square is whole, at its old or its new place,
// never half drawn (the copy of a frame and the read of the screen exclude each other).
TEST_F(Display, ScreenshotsWhileTheCycleRunsShowWholeFrames) {
    const BRect frame(30, 20, 429, 219); // 400 x 200
    DirectDisplay* d = open("shots", frame);
    constexpr int kSize = 40;
    const rgba colors[] = {{250, 0, 0, 255}, {0, 250, 0, 255}, {0, 0, 250, 255}};
    // Each square runs along a band of its own, 5 pixels a frame, and turns at the ends.
    class Runner : public Square {
    public:
        using Square::Square;
        void Advance() override {
            Square::Advance();
            if (x + size + dx > 400 || x + dx < 0) dx = -dx;
        }
    };
    std::vector<std::unique_ptr<Runner>> squares;
    for (int i = 0; i < 3; ++i) {
        squares.push_back(
            std::make_unique<Runner>(10 + 40 * i, 20 + 60 * i, kSize, 5, 0, colors[i]));
        d->addDisplayComponent(*squares.back());
    }
    d->SetRate(500);
    d->Start();
    ASSERT_TRUE(eventually([&] { return squares[0]->drawn >= 3; }));
    auto& screen = ScreenServer::Get();
    std::vector<uint8> shot;
    const int w = screen.Width();
    int torn = 0, shots = 0;
    const int startFrames = squares[0]->drawn;
    while (shots < 400 && (shots < 60 || squares[0]->drawn < startFrames + 40)) {
        screen.ReadScreen(&shot);
        ++shots;
        for (int i = 0; i < 3; ++i) {
            // The square's colour in its band of the window: one whole square, nothing else.
            int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
            for (int y = 20; y < 220; ++y)
                for (int x = 30; x < 430; ++x) {
                    const uint8* p = &shot[(size_t(y) * w + x) * 4];
                    if (p[0] != colors[i].red || p[1] != colors[i].green || p[2] != colors[i].blue)
                        continue;
                    ++count;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            if (count != kSize * kSize || right - left + 1 != kSize || bottom - top + 1 != kSize)
                ++torn;
        }
        snooze(200);
    }
    d->Stop();
    EXPECT_EQ(torn, 0) << "of " << shots << " screenshots";
    EXPECT_GE(squares[0]->drawn, startFrames + 10) << "the squares moved meanwhile";
    close(d);
}

// Switching the mode while the timer runs: every cycle keeps to the mode it began in, frames
// go on in the new mode, and the frame buffer shows no half-drawn mixture of both.
TEST_F(Display, SwitchingTheModeWhileTheTimerRuns) {
    DirectDisplay* d = open("switch", BRect(200, 150, 299, 249));
    Square s(10, 10, 16, 1, 1, rgba{0, 120, 240, 255});
    d->addDisplayComponent(s);
    d->SetRate(1000);
    d->Start();
    ASSERT_TRUE(eventually([&] { return s.drawn >= 2; }));
    for (int i = 0; i < 6; ++i) {
        const int before = s.drawn;
        printed([&] { d->SetOverlayScreen(i % 2 == 0); });
        EXPECT_EQ(d->overlay.load(), i % 2 == 0);
        EXPECT_TRUE(eventually([&] { return s.drawn >= before + 3; })) << "frames go on, " << i;
    }
    printed([&] { d->Stop(); });
    close(d);
}

// The cycle tells the screen which pixels a frame changed: the old and the new place of what
// moved, not the whole window.
TEST_F(Display, TheScreenLearnsWhatAFrameChanged) {
    const BRect frame(100, 100, 499, 399); // 400 x 300
    DirectDisplay* d = open("changes", frame);
    Square s(20, 30, 10, 50, 0, rgba{200, 0, 0, 255});
    d->addDisplayComponent(s);
    cycles(d, 2);
    auto& buffer = ScreenServer::Get().Buffer();
    buffer.Watch(true);
    std::vector<clipping_rect> changed;
    buffer.TakeChanges(&changed); // the whole screen, as watching starts
    const int from = s.x;
    cycles(d, 1);
    ASSERT_TRUE(buffer.TakeChanges(&changed));
    buffer.Watch(false);
    auto covered = [&](int x, int y) {
        for (const clipping_rect& r : changed)
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return true;
        return false;
    };
    long area = 0;
    for (const clipping_rect& r : changed)
        area += long(r.right - r.left + 1) * (r.bottom - r.top + 1);
    for (int y = 30; y < 40; ++y)
        for (int x : {from, from + 9, int(s.x), int(s.x) + 9}) // old place and new
            EXPECT_TRUE(covered(100 + x, 100 + y)) << x << "," << y;
    EXPECT_LE(area, 4 * 10 * 10) << "only about the two places";
    EXPECT_FALSE(buffer.TakeChanges(&changed)) << "nothing while nobody watches";
    close(d);
}

} // namespace
