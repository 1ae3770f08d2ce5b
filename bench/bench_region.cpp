// Regions and region transfers on a 1920 x 1080 frame: the region of 64 discs of radius 40
// (this frame) and the same discs 3 pixels to the right (the previous frame), built, united
// and subtracted, filled onto a frame, restored from a backdrop and copied as an update, beside
// pixman regions with pixman's fill, composite and blit, SDL2's rectangle fill, and
// memset/memcpy of the same runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pixman.h>
#include <unistd.h>
// SDL2 by its own directory: the library puts the SDL 1.2 headers on the include path.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/LinedRegion.h"

namespace {

using kuv::pixel::Bitmap;
using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::pixel::rgba;
using kuv::util::Point;

// Sizes are in pixels. centres() relies on these values together: its margin of 48 has to stay
// above kRadius, and kShift is taken off its x range, so a larger radius needs a larger margin
// there too.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kDiscs = 64;
constexpr float kRadius = 40;
constexpr int kShift = 3;
const Point kSize(kW, kH);
const rgba kColour{40, 90, 200, 255};

// The disc centres: fixed, and far enough inside the frame that every span is on it.
const std::vector<Point>& centres() {
    // The list is built on the first call and then shared, so the LinedRegion side, the pixman
    // side and both shifts of one run work on the same discs.
    static const std::vector<Point> c = [] {
        std::mt19937 rng(2024);
        std::vector<Point> v;
        // x is 48 to 1868 and y is 48 to 1031. With radius 40 a disc reaches from 8 to 1908
        // across, 1911 once shifted by kShift, and from 8 to 1071 down, so nothing touches the
        // edges of 1920 x 1080. runsOf and the pixman boxes can therefore describe the same pixels
        // without clipping.
        for (int i = 0; i < kDiscs; ++i)
            v.emplace_back(float(48 + rng() % (kW - 96 - kShift)), float(48 + rng() % (kH - 96)));
        return v;
    }();
    return c;
}

// Reset comes first because callers hand in the same region again and again, and the discs of the
// last round must not stay in it. Monochromize runs once, after the last disc. dx moves the discs
// to the right: 0 gives this frame, kShift the previous one.
void buildKuv(LinedRegion& r, int dx) {
    r.Reset(kSize);
    for (const Point& c : centres()) r.AddDisc(Point(c.x + dx, c.y), kRadius);
    r.Monochromize();
}

// The spans AddDisc makes, disc by disc, as one-line boxes: what a pixman user hands in.
std::vector<pixman_box32_t> discSpans(int dx) {
    std::vector<pixman_box32_t> boxes;
    LinedRegion one(kSize, 32);
    for (const Point& c : centres()) {
        one.Reset(kSize);
        one.AddDisc(Point(c.x + dx, c.y), kRadius);
        for (int y = 0; y < kH; ++y)
            for (const LNode* n = one.FirstInLine(y); n; n = n->Next())
                boxes.push_back(pixman_box32_t{n->from, y, n->to + 1, y + 1});
    }
    return boxes;
}

// Owns one pixman region from init to fini. pixman_region32_t is a plain struct that can point to
// heap memory, so a member-wise copy would have two destructors free the same block; that is why
// copying is deleted.
struct PixmanRegion {
    explicit PixmanRegion(const std::vector<pixman_box32_t>& b) {
        pixman_region32_init_rects(&r, b.data(), int(b.size()));
    }
    PixmanRegion() { pixman_region32_init(&r); }
    ~PixmanRegion() { pixman_region32_fini(&r); }
    PixmanRegion(const PixmanRegion&) = delete;
    PixmanRegion& operator=(const PixmanRegion&) = delete;
    // pixman hands out a pointer into the region's own storage, which the next operation on the
    // region may replace. The boxes are copied out so that the caller's list does not depend on
    // that.
    std::vector<pixman_box32_t> boxes() const {
        int n = 0;
        const pixman_box32_t* b = pixman_region32_rectangles(&r, &n);
        return std::vector<pixman_box32_t>(b, b + n);
    }
    pixman_region32_t r;
};

// The region operations print their order checks; the benchmark's own table must stay
// readable, so standard output goes to /dev/null while they run.
class QuietStdout {
public:
    // Works on descriptor 1 and not on the FILE, so whatever writes to standard output in this
    // process is silenced. The flush comes first: text still buffered from before would otherwise
    // follow the descriptor to /dev/null and be lost.
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            // After dup2 descriptor 1 refers to /dev/null by itself, so the extra descriptor can
            // go.
            close(null);
        }
    }
    ~QuietStdout() {
        // What was printed while quiet may still sit in the stdio buffer. It must be flushed while
        // descriptor 1 is still /dev/null, or it would appear in the benchmark's table once the
        // descriptor is put back.
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_;
};

