// Region shading: levels from span arrays and from source surfaces through colour ramps, the
// background of cleared and "off" regions, the merges of the regions, and the clipping.
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/ColorContinuum.h"
#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "support/MemoryContext.h"
#include "support/PixelFormulas.h"

using kuv::pixel::ColorContinuum;
using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::printed;

using kuvtest::encode16;
using kuvtest::pack;
using kuvtest::rampEntry;

namespace {

// Draws spans of regions through colour ramps and compares the pixels with values worked out
// separately by rampEntry and then pack or encode16. Three calls are covered: levels from float
// arrays attached to spans, levels from one source surface with a second region to reset, and
// several on-regions with their own sources and ramps beside off-regions. The first two use the
// ramp installed with UseColorContinuum beforehand, while the third takes its ramps as arguments.
// Surfaces are mostly pre-filled with a marker, so pixels that should stay alone can be checked
// too. Two random tests compare the merges with a simple per-pixel rule.
const rgba kDark{0, 0, 64, 255}, kLight{255, 200, 0, 255};
// Four different components, so swapped channels would not pass as the background.
const rgba kBackground{7, 8, 9, 10};
// The word that fill(0x5a) leaves in a 32-bit pixel; the two have to change together.
const uint32_t kUntouched = 0x5a5a5a5a;

// Adds [from, to] with data to a line. Spans left of column 0 come from nodes of our own
// (AddVLine would warn about them); the nodes live as long as the test program.
void addSpan(LinedRegion& r, int y, int from, int to, void* data = nullptr) {
    // A deque keeps its elements in place when it grows at the end, so the node pointers already
    // handed to regions stay valid. A vector would move them.
    static std::deque<LNode> nodes;
    // Only non-empty spans take this path. An empty span that ends left of column 0 falls through
    // to AddVLine, where -2 would be cast to 65534, so callers avoid it.
    if (from < 0 && to >= from) {
        nodes.emplace_back(data, short(from), short(to));
        r.AddLNode(y, &nodes.back());
        return;
    }
    // AddVLine takes no data pointer, so the array is attached afterwards by searching the line
    // for the new span.
    r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(from),
               static_cast<unsigned short>(to));
    if (!data) return;
    // Matches on both ends and on data still being null, so two spans with the same ends can each
    // get their own array.
    for (LNode* n = r.FirstInLine(y); n; n = n->Next())
        if (n->from == from && n->to == to && n->data == nullptr) {
            n->data = data;
            return;
        }
}

// A 32-bit surface of w x h with the background colour set and every pixel kUntouched.
struct Surface32 : MemoryContext {
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed validation is
    // recorded with EXPECT and the test runs on.
    Surface32(int w, int h) : MemoryContext(w, h, 4) {
        EXPECT_TRUE(AssertPixelInfo());
        SetBGColor(kBackground);
        fill(0x5a);
    }
};

// --- ShadeLinedRegionUCharArray ---

TEST(ShadeUCharArray, LevelsAreTheLowBitsOfTheTruncatedElements) {
    Surface32 m(32, 4);
    // The ramp is built for this surface and has to be installed before shading; rampEntry(kLight,
    // kDark, level) gives the colour expected from it.
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    LinedRegion r(Point(32, 4), 0);
    float levels[] = {0.0f, 63.9f, 128.5f, 255.0f, 256.0f};
    // Element 0 belongs to the span's first column, so column 10 takes 0.0 and column 14 takes
    // 256.0.
    addSpan(r, 1, 10, 14, levels);
    m.ShadeLinedRegionUCharArray(r);
    // Fractions are cut first (63.9 gives 63), then the low eight bits are kept (256 gives 0).
    const int want[] = {0, 63, 128, 255, 0};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(m.word(10 + k, 1), pack(rampEntry(kLight, kDark, want[k])));
    EXPECT_EQ(m.word(9, 1), kUntouched);
    EXPECT_EQ(m.word(15, 1), kUntouched);
    EXPECT_EQ(m.word(10, 0), kUntouched);
    EXPECT_TRUE(m.guardsIntact());
}

