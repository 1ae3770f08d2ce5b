// The display's backdrop when it does not fit the window: set without resizing, or the window
// resized later, and put back when the display leaves its mode, wherever the window lies. Each
// screen is checked against a picture composed here: the backdrop where it reaches, white
// elsewhere in the window, the component at its place, the rest of the screen as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/DirectDisplay.h"
#include "pixel/DisplayComponent.h"
#include "pixel/LinedRegion.h"
#include "platform/app/Application.h"
#include "platform/server/ScreenServer.h"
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

constexpr const char* kSignature = "application/x-vnd.kuv-display-backdrop-test";
const rgb_color kWhite = {255, 255, 255, 255};

// A colour per 8-pixel cell, never white.
rgb_color backdropColor(int x, int y) {
    return rgb_color{uint8_t(x / 8 * 7), uint8_t(y / 8 * 11), uint8_t(60 + (x + y) % 5), 255};
}

Bitmap* makeBackdrop(int w, int h) {
    return kuvtest::makeBackdrop(w, h, backdropColor);
}

// The window at (left, top) of ww x wh pixels over a backdrop of bw x bh, the squares on it.
void paintWindow(ScreenPicture& p, int left, int top, int ww, int wh, int bw, int bh,
                 const std::vector<const Square*>& squares) {
    for (int y = 0; y < wh; ++y)
        for (int x = 0; x < ww; ++x)
            p.set(left + x, top + y, x < bw && y < bh ? backdropColor(x, y) : kWhite);
    for (const Square* s : squares)
        for (int y = s->y; y < s->y + s->size; ++y)
            for (int x = s->x; x < s->x + s->size; ++x)
                if (x >= 0 && y >= 0 && x < ww && y < wh) p.set(left + x, top + y, rgb(s->color));
}