// A full frame with a fixed byte pattern. Writing the bytes here also touches the memory, so
// first-use page faults fall outside the timed loops. The pattern repeats every 256 bytes and
// moves on by one every 2048. For 1920 * 1080 * 4 = 8,294,400 bytes the product i * 131 stays near
// 1.09 billion, which fits in 32 bits.
std::unique_ptr<Bitmap> frame() {
    auto b = std::make_unique<Bitmap>(BRect(0, 0, kW - 1, kH - 1), B_RGB32, false, true);
    auto* bytes = static_cast<uint8_t*>(b->Bits());
    for (int32 i = 0; i < b->BitsLength(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 11));
    return b;
}

// The runs a region covers on the frame, merged per line, as byte ranges of the frame.
struct Run {
    // Both values are in bytes, and offset counts from the start of a frame whose rows are kW * 4
    // = 7680 bytes long with no padding. A bitmap with another row length cannot use these runs.
    size_t offset, bytes;
};

std::vector<Run> runsOf(const std::vector<const LinedRegion*>& regions) {
    std::vector<Run> runs;
    std::vector<uint8_t> line(kW);
    for (int y = 0; y < kH; ++y) {
        std::fill(line.begin(), line.end(), 0);
        for (const LinedRegion* r : regions)
            for (const LNode* n = r->FirstInLine(y); n; n = n->Next())
                for (int x = std::max<int>(n->from, 0); x <= std::min<int>(n->to, kW - 1); ++x)
                    line[size_t(x)] = 1;
        for (int x = 0; x < kW;) {
            if (!line[size_t(x)]) {
                ++x;
                continue;
            }
            const int a = x;
            while (x < kW && line[size_t(x)]) ++x;
            runs.push_back(Run{(size_t(y) * kW + a) * 4, size_t(x - a) * 4});
        }
    }
    return runs;
}

// The bytes one pass writes, for the throughput figures. Because runsOf joins overlaps, a pixel
// that two regions share counts once.
int64_t runBytes(const std::vector<Run>& runs) {
    int64_t n = 0;
    for (const Run& r : runs) n += int64_t(r.bytes);
    return n;
}

// --- building the region of 64 discs ---

void BM_RegionBuild_Kuv(benchmark::State& state) {
    // The region lives outside the loop, so an iteration measures Reset, the discs and
    // Monochromize on an existing object, not its construction.
    LinedRegion r(kSize, 32);
    for (auto _ : state) {
        buildKuv(r, 0);
        benchmark::DoNotOptimize(r.buffer);
    }
}
BENCHMARK(BM_RegionBuild_Kuv)->Unit(benchmark::kMicrosecond);

// The spans are worked out before timing starts, so pixman is spared the drawing of the discs,
// which the LinedRegion figure includes. On the other hand, init and fini sit inside the loop, so
// allocating and freeing the result is part of this time.
void BM_RegionBuild_Pixman(benchmark::State& state) {
    const std::vector<pixman_box32_t> spans = discSpans(0);
    for (auto _ : state) {
        pixman_region32_t r;
        pixman_region32_init_rects(&r, spans.data(), int(spans.size()));
        benchmark::DoNotOptimize(r.data);
        pixman_region32_fini(&r);
    }
}
BENCHMARK(BM_RegionBuild_Pixman)->Unit(benchmark::kMicrosecond);