TEST(ShadeUCharArray, OddElementsAndSpans) {
    Surface32 m(40, 3);
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    LinedRegion r(Point(40, 3), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Columns 2 to 8 take these in order. 511.7 is cut to 511, or 0x1FF, whose low byte is 255.
    // 3e9 is beyond a 32-bit int but still has to wrap by its low bits, which are 0.
    float odd[] = {nan, inf, -inf, -1.0f, 1e20f, 511.7f, 3e9f};
    addSpan(r, 0, 2, 8, odd);
    float one[] = {200, 200, 200, 200};
    addSpan(r, 1, 20, 17, one); // negative: skipped, cursor unchanged
    addSpan(r, 1, 25, 28);      // no array: skipped
    addSpan(r, 1, 18, 21, one);
    m.ShadeLinedRegionUCharArray(r);
    EXPECT_EQ(m.word(2, 0), kUntouched); // NaN and infinities draw nothing
    EXPECT_EQ(m.word(3, 0), kUntouched);
    EXPECT_EQ(m.word(4, 0), kUntouched);
    EXPECT_EQ(m.word(5, 0), pack(rampEntry(kLight, kDark, 255))); // -1
    // 1e20 does not fit a 64-bit integer, so the remainder is taken in double. A float of that
    // size is a multiple of 256, so the expected level is 0.
    EXPECT_EQ(m.word(6, 0),
              pack(rampEntry(kLight, kDark, int(std::fmod(double(1e20f), 256))))); // wraps
    EXPECT_EQ(m.word(7, 0), pack(rampEntry(kLight, kDark, 255)));                  // 511
    EXPECT_EQ(m.word(8, 0), pack(rampEntry(kLight, kDark, int(3000000000ll % 256))));
    // All four columns are drawn, so the skipped span [20, 17] did not push the cursor into them.
    for (int x = 18; x <= 21; ++x) EXPECT_EQ(m.word(x, 1), pack(rampEntry(kLight, kDark, 200)));
    for (int x = 25; x <= 28; ++x) EXPECT_EQ(m.word(x, 1), kUntouched);
}

// Pieces stay within the clip rectangle's columns, also when a span that ends left of it sets
// the cursor back; a span cut on the left keeps its gradient in place.
TEST(ShadeUCharArray, PiecesStayInsideTheClipRectangle) {
    Surface32 m(40, 3);
    m.clips = {clipping_rect{10, 0, 29, 2}};
    // The constructor has already validated the surface with its old clip list. Dropping the flag
    // makes the next AssertPixelInfo take in the new one.
    m.pixel_valid = false;
    ASSERT_TRUE(m.AssertPixelInfo());
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    LinedRegion r(Point(40, 3), 0);
    std::vector<float> ramp40(40);
    // The largest level is 39 * 6 = 234, so nothing wraps and each column has a level of its own.
    for (int i = 0; i < 40; ++i) ramp40[i] = float(i * 6);
    addSpan(r, 0, 2, 5, ramp40.data());   // ends left of the rectangle
    addSpan(r, 0, 4, 15, ramp40.data());  // starts left of it
    addSpan(r, 1, 25, 38, ramp40.data()); // reaches right of it: drawn up to column 29
    m.ShadeLinedRegionUCharArray(r);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(m.word(x, 0), kUntouched) << x;
    // The level counts from the span's start at column 4, not from the clip edge: column 10 takes
    // element 6, level 36.
    for (int x = 10; x <= 15; ++x)
        EXPECT_EQ(m.word(x, 0), pack(rampEntry(kLight, kDark, (x - 4) * 6))) << x;
    for (int x = 25; x <= 29; ++x)
        EXPECT_EQ(m.word(x, 1), pack(rampEntry(kLight, kDark, (x - 25) * 6))) << x;
    EXPECT_EQ(m.word(30, 1), kUntouched);
}

// A span inside an earlier one moves the cursor back, so the following span redraws columns.
TEST(ShadeUCharArray, SpanInsideAnEarlierOneLetsTheNextRedraw) {
    Surface32 m(40, 1);
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    LinedRegion r(Point(40, 1), 0);
    // One constant level per span, so a pixel's colour tells which span painted it.
    std::vector<float> a(40, 10), b(40, 20), c(40, 30);
    // The first span paints 0 to 20. [2, 5] lies behind the cursor and paints nothing, but it sets
    // the cursor back, so [8, 12] paints over columns already done. Column 15 is past that span
    // and keeps level 10.
    addSpan(r, 0, 0, 20, a.data());
    addSpan(r, 0, 2, 5, b.data());
    addSpan(r, 0, 8, 12, c.data());
    m.ShadeLinedRegionUCharArray(r);
    EXPECT_EQ(m.word(1, 0), pack(rampEntry(kLight, kDark, 10)));
    EXPECT_EQ(m.word(3, 0), pack(rampEntry(kLight, kDark, 10))); // [2, 5] lies before the cursor
    EXPECT_EQ(m.word(9, 0),
              pack(rampEntry(kLight, kDark, 30))); // redrawn after the cursor moved back
    EXPECT_EQ(m.word(15, 0), pack(rampEntry(kLight, kDark, 10)));
}

TEST(ShadeUCharArray, SixteenAndEightBit) {
    float levels[] = {0, 50, 100, 150, 200, 250};
    {
        MemoryContext m(20, 2, 2, B_RGB16);
        ASSERT_TRUE(m.AssertPixelInfo());
        ColorContinuum ramp(&m, kLight, kDark, true);
        m.UseColorContinuum(&ramp);
        LinedRegion r(Point(20, 2), 0);
        addSpan(r, 1, 3, 8, levels);
        m.ShadeLinedRegionUCharArray(r);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(m.word(3 + k, 1), encode16(rampEntry(kLight, kDark, int(levels[k]))));
        // This surface was not filled with the marker, so an untouched pixel reads 0.
        EXPECT_EQ(m.word(2, 1), 0u);
    }
    {
        static rgba grey[256];
        // Entry i is the grey of brightness i, so a palette index can be read directly as a
        // brightness.
        for (int i = 0; i < 256; ++i) grey[i] = rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255};
        MemoryContext m(20, 2, 1, B_CMAP8);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.palette = grey;
        m.palette_count = 256;
        // Has to follow the palette assignment, since it derives the colour-to-index lookup from
        // those entries.
        m.setupReversePalette();
        ColorContinuum ramp(&m, PixelContext::white, PixelContext::black, true);
        m.UseColorContinuum(&ramp);
        LinedRegion r(Point(20, 2), 0);
        addSpan(r, 0, 3, 8, levels);
        m.ShadeLinedRegionUCharArray(r);
        for (int k = 0; k < 6; ++k) {
            // The ramp runs between white and black, so its three colour channels are equal and
            // red stands for all of them.
            const int v = rampEntry(PixelContext::white, PixelContext::black, int(levels[k])).red;
            // The lookup keeps the top four bits of the brightness, so the index is rounded down
            // to a multiple of 16: brightness 200 gives 12 * 16 = 192.
            EXPECT_EQ(m.word(3 + k, 0), uint32_t((v >> 4) * 16)) << k;
        }
    }
}