class DisplayBackdrop : public testing::Test {
protected:
    void SetUp() override {
        home.Env().Set("KUV_APP_PATH", "");
        app = new BApplication(kSignature);
        ASSERT_EQ(ScreenServer::Get().CountWindows(), 0);
        if (ScreenServer::Get().BitsPerPixel() != 32) GTEST_SKIP() << "a 32-bit screen";
    }
    void TearDown() override {
        EXPECT_EQ(ScreenServer::Get().CountWindows(), 0) << "windows left behind";
        mustReturn("~BApplication", [this] { delete app; });
    }
    // A display with the backdrop set as it is (no resize), shown and connected.
    static DirectDisplay* open(const char* title, BRect frame, Bitmap* backdrop) {
        auto* d = new DirectDisplay(title, frame, B_TITLED_WINDOW, 0);
        d->setBackdropMap(backdrop, false);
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
    static void cycle(DirectDisplay* d) {
        mustReturn("Cycle", [d] { printed([d] { d->Cycle(); }); });
    }

    kuvtest::TestHome home;
    BApplication* app = nullptr;
};

// Over several frames of a square that crosses the backdrop's edge, the whole screen shows
// the backdrop where it reaches and white elsewhere in the window.
TEST_F(DisplayBackdrop, ABackdropOfAnotherSizeThanTheWindow) {
    struct Case {
        const char* name;
        int left, top, w, h; // the window
        int bw, bh;          // the backdrop
        int x, y, dx, dy;    // the square's start and step, inside the window throughout
    } cases[] = {
        {"smaller", 60, 40, 200, 150, 120, 90, 90, 60, 9, 5},
        {"larger", 300, 200, 160, 120, 240, 180, 120, 90, -7, -6},
        {"as wide, shorter", 40, 300, 200, 150, 200, 60, 30, 30, 4, 8},
        {"narrower, taller", 500, 40, 160, 100, 70, 300, 40, 40, 8, -3},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const ScreenPicture before;
        DirectDisplay* d = open(t.name, BRect(t.left, t.top, t.left + t.w - 1, t.top + t.h - 1),
                                makeBackdrop(t.bw, t.bh));
        Square s(t.x, t.y, 20, t.dx, t.dy, rgba{255, 0, 0, 255});
        d->addDisplayComponent(s);
        for (int frame = 0; frame < 8; ++frame) {
            cycle(d);
            ScreenPicture want = before;
            paintWindow(want, t.left, t.top, t.w, t.h, t.bw, t.bh, {&s});
            ASSERT_EQ(difference(want), "") << "frame " << frame;
        }
        close(d);
    }
}

// The window grows after a backdrop of its size was set: one frame is refused, then the new
// base map shows the backdrop and white beyond it, and the square moves over both.
TEST_F(DisplayBackdrop, TheWindowResizedAfterTheBackdropWasSet) {
    const ScreenPicture before;
    DirectDisplay* d = open("grown", BRect(80, 60, 239, 179), makeBackdrop(160, 120));
    Square s(120, 80, 24, 6, 4, rgba{0, 0, 255, 255});
    d->addDisplayComponent(s);
    cycle(d);
    cycle(d);
    d->ResizeTo(259, 199); // 260 x 200
    cycle(d);              // refused: the previous region has the old size
    for (int frame = 0; frame < 8; ++frame) {
        cycle(d);
        ScreenPicture want = before;
        paintWindow(want, 80, 60, 260, 200, 160, 120, {&s});
        ASSERT_EQ(difference(want), "") << "frame " << frame;
    }
    close(d);
}

// Leaving plain mode puts the background back under both regions: the components go, the
// backdrop is where they were (white where it does not reach), wherever the window lies.
TEST_F(DisplayBackdrop, LeavingTheModePutsTheBackdropBack) {
    const int screenW = ScreenServer::Get().Width();
    struct Case {
        const char* name;
        int left, top, w, h;
        int bw, bh;
    } cases[] = {
        {"away from the origin", 70, 50, 200, 150, 200, 150},
        {"screen-wide, below the top", 0, 120, screenW, 100, screenW, 100},
        {"smaller backdrop", 70, 50, 200, 150, 120, 90},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const ScreenPicture before;
        DirectDisplay* d = open(t.name, BRect(t.left, t.top, t.left + t.w - 1, t.top + t.h - 1),
                                makeBackdrop(t.bw, t.bh));
        Square a(10, 10, 30, 11, 3, rgba{0, 200, 0, 255}),
            b(150, 60, 16, -9, 2, rgba{9, 9, 9, 255});
        d->addDisplayComponent(a);
        d->addDisplayComponent(b);
        for (int frame = 0; frame < 4; ++frame) cycle(d);
        ScreenPicture want = before;
        paintWindow(want, t.left, t.top, t.w, t.h, t.bw, t.bh, {&a, &b});
        ASSERT_EQ(difference(want), "") << "before leaving";
        EXPECT_EQ(printed([d] { d->SetOverlayScreen(false); }), "");
        want = before;
        paintWindow(want, t.left, t.top, t.w, t.h, t.bw, t.bh, {});
        EXPECT_EQ(difference(want), "") << "after leaving";
        close(d);
    }
}

// With a backdrop the base map's colours are the components' own: painting white where the
// backdrop does not reach leaves the colour the component set once in place.
TEST_F(DisplayBackdrop, TheComponentsColoursStay) {
    struct SetsItsColourOnce : Square {
        using Square::Square;
        void Draw(PixelContext* basemap) override {
            if (!set) basemap->SetColor(color);
            set = true;
            basemap->FillRect(Point(x, y), Point(x + size - 1, y + size - 1));
        }
        bool set = false;
    };
    const ScreenPicture before;
    DirectDisplay* d = open("colours", BRect(100, 100, 299, 249), makeBackdrop(100, 75));
    SetsItsColourOnce s(120, 90, 20, 5, 3, rgba{0, 180, 90, 255});
    d->addDisplayComponent(s);
    for (int frame = 0; frame < 6; ++frame) {
        cycle(d);
        ScreenPicture want = before;
        paintWindow(want, 100, 100, 200, 150, 100, 75, {&s});
        ASSERT_EQ(difference(want), "") << "frame " << frame;
    }
    close(d);
}

} // namespace