// --- this frame's region united with / minus the previous frame's ---

template <bool Unite> void regionAlgebraKuv(benchmark::State& state) {
    LinedRegion a(kSize, 32), b(kSize, 32);
    buildKuv(b, kShift);
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        buildKuv(a, 0);
        state.ResumeTiming();
        if (Unite)
            a += b;
        else
            a -= b;
        benchmark::DoNotOptimize(a.buffer);
    }
}

// The result goes to a third region and both operands stay as they were, so nothing has to be
// rebuilt and the clock is never stopped, unlike in regionAlgebraKuv.
template <bool Unite> void regionAlgebraPixman(benchmark::State& state) {
    PixmanRegion a(discSpans(0)), b(discSpans(kShift)), out;
    for (auto _ : state) {
        if (Unite)
            pixman_region32_union(&out.r, &a.r, &b.r);
        else
            pixman_region32_subtract(&out.r, &a.r, &b.r);
        benchmark::DoNotOptimize(out.r.data);
    }
}

void BM_RegionUnion_Kuv(benchmark::State& state) {
    regionAlgebraKuv<true>(state);
}
void BM_RegionUnion_Pixman(benchmark::State& state) {
    regionAlgebraPixman<true>(state);
}
void BM_RegionSubtract_Kuv(benchmark::State& state) {
    regionAlgebraKuv<false>(state);
}
void BM_RegionSubtract_Pixman(benchmark::State& state) {
    regionAlgebraPixman<false>(state);
}
BENCHMARK(BM_RegionUnion_Kuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionUnion_Pixman)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionSubtract_Kuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionSubtract_Pixman)->Unit(benchmark::kMicrosecond);

// The checks += and -= begin with and whose findings they print: the two order checks, then
// the structural check of both lines' trees on every line both regions hold. Timed alone, the
// floor under either operation.
void prescribedChecks(const LinedRegion& mine, const LinedRegion& theirs, const char* name) {
    benchmark::DoNotOptimize(mine.check_order("op"));
    benchmark::DoNotOptimize(theirs.check_order(name));
    // A null entry in buffer is a line without spans. Lines that are empty in either region, or
    // lie beyond the shorter of the two, have no pair of trees to check and are passed over.
    for (int y = 0; y < mine.height && y < theirs.height; ++y) {
        if (!mine.buffer[y] || !theirs.buffer[y]) continue;
        benchmark::DoNotOptimize(mine.buffer[y]->Check("unknown"));
        benchmark::DoNotOptimize(theirs.buffer[y]->Check("unknown"));
    }
}

// The checks take both regions as const, so one build before the loop serves all iterations. Unite
// only picks the name that is passed to the second order check.
template <bool Unite> void regionChecks(benchmark::State& state) {
    LinedRegion a(kSize, 32), b(kSize, 32);
    buildKuv(a, 0);
    buildKuv(b, kShift);
    QuietStdout quiet;
    for (auto _ : state) prescribedChecks(a, b, Unite ? "add" : "sub");
}
void BM_RegionUnion_Checks(benchmark::State& state) {
    regionChecks<true>(state);
}
void BM_RegionSubtract_Checks(benchmark::State& state) {
    regionChecks<false>(state);
}
BENCHMARK(BM_RegionUnion_Checks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionSubtract_Checks)->Unit(benchmark::kMicrosecond);

// --- random one-line rectangles (2 to 40 pixels wide) on the frame, 100 to 100k of them ---

std::vector<pixman_box32_t> randomLines(int count, uint32_t seed) {
    // The seed fixes the sequence, so calls with the same count and seed return the same boxes;
    // the callers use 7 for the left operand or single region and 8 for the right one. x is at
    // most 1879 and w at most 40, so x2 is at most 1919 and every box lies on the frame. Boxes may
    // overlap.
    std::mt19937 rng(seed);
    std::vector<pixman_box32_t> boxes;
    for (int i = 0; i < count; ++i) {
        const int y = int(rng() % kH), x = int(rng() % (kW - 40)), w = 2 + int(rng() % 39);
        boxes.push_back(pixman_box32_t{x, y, x + w, y + 1});
    }
    return boxes;
}