TEST(RegionShade, SizeMismatchPrintsAndDrawsNothing) {
    Surface32 m(100, 60);
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    // Only the height differs, 50 against 60, so a mismatch in one dimension is enough to refuse
    // the call.
    LinedRegion small(Point(100, 50), 0), fits(Point(100, 60), 0);
    float levels[4] = {9, 9, 9, 9};
    addSpan(small, 1, 0, 3, levels);
    addSpan(fits, 1, 0, 3);
    // Compares the whole buffer, so a write anywhere in it would show and not just one on the
    // spans.
    const std::vector<uint8_t> before = m.memory;
    const std::string want = "eraselinedregion size mismatch "
                             "(100.000000/50.000000),(100.000000/60.000000)\n";
    EXPECT_EQ(printed([&] { m.ShadeLinedRegionUCharArray(small); }), want);
    EXPECT_EQ(printed([&] { m.ShadeLinedRegionUpdating(m, fits, small); }), want);
    // A misfit cleared region: the message still shows the shaded region's size.
    EXPECT_EQ(printed([&] { m.ShadeLinedRegionUpdating(m, small, fits); }),
              "eraselinedregion size mismatch (100.000000/60.000000),(100.000000/60.000000)\n");
    EXPECT_EQ(m.memory, before);
}

TEST(RegionShade, InvalidSurfaceDrawsNothing) {
    Surface32 m(20, 5);
    m.valid = false;
    // Without this the constructor's successful validation would still stand; now the next call
    // has to validate again and meets valid set to false.
    m.pixel_valid = false;
    LinedRegion r(Point(20, 5), 0);
    addSpan(r, 1, 0, 10);
    const std::vector<uint8_t> before = m.memory;
    EXPECT_EQ(printed([&] { m.ShadeLinedRegionUCharArray(r); }), "");
    m.ShadeLinedRegionUpdating(m, r, r);
    LinedRegion* on[] = {&r};
    PixelContext* src[] = {&m};
    ColorContinuum* ramps[] = {nullptr};
    m.ShadeMultiLinedRegionOnOff(on, src, 1, nullptr, 0, ramps, 1);
    EXPECT_EQ(m.memory, before);
}

