// One display cycle with 64 moving balls of radius 40 on a 1920x1080 screen, against redrawing
// the whole frame (clear, draw every ball, copy the frame to the screen) and against drawing
// the balls alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/DirectDisplay.h"
#include "pixel/DirectPixelContext.h"
#include "pixel/DisplayComponent.h"
#include "pixel/LinedRegion.h"
#include "platform/app/Application.h"
#include "platform/server/ScreenServer.h"

using kuv::pixel::Bitmap;
using kuv::pixel::DirectDisplay;
using kuv::pixel::DirectPixelContext;
using kuv::pixel::DisplayComponent;
using kuv::pixel::LinedRegion;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kBalls = 64;
constexpr float kRadius = 40;

// The screen size is read once, at the server's first use: set it before anything runs.
const int kScreenSet = (setenv("KUV_SCREEN", "1920x1080x32", 0), setenv("KUV_APP_PATH", "", 0), 0);

class Ball : public DisplayComponent {
public:
    Ball(int i)
        : p(60 + (i * 211) % (kWidth - 120), 60 + (i * 127) % (kHeight - 120)),
          v(3 + i % 5, 2 + i % 3) {}
    void Advance() override {
        p += v;
        if (p.x < kRadius + 2 || p.x > kWidth - kRadius - 3) v.x = -v.x;
        if (p.y < kRadius + 2 || p.y > kHeight - kRadius - 3) v.y = -v.y;
    }
    void AddToRegion(LinedRegion* region) override { region->AddDisc(p, kRadius + 1); }
    void Draw(PixelContext* map) override {
        map->SetColors(rgba{230, 120, 60, 255}, rgba{60, 20, 10, 255});
        map->ShadeDisc(p, kRadius, 1);
    }
    Point p, v;
};

using Balls = std::vector<std::unique_ptr<Ball>>;

Balls makeBalls() {
    Balls balls;
    for (int i = 0; i < kBalls; ++i) balls.push_back(std::make_unique<Ball>(i));
    return balls;
}

// What the components of a cycle do per frame, onto one frame.
void advanceAndDraw(Balls& balls, PixelContext* frame) {
    for (auto& b : balls) {
        b->Advance();
        b->Draw(frame);
    }
}

struct Scene {
    BApplication* app;
    DirectDisplay* display;
    Balls balls;
};

// One display for the whole run, shown over the whole screen.
Scene& scene() {
    static Scene s = [] {
        (void)kScreenSet;
        Scene made;
        made.app = new BApplication("application/x-vnd.kuv-bench");
        made.display =
            new DirectDisplay("bench", BRect(0, 0, kWidth - 1, kHeight - 1), B_TITLED_WINDOW, 0);
        made.display->MoveTo(0, 0);
        made.display->ResizeTo(kWidth - 1, kHeight - 1);
        made.display->Show();
        made.balls = makeBalls();
        for (auto& b : made.balls) made.display->addDisplayComponent(*b);
        made.display->getContext()->AssertPixelInfo();
        made.display->Cycle(); // the base map and the regions
        return made;
    }();
    return s;
}

void BM_Cycle_Kuv(benchmark::State& state) {
    Scene& s = scene();
    std::fflush(stdout);
    for (auto _ : state) s.display->Cycle();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Cycle_Kuv)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Cycle_FullRedraw(benchmark::State& state) {
    Scene& s = scene();
    // The screen's pixels are taken as the cycle takes them, with the frame buffer's lock.
    auto* screen = dynamic_cast<DirectPixelContext*>(s.display->getContext());
    if (screen == nullptr) {
        state.SkipWithError("no direct screen surface");
        return;
    }
    Bitmap frame(BRect(0, 0, kWidth - 1, kHeight - 1), B_RGB32, false, true);
    Balls balls = makeBalls();
    for (auto _ : state) {
        frame.SetColor(PixelContext::white);
        frame.FillRect(Point(0, 0), Point(kWidth - 1, kHeight - 1));
        advanceAndDraw(balls, &frame);
        if (!screen->LockPixels()) continue;
        screen->CopyRect(Point(0, 0), Point(0, 0), frame.Size(), &frame);
        screen->UnlockPixels();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Cycle_FullRedraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Only drawing the balls, which every cycle does as well: the floor under any cycle, and so
// under the cycle's ratio to the full redraw.
void BM_Cycle_DrawingOnly(benchmark::State& state) {
    Bitmap frame(BRect(0, 0, kWidth - 1, kHeight - 1), B_RGB32, false, true);
    Balls balls = makeBalls();
    for (auto _ : state) {
        advanceAndDraw(balls, &frame);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Cycle_DrawingOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