// The counterpart of buildKuv for boxes. BRect edges are inclusive and pixman's far edges are not,
// hence x2 - 1 and y1 used for both top and bottom: {100, 5, 140, 6} becomes BRect(100, 5, 139,
// 5).
void buildRects(LinedRegion& r, const std::vector<pixman_box32_t>& boxes) {
    r.Reset(kSize);
    for (const pixman_box32_t& b : boxes)
        r.AddRect(nullptr, BRect(float(b.x1), float(b.y1), float(b.x2 - 1), float(b.y1)));
    r.Monochromize();
}

void BM_RectsBuild_Kuv(benchmark::State& state) {
    const auto boxes = randomLines(int(state.range(0)), 7);
    LinedRegion r(kSize, 32);
    QuietStdout quiet; // beyond the first pool block
    for (auto _ : state) {
        buildRects(r, boxes);
        benchmark::DoNotOptimize(r.buffer);
    }
}

void BM_RectsBuild_Pixman(benchmark::State& state) {
    const auto boxes = randomLines(int(state.range(0)), 7);
    for (auto _ : state) {
        pixman_region32_t r;
        pixman_region32_init_rects(&r, boxes.data(), int(boxes.size()));
        benchmark::DoNotOptimize(r.data);
        pixman_region32_fini(&r);
    }
}

// Both operands have state.range(0) rectangles, from different seeds so that they differ. As in
// regionAlgebraKuv, a is rebuilt off the clock in each round. The output is silenced before the
// first buildRects, since building can print too.
template <bool Unite> void rectsAlgebraKuv(benchmark::State& state) {
    const auto mine = randomLines(int(state.range(0)), 7),
               theirs = randomLines(int(state.range(0)), 8);
    LinedRegion a(kSize, 32), b(kSize, 32);
    QuietStdout quiet;
    buildRects(b, theirs);
    for (auto _ : state) {
        state.PauseTiming();
        buildRects(a, mine);
        state.ResumeTiming();
        if (Unite)
            a += b;
        else
            a -= b;
        benchmark::DoNotOptimize(a.buffer);
    }
}

// Uses the same seeds as rectsAlgebraKuv, so the checks run on the very operands that += and -=
// get there, and the two times can be set side by side for each count.
template <bool Unite> void rectsAlgebraChecks(benchmark::State& state) {
    const auto mine = randomLines(int(state.range(0)), 7),
               theirs = randomLines(int(state.range(0)), 8);
    LinedRegion a(kSize, 32), b(kSize, 32);
    QuietStdout quiet;
    buildRects(a, mine);
    buildRects(b, theirs);
    for (auto _ : state) prescribedChecks(a, b, Unite ? "add" : "sub");
}

template <bool Unite> void rectsAlgebraPixman(benchmark::State& state) {
    PixmanRegion a(randomLines(int(state.range(0)), 7)), b(randomLines(int(state.range(0)), 8)),
        out;
    for (auto _ : state) {
        if (Unite)
            pixman_region32_union(&out.r, &a.r, &b.r);
        else
            pixman_region32_subtract(&out.r, &a.r, &b.r);
        benchmark::DoNotOptimize(out.r.data);
    }
}

void BM_RectsUnion_Kuv(benchmark::State& state) {
    rectsAlgebraKuv<true>(state);
}
void BM_RectsUnion_Checks(benchmark::State& state) {
    rectsAlgebraChecks<true>(state);
}
void BM_RectsUnion_Pixman(benchmark::State& state) {
    rectsAlgebraPixman<true>(state);
}
void BM_RectsSubtract_Kuv(benchmark::State& state) {
    rectsAlgebraKuv<false>(state);
}
void BM_RectsSubtract_Checks(benchmark::State& state) {
    rectsAlgebraChecks<false>(state);
}
void BM_RectsSubtract_Pixman(benchmark::State& state) {
    rectsAlgebraPixman<false>(state);
}
// The expansion begins with an arrow and is written straight after BENCHMARK(...), so it continues
// that expression; the semicolon is left to the line that uses it. Each Arg adds a run whose count
// arrives as state.range(0).
#define KUV_RECT_COUNTS                                                                            \
    ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_RectsBuild_Kuv) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsBuild_Pixman) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsUnion_Kuv) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsUnion_Checks) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsUnion_Pixman) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsSubtract_Kuv) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsSubtract_Checks) KUV_RECT_COUNTS;