// --- ShadeLinedRegionUpdating ---

// An 8-bit source whose byte at (x, y) is its level.
struct Levels : MemoryContext {
    // Neighbouring columns differ by 7 and neighbouring rows by 3, modulo 256, so a read that is
    // one pixel off gives another level. The seed sets sources apart from each other.
    Levels(int w, int h, int seed) : MemoryContext(w, h, 1, B_GRAY8) {
        EXPECT_TRUE(AssertPixelInfo());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) *bytesAt(x, y) = uint8_t(x * 7 + y * 3 + seed);
    }
    int level(int x, int y) { return *bytesAt(x, y); }
};

TEST(ShadeUpdating, ClearedAroundShaded) {
    Surface32 m(30, 3);
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    Levels src(30, 3, 1);
    LinedRegion cleared(Point(30, 3), 0), shaded(Point(30, 3), 0), empty(Point(30, 3), 0);
    // Cleared covers columns 0 to 20 and shaded 5 to 10 inside it, so the line has to change from
    // background to ramp and back again.
    addSpan(cleared, 1, 0, 20);
    addSpan(shaded, 1, 5, 10);
    m.ShadeLinedRegionUpdating(src, cleared, shaded);
    for (int x = 0; x <= 4; ++x) EXPECT_EQ(m.word(x, 1), pack(kBackground)) << x;
    for (int x = 5; x <= 10; ++x)
        EXPECT_EQ(m.word(x, 1), pack(rampEntry(kLight, kDark, src.level(x, 1)))) << x;
    for (int x = 11; x <= 20; ++x) EXPECT_EQ(m.word(x, 1), pack(kBackground)) << x;
    EXPECT_EQ(m.word(21, 1), kUntouched);

    // Restores the marker, so each of the three calls is judged on its own output.
    m.fill(0x5a);
    m.ShadeLinedRegionUpdating(src, empty, shaded); // only shaded
    EXPECT_EQ(m.word(4, 1), kUntouched);
    EXPECT_EQ(m.word(5, 1), pack(rampEntry(kLight, kDark, src.level(5, 1))));
    EXPECT_EQ(m.word(11, 1), kUntouched);

    m.fill(0x5a);
    m.ShadeLinedRegionUpdating(src, cleared, empty); // all of cleared reset
    for (int x = 0; x <= 20; ++x) EXPECT_EQ(m.word(x, 1), pack(kBackground)) << x;
    EXPECT_EQ(m.word(21, 1), kUntouched);
}

// Spans beyond the clip rectangle in both regions end the line (the merge always ends), and a
// piece that reaches the last column is drawn up to and including it.
TEST(ShadeUpdating, SpansBeyondTheClipRectangleEndTheLine) {
    Surface32 m(60, 2);
    m.clips = {clipping_rect{0, 0, 19, 1}};
    m.pixel_valid = false;
    ASSERT_TRUE(m.AssertPixelInfo());
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    Levels src(60, 2, 5);
    LinedRegion cleared(Point(60, 2), 0), shaded(Point(60, 2), 0);
    // Row 0 has one cleared span crossing the last visible column, 19, while the other three begin
    // beyond it. In row 1 a shaded span ends exactly on column 19, and the cleared one lies wholly
    // outside.
    addSpan(cleared, 0, 15, 40);
    addSpan(cleared, 0, 30, 35);
    addSpan(shaded, 0, 42, 50);
    addSpan(shaded, 0, 45, 55);
    addSpan(cleared, 1, 25, 30);
    addSpan(shaded, 1, 5, 19);
    addSpan(shaded, 1, 40, 50);
    m.ShadeLinedRegionUpdating(src, cleared, shaded);
    for (int x = 15; x <= 19; ++x) EXPECT_EQ(m.word(x, 0), pack(kBackground));
    for (int x = 20; x < 60; ++x) EXPECT_EQ(m.word(x, 0), kUntouched);
    EXPECT_EQ(m.word(19, 1), pack(rampEntry(kLight, kDark, src.level(19, 1))));
    for (int x = 20; x < 60; ++x) EXPECT_EQ(m.word(x, 1), kUntouched);
}

