// Display cycles with 4, 64 and 256 moving balls, against redrawing the whole frame (clear,
// draw every ball, copy the frame to the screen) and against drawing the balls alone; and the
// parts of one 64-ball cycle (region build, whitening, restoring, the updating copy) timed
// alone on the display's own regions.
//
// The screen server reads its size once per process, so one process serves one screen:
// KUV_BENCH_SCREEN (e.g. "640x480", default 1920x1080) picks it and names the rows, and
// KUV_BENCH_RADIUS the balls' radius (default 40). bench/compare runs the binary per screen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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
using kuv::pixel::LNode;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;

namespace {

struct Screen {
    int w = 1920, h = 1080;
    float radius = 40;
    std::string name = "1920x1080";
};

// Read once, before the screen server's first use: it takes KUV_SCREEN then.
const Screen& screen() {
    static const Screen s = [] {
        Screen made;
        if (const char* v = std::getenv("KUV_BENCH_SCREEN")) {
            int w = 0, h = 0;
            if (std::sscanf(v, "%dx%d", &w, &h) == 2 && w >= 256 && h >= 256 && w < 4096 &&
                h < 4096)
                made.w = w, made.h = h;
        }
        if (const char* v = std::getenv("KUV_BENCH_RADIUS")) {
            const float r = std::strtof(v, nullptr);
            if (r >= 1 && r <= 200) made.radius = r;
        }
        made.name = std::to_string(made.w) + "x" + std::to_string(made.h);
        const std::string mode = made.name + "x32";
        setenv("KUV_SCREEN", mode.c_str(), 1);
        setenv("KUV_APP_PATH", "", 0);
        return made;
    }();
    return s;
}

class Ball : public DisplayComponent {
public:
    explicit Ball(int i)
        : r(screen().radius), p(r + 20 + (i * 211) % (screen().w - 2 * int(r) - 40),
                                r + 20 + (i * 127) % (screen().h - 2 * int(r) - 40)),
          v(3 + i % 5, 2 + i % 3) {}
    void Advance() override {
        p += v;
        if (p.x < r + 2 || p.x > screen().w - r - 3) v.x = -v.x;
        if (p.y < r + 2 || p.y > screen().h - r - 3) v.y = -v.y;
    }
    void AddToRegion(LinedRegion* region) override { region->AddDisc(p, r + 1); }
    void Draw(PixelContext* map) override {
        map->SetColors(rgba{230, 120, 60, 255}, rgba{60, 20, 10, 255});
        map->ShadeDisc(p, r, 1);
    }
    float r;
    Point p, v;
};

using Balls = std::vector<std::unique_ptr<Ball>>;

Balls makeBalls(int count) {
    Balls balls;
    for (int i = 0; i < count; ++i) balls.push_back(std::make_unique<Ball>(i));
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
    BApplication* app = nullptr;
    DirectDisplay* display = nullptr;
    Balls balls;
};

// One display for the whole run, shown over the whole screen.
Scene& scene() {
    static Scene s = [] {
        const Screen& sc = screen();
        Scene made;
        made.app = new BApplication("application/x-vnd.kuv-bench");
        made.display =
            new DirectDisplay("bench", BRect(0, 0, sc.w - 1, sc.h - 1), B_TITLED_WINDOW, 0);
        made.display->MoveTo(0, 0);
        made.display->ResizeTo(sc.w - 1, sc.h - 1);
        made.display->Show();
        made.display->getContext()->AssertPixelInfo();
        made.display->Cycle(); // the base map and the regions
        return made;
    }();
    return s;
}

// The display with `count` fresh balls, after a few cycles (both regions hold frames).
Scene& sceneWith(int count) {
    Scene& s = scene();
    for (auto& b : s.balls) s.display->removeDisplayComponent(*b);
    s.balls = makeBalls(count);
    for (auto& b : s.balls) s.display->addDisplayComponent(*b);
    std::fflush(stdout);
    for (int i = 0; i < 3; ++i) s.display->Cycle();
    return s;
}

// Pixels in the union of the display's two regions: what a cycle copies to the screen.
int64_t changedPixels(const DirectDisplay& d) {
    const int w = screen().w;
    std::vector<uint8_t> line(static_cast<size_t>(w));
    int64_t n = 0;
    for (int y = 0; y < screen().h; ++y) {
        std::fill(line.begin(), line.end(), 0);
        for (const LinedRegion* r : d.regions)
            for (const LNode* s = r ? r->FirstInLine(y) : nullptr; s; s = s->Next())
                for (int x = std::max<int>(s->from, 0); x <= std::min<int>(s->to, w - 1); ++x)
                    line[size_t(x)] = 1;
        for (uint8_t c : line) n += c;
    }
    return n;
}

void countsFor(benchmark::State& state, int64_t changed) {
    const double pixels = double(screen().w) * screen().h;
    state.counters["changed_share"] = double(changed) / pixels;
    // Seconds per changed pixel (printed as, e.g., 2.1n).
    state.counters["per_changed_px"] =
        benchmark::Counter(double(changed), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

void cycleKuv(benchmark::State& state) {
    Scene& s = sceneWith(int(state.range(0)));
    for (auto _ : state) s.display->Cycle();
    countsFor(state, changedPixels(*s.display));
}

void cycleFullRedraw(benchmark::State& state) {
    Scene& s = sceneWith(int(state.range(0)));
    const int64_t changed = changedPixels(*s.display);
    // The screen's pixels are taken as the cycle takes them, with the frame buffer's lock.
    auto* screenContext = dynamic_cast<DirectPixelContext*>(s.display->getContext());
    if (screenContext == nullptr) {
        state.SkipWithError("no direct screen surface");
        return;
    }
    const int w = screen().w, h = screen().h;
    Bitmap frame(BRect(0, 0, w - 1, h - 1), B_RGB32, false, true);
    Balls balls = makeBalls(int(state.range(0)));
    for (auto _ : state) {
        frame.SetColor(PixelContext::white);
        frame.FillRect(Point(0, 0), Point(w - 1, h - 1));
        advanceAndDraw(balls, &frame);
        if (!screenContext->LockPixels()) continue;
        screenContext->CopyRect(Point(0, 0), Point(0, 0), frame.Size(), &frame);
        screenContext->UnlockPixels();
    }
    countsFor(state, changed);
}

// Only drawing the balls, which every cycle does as well: the floor under any cycle, and so
// under the cycle's ratio to the full redraw.
void cycleDrawingOnly(benchmark::State& state) {
    Scene& s = sceneWith(int(state.range(0)));
    const int64_t changed = changedPixels(*s.display);
    Bitmap frame(BRect(0, 0, screen().w - 1, screen().h - 1), B_RGB32, false, true);
    Balls balls = makeBalls(int(state.range(0)));
    for (auto _ : state) {
        advanceAndDraw(balls, &frame);
        benchmark::ClobberMemory();
    }
    countsFor(state, changed);
}

// --- the parts of one cycle, on the display's regions and base map, 64 balls ---

constexpr int kPartBalls = 64;

void partBuild(benchmark::State& state) {
    Scene& s = sceneWith(kPartBalls);
    LinedRegion r(Point(float(screen().w), float(screen().h)), 32);
    for (auto _ : state) {
        r.Reset(r.Size());
        for (auto& b : s.balls) b->AddToRegion(&r);
        r.Monochromize();
        benchmark::DoNotOptimize(r.buffer);
    }
}

void partWhiten(benchmark::State& state) {
    Scene& s = sceneWith(kPartBalls);
    PixelContext* map = s.display->getBaseMap();
    const LinedRegion& before = *s.display->regions[1 - s.display->current];
    for (auto _ : state) {
        map->SetColors(PixelContext::white, PixelContext::black);
        map->SetLinedRegion(before);
        benchmark::ClobberMemory();
    }
}

void partRestore(benchmark::State& state) {
    Scene& s = sceneWith(kPartBalls);
    PixelContext* map = s.display->getBaseMap();
    Bitmap backdrop(BRect(0, 0, screen().w - 1, screen().h - 1), map->pixel_type, false, true);
    const LinedRegion& before = *s.display->regions[1 - s.display->current];
    for (auto _ : state) {
        map->CopyLinedRegion(backdrop, before);
        benchmark::ClobberMemory();
    }
}

void partUpdate(benchmark::State& state) {
    Scene& s = sceneWith(kPartBalls);
    auto* screenContext = dynamic_cast<DirectPixelContext*>(s.display->getContext());
    if (screenContext == nullptr) {
        state.SkipWithError("no direct screen surface");
        return;
    }
    PixelContext* map = s.display->getBaseMap();
    const LinedRegion& now = *s.display->regions[1 - s.display->current]; // the last frame's
    const LinedRegion& before = *s.display->regions[s.display->current];
    for (auto _ : state) {
        if (!screenContext->LockPixels()) continue;
        screenContext->CopyLinedRegionUpdating(*map, now, before);
        screenContext->UnlockPixels();
    }
    countsFor(state, changedPixels(*s.display));
}

// Rows named by the screen, so that reports of several processes can be read together.
const bool kRegistered = [] {
    const std::string at = "/" + screen().name;
    struct Row {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    for (const Row& row :
         {Row{"BM_Cycle_Kuv", cycleKuv}, Row{"BM_Cycle_FullRedraw", cycleFullRedraw},
          Row{"BM_Cycle_DrawingOnly", cycleDrawingOnly}})
        benchmark::RegisterBenchmark((row.name + at).c_str(), row.fn)
            ->ArgName("balls")
            ->Arg(4)
            ->Arg(64)
            ->Arg(256)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    for (const Row& row :
         {Row{"BM_CycleBuild_Kuv", partBuild}, Row{"BM_CycleWhiten_Kuv", partWhiten},
          Row{"BM_CycleRestore_Kuv", partRestore}, Row{"BM_CycleUpdate_Kuv", partUpdate}})
        benchmark::RegisterBenchmark((row.name + at + "/balls:64").c_str(), row.fn)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    return true;
}();

} // namespace