BENCHMARK(BM_RectsSubtract_Pixman) KUV_RECT_COUNTS;
#undef KUV_RECT_COUNTS

// --- floors: work the exact operations cannot skip, timed alone ---

// Walking every span of the frame's region with First/Next, as each transfer does per frame.
void BM_RegionSpanWalk_Kuv(benchmark::State& state) {
    LinedRegion r(kSize, 32);
    buildKuv(r, 0);
    for (auto _ : state) {
        // The sum has no meaning of its own. It makes the loop read both ends of each span, and
        // handing it to DoNotOptimize keeps the compiler from dropping the walk.
        long sum = 0;
        for (int y = 0; y < kH; ++y)
            for (const LNode* n = r.FirstInLine(y); n; n = n->Next()) sum += n->from + n->to;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RegionSpanWalk_Kuv)->Unit(benchmark::kMicrosecond);

// One of the two order checks with which += and -= begin (and print).
void BM_RegionOrderCheck_Kuv(benchmark::State& state) {
    LinedRegion r(kSize, 32);
    buildKuv(r, 0);
    QuietStdout quiet;
    for (auto _ : state) benchmark::DoNotOptimize(r.check_order("op"));
}
BENCHMARK(BM_RegionOrderCheck_Kuv)->Unit(benchmark::kMicrosecond);

// --- filling the region onto a frame ---

void BM_SetLinedRegion_Kuv(benchmark::State& state) {
    auto b = frame();
    b->SetColor(kColour);
    LinedRegion r(kSize, 32);
    buildKuv(r, 0);
    // Counted before the loop, as runsOf is slow and must not be timed. SetBytesProcessed wants
    // the total over the whole run, hence the product with the iteration count at the end.
    const int64_t bytes = runBytes(runsOf({&r}));
    for (auto _ : state) {
        b->SetLinedRegion(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_SetLinedRegion_Kuv)->Unit(benchmark::kMicrosecond);

// The floor under the fill: the runs are already joined and flat, so neither the region's lines
// nor a four-byte colour have to be handled, and one repeated byte is enough.
void BM_SetLinedRegion_Memset(benchmark::State& state) {
    auto b = frame();
    LinedRegion r(kSize, 32);
    buildKuv(r, 0);
    const std::vector<Run> runs = runsOf({&r});
    auto* base = static_cast<uint8_t*>(b->Bits());
    for (auto _ : state) {
        for (const Run& run : runs) std::memset(base + run.offset, 0x3c, run.bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * runBytes(runs));
}
BENCHMARK(BM_SetLinedRegion_Memset)->Unit(benchmark::kMicrosecond);

// pixman_fill takes its stride in 32-bit words, so BytesPerRow is divided by 4. pixman joins
// neighbouring lines with equal spans into one taller box, which is why the height comes from the
// box and is not fixed at 1. The fill word's bytes, from the lowest up, are 40, 90, 200 and 255,
// the values listed in kColour.
void BM_SetLinedRegion_PixmanFill(benchmark::State& state) {
    auto b = frame();
    const PixmanRegion region(discSpans(0));
    const std::vector<pixman_box32_t> boxes = region.boxes();
    auto* bits = static_cast<uint32_t*>(b->Bits());
    const int stride = b->BytesPerRow() / 4;
    for (auto _ : state) {
        for (const pixman_box32_t& x : boxes)
            pixman_fill(bits, stride, 32, x.x1, x.y1, x.x2 - x.x1, x.y2 - x.y1, 0xffc85a28u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetLinedRegion_PixmanFill)->Unit(benchmark::kMicrosecond);

void BM_SetLinedRegion_SDLFillRects(benchmark::State& state) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) {
        state.SkipWithError("no SDL surface");
        return;
    }
    // Writes the whole surface once so that its pages are in place before timing, as frame() does
    // for the bitmaps. pitch is in bytes and may include padding.
    std::memset(s->pixels, 0x5a, size_t(s->pitch) * kH);
    const PixmanRegion region(discSpans(0));
    std::vector<SDL_Rect> rects;
    // SDL wants width and height where pixman has far edges: {10, 5, 20, 6} becomes x 10, y 5,
    // width 10, height 1. The colour is likewise mapped to the surface's format once, ahead of the
    // loop.
    for (const pixman_box32_t& x : region.boxes())
        rects.push_back(SDL_Rect{x.x1, x.y1, x.x2 - x.x1, x.y2 - x.y1});
    const Uint32 colour = SDL_MapRGB(s->format, kColour.red, kColour.green, kColour.blue);
    for (auto _ : state) {
        SDL_FillRects(s, rects.data(), int(rects.size()), colour);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(s);
}
BENCHMARK(BM_SetLinedRegion_SDLFillRects)->Unit(benchmark::kMicrosecond);

// --- restoring the background: the previous frame's region copied from a backdrop ---

// The screen's frame buffer with a window on it: the window's rows are parts of the screen's.
class WindowOnFrame : public kuv::pixel::PixelContext {
public:
    // Keeps a reference to the screen, which must outlive this object. The window's right and
    // bottom edges are given as one past the last pixel.
    WindowOnFrame(Bitmap& screen, clipping_rect window) : screen_(screen), window_(window) {}
    // Takes over the screen's pixel pointer and layout afresh on each call, so rows keep the
    // screen's length while window_bounds places the window within them. The clip rectangle has
    // inclusive edges, so one is taken off: a window of {160, 90, 1760, 990} is clipped to 160 to
    // 1759 and 90 to 989. The old list is deleted before it is replaced, so repeated calls do not
    // pile up memory.
    bool ValidatePixelInfo() override {
        pixel_ptr = screen_.Bits();
        pixel_w = screen_.pixel_w;
        pixel_h = screen_.pixel_h;
        pixel_size = screen_.pixel_size;
        pixel_type = screen_.pixel_type;
        window_bounds = window_;
        delete[] clip_list;
        clip_list = new clipping_rect[1]{
            clipping_rect{window_.left, window_.top, window_.right - 1, window_.bottom - 1}};
        clip_list_count = 1;
        return true;
    }

private:
    Bitmap& screen_;
    clipping_rect window_;
};

// Base map and backdrop of one layout, as the cycle restores the base map in plain mode.
void BM_CopyLinedRegion_Kuv(benchmark::State& state) {
    auto base = frame(), backdrop = frame();
    LinedRegion r(kSize, 32);
    buildKuv(r, 0);
    const int64_t bytes = runBytes(runsOf({&r}));
    for (auto _ : state) {
        base->CopyLinedRegion(*backdrop, r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_CopyLinedRegion_Kuv)->Unit(benchmark::kMicrosecond);

// Both frames have the same layout, so one offset serves source and destination.
// BM_CopyLinedRegionWindow_Memcpy needs two.
void BM_CopyLinedRegion_Memcpy(benchmark::State& state) {
    auto base = frame(), backdrop = frame();
    LinedRegion r(kSize, 32);
    buildKuv(r, 0);
    const std::vector<Run> runs = runsOf({&r});
    auto* dst = static_cast<uint8_t*>(base->Bits());
    const auto* src = static_cast<const uint8_t*>(backdrop->Bits());
    for (auto _ : state) {
        for (const Run& run : runs) std::memcpy(dst + run.offset, src + run.offset, run.bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * runBytes(runs));
}
BENCHMARK(BM_CopyLinedRegion_Memcpy)->Unit(benchmark::kMicrosecond);

// A window of the frame's size less a margin, away from the screen's origin, restored from a
// backdrop of the window's size: rows of two lengths, as when a display leaves a mode.
constexpr int kMarginX = 160, kMarginY = 90;
// 1600 x 900: the margins of 160 and 90 are taken off on both sides. A backdrop row is then 6400
// bytes of pixels against 7680 on the screen.
const Point kWindowSize(kW - 2 * kMarginX, kH - 2 * kMarginY);

// The centres are moved by the margins into window coordinates. They were chosen for the full
// frame, so some can now lie near or beyond the window's edge: a centre at x = 48 moves to -112.
// The region is made for the window's size and not for kSize.
void BM_CopyLinedRegionWindow_Kuv(benchmark::State& state) {
    auto screen = frame();
    Bitmap backdrop(BRect(0, 0, kWindowSize.x - 1, kWindowSize.y - 1), B_RGB32, false, true);
    WindowOnFrame window(*screen, clipping_rect{kMarginX, kMarginY, kW - kMarginX, kH - kMarginY});
    LinedRegion r(kWindowSize, 32);
    r.Reset(kWindowSize);
    for (const Point& c : centres()) r.AddDisc(Point(c.x - kMarginX, c.y - kMarginY), kRadius);
    r.Monochromize();
    for (auto _ : state) {
        window.CopyLinedRegion(backdrop, r);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyLinedRegionWindow_Kuv)->Unit(benchmark::kMicrosecond);

void BM_CopyLinedRegionWindow_Memcpy(benchmark::State& state) {
    auto screen = frame();
    Bitmap backdrop(BRect(0, 0, kWindowSize.x - 1, kWindowSize.y - 1), B_RGB32, false, true);
    LinedRegion r(kWindowSize, 32);
    r.Reset(kWindowSize);
    for (const Point& c : centres()) r.AddDisc(Point(c.x - kMarginX, c.y - kMarginY), kRadius);
    r.Monochromize();
    // Source and destination rows differ in length, so each piece carries its own offset into
    // either buffer. For the window's first pixel, from is 0 and to is (90 * 1920 + 160) * 4 =
    // 691840.
    struct Piece {
        size_t to, from, bytes;
    };
    std::vector<Piece> pieces;
    const int ww = int(kWindowSize.x), wh = int(kWindowSize.y);
    for (int y = 0; y < wh; ++y)
        for (const LNode* n = r.FirstInLine(y); n; n = n->Next()) {
            // Cuts the span to the window. One that lies wholly outside, say -50 to -10, gives a =
            // 0 and b = -10 and is dropped by the test below. Cutting first also keeps a from
            // being negative when it enters the unsigned offset.
            const int a = std::max<int>(n->from, 0), b = std::min<int>(n->to, ww - 1);
            if (a <= b)
                pieces.push_back(Piece{(size_t(y + kMarginY) * kW + a + kMarginX) * 4,
                                       (size_t(y) * ww + a) * 4, size_t(b - a + 1) * 4});
        }
    auto* dst = static_cast<uint8_t*>(screen->Bits());
    const auto* src = static_cast<const uint8_t*>(backdrop.Bits());
    for (auto _ : state) {
        for (const Piece& p : pieces) std::memcpy(dst + p.to, src + p.from, p.bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyLinedRegionWindow_Memcpy)->Unit(benchmark::kMicrosecond);

// --- the update: this frame's and the previous frame's regions from a base map ---

void BM_CopyUpdating_Kuv(benchmark::State& state) {
    auto screen = frame(), base = frame();
    LinedRegion cur(kSize, 32), prev(kSize, 32);
    buildKuv(cur, 0);
    buildKuv(prev, kShift);
    // The two regions overlap widely, being the same discs 3 pixels apart. Passing both to runsOf
    // counts the shared pixels once, so the throughput refers to the union.
    const int64_t bytes = runBytes(runsOf({&cur, &prev}));
    for (auto _ : state) {
        screen->CopyLinedRegionUpdating(*base, cur, prev);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_CopyUpdating_Kuv)->Unit(benchmark::kMicrosecond);

// The union of the two regions is worked out before the loop, so this is the bare copy. The pixman
// versions below unite the regions anew in each iteration.
void BM_CopyUpdating_Memcpy(benchmark::State& state) {
    auto screen = frame(), base = frame();
    LinedRegion cur(kSize, 32), prev(kSize, 32);
    buildKuv(cur, 0);
    buildKuv(prev, kShift);
    const std::vector<Run> runs = runsOf({&cur, &prev});
    auto* dst = static_cast<uint8_t*>(screen->Bits());
    const auto* src = static_cast<const uint8_t*>(base->Bits());
    for (auto _ : state) {
        for (const Run& run : runs) std::memcpy(dst + run.offset, src + run.offset, run.bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * runBytes(runs));
}
BENCHMARK(BM_CopyUpdating_Memcpy)->Unit(benchmark::kMicrosecond);

// The images wrap the bitmaps' pixels without copying them. Members are initialised in the order
// they are declared, so screen and base must stay ahead of dst and src, whose initialisers read
// their bits.
struct PixmanFrames {
    PixmanFrames()
        : screen(frame()), base(frame()),
          dst(pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                       static_cast<uint32_t*>(screen->Bits()),
                                       screen->BytesPerRow())),
          src(pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                       static_cast<uint32_t*>(base->Bits()), base->BytesPerRow())),
          cur(discSpans(0)), prev(discSpans(kShift)) {}
    // The body runs before the members are destroyed, so the images are released while the pixels
    // they point to still exist.
    ~PixmanFrames() {
        pixman_image_unref(dst);
        pixman_image_unref(src);
    }
    std::unique_ptr<Bitmap> screen, base;
    pixman_image_t* dst;
    pixman_image_t* src;
    PixmanRegion cur, prev, both;
};

// The composite call names the whole frame, and the clip region set on the destination limits it
// to the union. The clip has to be set again after each union, as pixman keeps its own copy of the
// region. PIXMAN_OP_SRC replaces pixels and does not blend.
void BM_CopyUpdating_PixmanComposite(benchmark::State& state) {
    PixmanFrames f;
    for (auto _ : state) {
        pixman_region32_union(&f.both.r, &f.cur.r, &f.prev.r);
        pixman_image_set_clip_region32(f.dst, &f.both.r);
        pixman_image_composite32(PIXMAN_OP_SRC, f.src, nullptr, f.dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyUpdating_PixmanComposite)->Unit(benchmark::kMicrosecond);

void BM_CopyUpdating_PixmanBlt(benchmark::State& state) {
    PixmanFrames f;
    auto* dst = static_cast<uint32_t*>(f.screen->Bits());
    auto* src = static_cast<uint32_t*>(f.base->Bits());
    const int stride = f.screen->BytesPerRow() / 4;
    // pixman_blt returns false when it has no fast path for the depth and processor. One pixel is
    // tried before the loop, because the loop ignores the result and would otherwise time calls
    // that copy nothing.
    if (!pixman_blt(src, dst, stride, stride, 32, 32, 0, 0, 0, 0, 1, 1)) {
        state.SkipWithError("pixman_blt has no path for this format");
        return;
    }
    for (auto _ : state) {
        pixman_region32_union(&f.both.r, &f.cur.r, &f.prev.r);
        int n = 0;
        // The pointer leads into both's own storage and holds only until the next union, so it is
        // fetched again in each iteration. Source and destination use the same coordinates, as the
        // frames have the same layout.
        const pixman_box32_t* b = pixman_region32_rectangles(&f.both.r, &n);
        for (int i = 0; i < n; ++i)
            pixman_blt(src, dst, stride, stride, 32, 32, b[i].x1, b[i].y1, b[i].x1, b[i].y1,
                       b[i].x2 - b[i].x1, b[i].y2 - b[i].y1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyUpdating_PixmanBlt)->Unit(benchmark::kMicrosecond);

} // namespace