// A source smaller than the window gives levels only where it has pixels.
TEST(ShadeUpdating, ReadsOnlyInsideTheSource) {
    Surface32 m(30, 4);
    ColorContinuum ramp(&m, kLight, kDark, true);
    m.UseColorContinuum(&ramp);
    // The source has 10 columns and 2 rows against a 30 by 4 window. Of the spans from 5 to 25 on
    // four rows, only columns 5 to 9 of rows 0 and 1 have a level to read.
    Levels src(10, 2, 0);
    LinedRegion cleared(Point(30, 4), 0), shaded(Point(30, 4), 0);
    for (int y = 0; y < 4; ++y) addSpan(shaded, y, 5, 25);
    m.ShadeLinedRegionUpdating(src, cleared, shaded);
    EXPECT_EQ(m.word(9, 1), pack(rampEntry(kLight, kDark, src.level(9, 1))));
    EXPECT_EQ(m.word(10, 1), kUntouched);
    EXPECT_EQ(m.word(5, 2), kUntouched);
    EXPECT_TRUE(src.guardsIntact());
}

// The merge on random regions, clip rectangles and a window inside the memory: every pixel of
// shaded is shaded once, every other pixel of cleared reset, nothing else touched.
TEST(ShadeUpdating, RandomRegionsMatchThePerPixelRule) {
    // The fixed seed makes each run draw the same regions, so a failing round can be repeated.
    std::mt19937 rng(6);
    for (int round = 0; round < 60; ++round) {
        const int W = 48, H = 6;
        MemoryContext m(W + 8, H + 4, 4);
        // The window starts at memory column 3 and row 2. Regions and source count from there,
        // while clip rectangles count from the memory's own corner.
        m.window = clipping_rect{3, 2, 3 + W, 2 + H};
        m.clips.clear();
        const int nclips = 1 + int(rng() % 3);
        for (int i = 0; i < nclips; ++i) {
            const int l = int(rng() % (W + 8)), t = int(rng() % (H + 4));
            // The rectangle may be empty, since the width term goes down to -3, or reach past the
            // memory. Several rectangles may also overlap.
            m.clips.push_back(clipping_rect{l, t, l + int(rng() % 30) - 3, t + int(rng() % 6)});
        }
        m.offscreen = false;
        ASSERT_TRUE(m.AssertPixelInfo());
        m.SetBGColor(kBackground);
        m.fill(0x5a);
        ColorContinuum ramp(&m, kLight, kDark, true);
        m.UseColorContinuum(&ramp);
        Levels src(W, H, round);
        LinedRegion cleared(Point(W, H), 0), shaded(Point(W, H), 0);
        // Window columns -20 .. W + 59, stored from index 0.
        std::vector<std::vector<int>> inS(H, std::vector<int>(W + 80)),
            inC(H, std::vector<int>(W + 80));
        for (int y = 0; y < H; ++y)
            for (int k = 0; k < 5; ++k)
                for (LinedRegion* r : {&cleared, &shaded}) {
                    // Start is -10 to 57 and length offset -3 to 16, so marked columns run from
                    // -10 to 73. With 20 added they stay within the 128 entries of each row.
                    int from = int(rng() % (W + 20)) - 10;
                    const int len = int(rng() % 20) - 3;
                    // For example, from 1 with len -3 would end at -2; moving the start to 3 ends
                    // it at 0 and it is still empty.
                    if (len < 0 && from + len < 0) from = -len; // empty spans left of 0 would warn
                    addSpan(*r, y, from, from + len);
                    // The end is inclusive, so len 0 marks one pixel and a negative len marks
                    // none.
                    for (int x = from; x <= from + len; ++x)
                        (r == &shaded ? inS : inC)[y][x + 20] = 1;
                }
        std::vector<uint32_t> want;
        for (int my = 0; my < m.height; ++my)
            for (int mx = 0; mx < m.width; ++mx) {
                uint32_t v = kUntouched;
                bool clipped = false;
                for (const clipping_rect& c : m.clips)
                    clipped |= mx >= c.left && mx <= c.right && my >= c.top && my <= c.bottom;
                const int x = mx - 3, y = my - 2;
                // Only rows are limited to the window here. Cleared pixels left or right of it are
                // still expected to be reset wherever a clip rectangle allows.
                if (clipped && y >= 0 && y < H) {
                    // Shaded pixels need a source pixel; the source covers the window.
                    if (inS[y][x + 20]) {
                        // A shaded pixel outside the source keeps the marker even if cleared
                        // covers it too, because shaded is tested first.
                        if (x >= 0 && x < W) v = pack(rampEntry(kLight, kDark, src.level(x, y)));
                    } else if (inC[y][x + 20]) {
                        v = pack(kBackground);
                    }
                }
                want.push_back(v);
            }
        m.ShadeLinedRegionUpdating(src, cleared, shaded);
        int bad = 0;
        // Reports at most three pixels per round; the assertion after the loops then stops at the
        // first bad round.
        for (int my = 0; my < m.height; ++my)
            for (int mx = 0; mx < m.width; ++mx)
                if (m.word(mx, my) != want[size_t(my) * m.width + mx] && ++bad <= 3)
                    ADD_FAILURE() << "round " << round << " (" << mx << ", " << my << ")";
        ASSERT_EQ(bad, 0) << round;
        ASSERT_TRUE(m.guardsIntact());
    }
}

// --- ShadeMultiLinedRegionOnOff ---

struct OnOff {
    // Declared first because the ramps below take its address, and members are initialised in
    // declaration order.
    Surface32 m{40, 3};
    Levels s0{40, 3, 0}, s1{40, 3, 100};
    ColorContinuum r0{&m, kLight, kDark, true};
    ColorContinuum r1{&m, PixelContext::white, PixelContext::black, true};
    LinedRegion on0{Point(40, 3), 0}, on1{Point(40, 3), 0}, off0{Point(40, 3), 0};
    // These arrays point at members of the same object, so a copied OnOff would still refer to the
    // regions of the original.
    LinedRegion* on[2] = {&on0, &on1};
    LinedRegion* off[1] = {&off0};
    // Entry i is the source of on-region i, while the ramp is chosen by i modulo the ramp count.
    PixelContext* sources[2] = {&s0, &s1};
    ColorContinuum* ramps[2] = {&r0, &r1};

    // Smaller counts pass only the front of each array, so a test can leave out off0 or use a
    // single ramp.
    void run(long onCount, long offCount, long rampCount = 2) {
        m.ShadeMultiLinedRegionOnOff(on, sources, onCount, off, offCount, ramps, rampCount);
    }
    uint32_t shade0(int x, int y) { return pack(rampEntry(kLight, kDark, s0.level(x, y))); }
    uint32_t shade1(int x, int y) {
        return pack(rampEntry(PixelContext::white, PixelContext::black, s1.level(x, y)));
    }
};

TEST(ShadeOnOff, OverlappingOnRegionsTakeTheirOwnSourceAndRamp) {
    OnOff t;
    addSpan(t.on0, 1, 0, 9);
    addSpan(t.on1, 1, 5, 20);
    t.run(2, 0);
    // Columns 5 to 9 lie in both regions and go to on0. on1 takes over at column 10 and reads its
    // source at that column, not from the start of its span.
    for (int x = 0; x <= 9; ++x) EXPECT_EQ(t.m.word(x, 1), t.shade0(x, 1)) << x;
    for (int x = 10; x <= 20; ++x) EXPECT_EQ(t.m.word(x, 1), t.shade1(x, 1)) << x;
    EXPECT_EQ(t.m.word(21, 1), kUntouched);
    EXPECT_EQ(t.m.getColorContinuum(), &t.r1); // the ramp of the last piece stays installed
}

TEST(ShadeOnOff, OffRegionIsResetAroundOnRegions) {
    OnOff t;
    addSpan(t.on0, 0, 10, 20);
    addSpan(t.off0, 0, 0, 30);
    t.run(1, 1);
    for (int x = 0; x <= 9; ++x) EXPECT_EQ(t.m.word(x, 0), pack(kBackground)) << x;
    for (int x = 10; x <= 20; ++x) EXPECT_EQ(t.m.word(x, 0), t.shade0(x, 0)) << x;
    for (int x = 21; x <= 30; ++x) EXPECT_EQ(t.m.word(x, 0), pack(kBackground)) << x;
    EXPECT_EQ(t.m.word(31, 0), kUntouched);
    // One ramp for both on-regions: index modulo the ramp count.
    OnOff u;
    // With one ramp, region 1 uses ramp 1 % 1 = 0, but it still reads its own source, s1.
    addSpan(u.on1, 2, 3, 6);
    u.run(2, 0, 1);
    EXPECT_EQ(u.m.word(3, 2), pack(rampEntry(kLight, kDark, u.s1.level(3, 2))));
}

// Spans right of the clip rectangle, at column 10000 and beyond, or negative: the line ends
// and nothing outside the rectangle is drawn.
TEST(ShadeOnOff, AwkwardSpansEnd) {
    OnOff t;
    t.m.clips = {clipping_rect{0, 0, 14, 2}};
    t.m.pixel_valid = false;
    ASSERT_TRUE(t.m.AssertPixelInfo());
    // Rows 0 and 1 have no span inside columns 0 to 14. Row 2 mixes an empty on-span with an
    // off-span that runs under a visible on-span.
    addSpan(t.on0, 0, 20, 30);
    addSpan(t.off0, 0, 25, 35);
    addSpan(t.on0, 1, 12000, 12010);
    addSpan(t.off0, 1, 10000, 10005);
    addSpan(t.on1, 2, 9, 4);
    addSpan(t.off0, 2, 2, 14);
    addSpan(t.on1, 2, 12, 30);
    t.run(2, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_EQ(t.m.word(x, y), kUntouched) << x << "," << y;
    // The empty span [9, 4] leaves no gap in the background, which runs on until the on-span
    // starts at column 12.
    for (int x = 2; x <= 11; ++x) EXPECT_EQ(t.m.word(x, 2), pack(kBackground)) << x;
    for (int x = 12; x <= 14; ++x) EXPECT_EQ(t.m.word(x, 2), t.shade1(x, 2)) << x;
    for (int x = 15; x < 40; ++x) EXPECT_EQ(t.m.word(x, 2), kUntouched) << x;
}

TEST(ShadeOnOff, MissingArgumentsDrawNothing) {
    OnOff t;
    // Both regions hold a long span, so a call that went ahead despite its missing argument would
    // change the memory.
    addSpan(t.on0, 0, 0, 30);
    addSpan(t.off0, 1, 0, 30);
    const std::vector<uint8_t> before = t.m.memory;
    PixelContext* none[1] = {nullptr};
    t.m.ShadeMultiLinedRegionOnOff(t.on, none, 1, t.off, 1, t.ramps, 2);
    t.m.ShadeMultiLinedRegionOnOff(t.on, nullptr, 1, t.off, 1, t.ramps, 2);
    t.m.ShadeMultiLinedRegionOnOff(nullptr, t.sources, 1, t.off, 1, t.ramps, 2);
    t.m.ShadeMultiLinedRegionOnOff(t.on, t.sources, 1, nullptr, 1, t.ramps, 2);
    t.m.ShadeMultiLinedRegionOnOff(t.on, t.sources, 1, t.off, 1, nullptr, 2);
    // The ramp index is taken modulo this count, so 0 has no usable remainder and the call has to
    // stop before using it.
    t.m.ShadeMultiLinedRegionOnOff(t.on, t.sources, 1, t.off, 1, t.ramps, 0);
    t.m.ShadeMultiLinedRegionOnOff(t.on, t.sources, 1, t.off, 1, t.ramps, -3);
    t.m.ShadeMultiLinedRegionOnOff(t.on, t.sources, -1, t.off, 1, t.ramps, 2);
    EXPECT_EQ(t.m.memory, before);
    // Null regions are empty; a null source leaves its region's pixels as they are.
    LinedRegion* holes[2] = {nullptr, &t.on0};
    PixelContext* srcs[2] = {&t.s0, nullptr};
    // Here the first source is present, unlike in the first call above, so the off-region on row 1
    // is still reset while row 0 stays as it was.
    t.m.ShadeMultiLinedRegionOnOff(holes, srcs, 2, t.off, 1, t.ramps, 2);
    EXPECT_EQ(t.m.word(5, 0), kUntouched);
    EXPECT_EQ(t.m.word(5, 1), pack(kBackground));
}

// Random on-regions that do not overlap each other and random off-regions: every on pixel is
// shaded from its region's source and ramp, every other off pixel reset, inside the clips.
TEST(ShadeOnOff, RandomRegionsMatchThePerPixelRule) {
    std::mt19937 rng(66);
    const int W = 60, H = 4;
    for (int round = 0; round < 60; ++round) {
        MemoryContext m(W, H, 4);
        // The left edge is at most 19 and the right at least 20, so this rectangle is not empty.
        m.clips = {clipping_rect{int(rng() % 20), 0, 20 + int(rng() % 40), H - 1}};
        // Every third round adds a second rectangle that reaches past the last column, 59, and may
        // overlap the first.
        if (round % 3 == 0) m.clips.push_back(clipping_rect{50, 1, 70, 2});
        ASSERT_TRUE(m.AssertPixelInfo());
        m.SetBGColor(kBackground);
        m.fill(0x5a);
        Levels s0(W, H, 1), s1(W, H, 2), s2(W, H, 3);
        // Three regions share two ramps, so region 2 wraps round to r0.
        ColorContinuum r0(&m, kLight, kDark, true), r1(&m, PixelContext::white, kDark, true);
        LinedRegion o0(Point(W, H), 0), o1(Point(W, H), 0), o2(Point(W, H), 0);
        LinedRegion f0(Point(W, H), 0), f1(Point(W, H), 0);
        LinedRegion* on[3] = {&o0, &o1, &o2};
        LinedRegion* off[2] = {&f0, &f1};
        PixelContext* src[3] = {&s0, &s1, &s2};
        ColorContinuum* ramps[2] = {&r0, &r1};
        // -1 marks a pixel with no on-region; otherwise the entry is the index that selects both
        // source and ramp.
        std::vector<std::vector<int>> owner(H, std::vector<int>(W, -1));
        std::vector<std::vector<int>> isOff(H, std::vector<int>(W, 0));
        for (int y = 0; y < H; ++y) {
            // On spans: consecutive pieces handed to random regions, with gaps.
            int x = int(rng() % 6);
            // Runs past the surface width, so some spans start beyond the last column; the marking
            // loop stops at W.
            while (x < W + 10) {
                const int len = int(rng() % 8), i = int(rng() % 3);
                addSpan(*on[i], y, x, x + len);
                for (int k = x; k <= x + len && k < W; ++k) owner[y][k] = i;
                // The next span starts at least one column after this one ends: 3 to 5 is followed
                // by 6 at the earliest. That keeps the on-regions disjoint and gives each pixel
                // one owner.
                x += len + 1 + int(rng() % 5);
            }
            for (int k = 0; k < 4; ++k) {
                int from = int(rng() % (W + 10)) - 5;
                const int len = int(rng() % 25) - 2;
                if (len < 0 && from + len < 0) from = -len; // empty spans left of 0 would warn
                // Off-spans may overlap each other and the on-spans. Both off-regions reset to the
                // same colour, so isOff does not record which one it was.
                addSpan(*off[k % 2], y, from, from + len);
                for (int c = from; c <= from + len; ++c)
                    if (c >= 0 && c < W) isOff[y][c] = 1;
            }
        }
        std::vector<uint32_t> want;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool clipped = false;
                for (const clipping_rect& c : m.clips)
                    clipped |= x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                uint32_t v = kUntouched;
                // On is tested before off, so a pixel in both is expected to be shaded.
                if (clipped && owner[y][x] >= 0) {
                    const int i = owner[y][x];
                    // The cast holds because src was filled with Levels objects only.
                    const int level = static_cast<Levels*>(src[i])->level(x, y);
                    v = pack(i % 2 == 0 ? rampEntry(kLight, kDark, level)
                                        : rampEntry(PixelContext::white, kDark, level));
                } else if (clipped && isOff[y][x]) {
                    v = pack(kBackground);
                }
                want.push_back(v);
            }
        m.ShadeMultiLinedRegionOnOff(on, src, 3, off, 2, ramps, 2);
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (m.word(x, y) != want[size_t(y) * W + x] && ++bad <= 3)
                    ADD_FAILURE() << "round " << round << " (" << x << ", " << y << ")";
        ASSERT_EQ(bad, 0) << round;
        ASSERT_TRUE(m.guardsIntact());
    }
}

TEST(ShadeOnOff, SixteenBit) {
    MemoryContext m(20, 2, 2, B_RGB16);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetBGColor(kBackground);
    Levels s0(20, 2, 9);
    // Not installed with UseColorContinuum: this call gets its ramp through the ramps array.
    ColorContinuum r0(&m, kLight, kDark, true);
    LinedRegion o0(Point(20, 2), 0), f0(Point(20, 2), 0);
    addSpan(o0, 1, 4, 8);
    addSpan(f0, 1, 0, 12);
    LinedRegion* on[1] = {&o0};
    LinedRegion* off[1] = {&f0};
    PixelContext* src[1] = {&s0};
    ColorContinuum* ramps[1] = {&r0};
    m.ShadeMultiLinedRegionOnOff(on, src, 1, off, 1, ramps, 1);
    // Column 3 is the last one before the on-span, so the off-region's background has to be
    // written in the 16-bit format right up to it.
    EXPECT_EQ(m.word(3, 1), encode16(kBackground));
    for (int x = 4; x <= 8; ++x)
        EXPECT_EQ(m.word(x, 1), encode16(rampEntry(kLight, kDark, s0.level(x, 1))));
    EXPECT_EQ(m.word(12, 1), encode16(kBackground));
    EXPECT_EQ(m.word(13, 1), 0u);
}

} // namespace
