// Region fill, region copy and the updating copy: the span walks, the clip walk, the run
// writes, the refusals; then random regions and window-like destinations against the grid.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/RegionWalk.h"
#include "support/MemoryContext.h"
#include "support/PixelFormulas.h"
#include "support/RegionOracle.h"

using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::pixel::PixelContext;
using kuv::util::Point;
using kuvtest::Coverage;
using kuvtest::MemoryContext;
using kuvtest::printed;
using kuvtest::spaceFor;

namespace {

using Spans = std::vector<std::pair<int, int>>;

void addSpans(LinedRegion& r, int y, const Spans& spans) {
    printed([&] {
        for (auto& s : spans)
            r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(s.first),
                       static_cast<unsigned short>(s.second));
    });
}

// A distinct value for every byte offset.
uint8_t pattern(size_t k) {
    return uint8_t(k * 131 + (k >> 8) * 7 + 1);
}

void fillPattern(MemoryContext& c) {
    uint8_t* p = c.bytesAt(0, 0);
    for (size_t k = 0; k < c.byteCount(); ++k) p[k] = pattern(k);
}

// Memory of exactly the described size, so that the sanitizer build sees any read past it.
// The drawing area is the whole memory unless a window is given; rows are `pitch` bytes apart
// when it is given (0: w pixels). Fill it with fillPattern.
kuvtest::Surface exactSurface(int32 w, int32 h, int32 size, clipping_rect window, int32 pitch = 0) {
    return kuvtest::Surface(w, h, size).exact().pitch(pitch).window(window).offscreen(true);
}

kuvtest::Surface exactSurface(int32 w, int32 h, int32 size) {
    return exactSurface(w, h, size, clipping_rect{0, 0, w, h});
}

// The foreground bytes a fill writes for one pixel.
std::vector<uint8_t> fgBytes(const PixelContext& c) {
    std::vector<uint8_t> b(size_t(c.pixel_size));
    switch (c.pixel_size) {
    case 4:
        std::memcpy(b.data(), &c.fg_color, 4);
        break;
    case 2:
        std::memcpy(b.data(), &c.fg_color16, 2);
        break;
    case 1:
        b[0] = c.fg_index;
        break;
    default:
        break;
    }
    return b;
}

void setForeground(MemoryContext& c, uint32_t seed) {
    c.AssertPixelInfo();
    c.fg_color = kuv::pixel::rgba{uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), 0x7f};
    c.fg_color16 = uint16_t(seed * 2654435761u >> 7);
    c.fg_color16x2 = uint32_t(c.fg_color16) * 0x10001u;
    c.fg_index = uint8_t(seed >> 3 | 1);
    c.fg_index4 = uint32_t(c.fg_index) * 0x01010101u;
}

// Which memory pixels a transfer through c's clip list writes for the window coverage cov.
std::vector<uint8_t> expectedMask(const MemoryContext& c, const Coverage& cov) {
    std::vector<uint8_t> mask(size_t(c.width) * c.height, 0);
    for (const clipping_rect& r : c.clips)
        for (int my = std::max(r.top, 0); my <= std::min(r.bottom, c.height - 1); ++my)
            for (int mx = std::max(r.left, 0); mx <= std::min(r.right, c.width - 1); ++mx)
                if (cov.at(mx - c.window.left, my - c.window.top))
                    mask[size_t(my) * c.width + mx] = 1;
    return mask;
}

// A window-like destination: memory bigger than the window, several clip rectangles, some
// reaching outside the window and the memory.
void randomWindow(MemoryContext& c, kuvtest::ShapeSource& rnd, int ww, int wh) {
    c.offscreen = false;
    const int left = rnd.uniform(0, c.width - ww), top = rnd.uniform(0, c.height - wh);
    c.window = clipping_rect{left, top, left + ww, top + wh};
    c.clips.clear();
    const int n = rnd.uniform(0, 3);
    for (int i = 0; i < n; ++i) {
        const int l = rnd.uniform(-5, c.width), t = rnd.uniform(-5, c.height);
        c.clips.push_back(
            clipping_rect{l, t, l + rnd.uniform(-2, c.width / 2), t + rnd.uniform(-2, c.height)});
    }
}

std::string describe(const MemoryContext& c) {
    std::string s = "window " + std::to_string(c.window.left) + "," + std::to_string(c.window.top) +
                    " size " + std::to_string(c.bytes) + " clips";
    for (auto& r : c.clips)
        s += " (" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    return s;
}

} // namespace

// --- the span walks ---

TEST(RegionWalkTest, RunsCoverEachColumnOnceInsideTheRectangle) {
    struct Case {
        const char* name;
        Spans spans;
        int xs, xe;
        Spans runs;
    } cases[] = {
        {"overlap", {{2, 9}, {5, 12}}, 0, 99, {{2, 12}}},
        {"cut both sides", {{-5, 3}, {8, 40}}, 0, 20, {{0, 3}, {8, 20}}},
        {"wholly outside", {{0, 4}, {30, 40}}, 10, 20, {}},
        // A span left of the rectangle must not let the next one start left of it.
        {"left of the rectangle", {{0, 2}, {3, 20}}, 10, 30, {{10, 20}}},
        {"negative span", {{2, 4}, {6, 1}, {7, 9}}, 0, 99, {{2, 4}, {7, 9}}},
        {"contained", {{0, 10}, {2, 3}, {5, 12}}, 0, 99, {{0, 12}}},
        {"touching", {{0, 5}, {6, 8}, {10, 10}}, 0, 99, {{0, 8}, {10, 10}}},
    };
    for (const Case& c : cases) {
        LinedRegion r(Point(100, 1), 32);
        addSpans(r, 0, c.spans);
        Spans got;
        kuv::pixel::detail::forEachRun(r.FirstInLine(0), c.xs, c.xe,
                                       [&](int a, int b) { got.emplace_back(a, b); });
        EXPECT_EQ(got, c.runs) << c.name;
    }
}

// The union walk hands out every column of either line inside xs .. xe exactly once, in the
// roles the merge gives them, and always ends.
TEST(RegionWalkTest, UnionPiecesCoverTheUnionOnce) {
    kuvtest::ShapeSource rnd(99, 60, 1);
    LinedRegion lead(Point(60, 1), 32), other(Point(60, 1), 32);
    for (int round = 0; round < 3000; ++round) {
        lead.Reset(Point(60, 1));
        other.Reset(Point(60, 1));
        Coverage want(-40, 120, 1), none(-40, 120, 1);
        printed([&] {
            for (LinedRegion* r : {&lead, &other}) {
                const int n = rnd.uniform(0, 6);
                for (int i = 0; i < n; ++i) {
                    const int f = rnd.uniform(-20, 90), t = f + rnd.uniform(-4, 25);
                    r->AddVLine(0, static_cast<unsigned short>(f), static_cast<unsigned short>(t));
                    if (f <= t) want.addSpan(0, f, t);
                }
            }
        });
        const int xs = rnd.uniform(-10, 50), xe = xs + rnd.uniform(-2, 60);
        std::vector<int> hits(161, 0);
        int last = xs - 1;
        bool ascending = true;
        auto count = [&](int a, int b) {
            ASSERT_LE(a, b);
            if (a <= last) ascending = false;
            last = b;
            for (int x = a; x <= b; ++x) ++hits[size_t(x + 40)];
        };
        kuv::pixel::detail::forEachUnionPiece(lead.FirstInLine(0), other.FirstInLine(0), xs, xe,
                                              count, count, count);
        EXPECT_TRUE(ascending) << round;
        for (int x = -40; x <= 120; ++x) {
            const int expect = (x >= xs && x <= xe && want.at(x, 0)) ? 1 : 0;
            ASSERT_EQ(hits[size_t(x + 40)], expect) << "round " << round << " column " << x;
        }
    }
}

TEST(RegionWalkTest, UnionRolesFollowTheMerge) {
    // previous [10, 19], current [9, 18] and [25, 30]: the tie and order rules of the merge.
    LinedRegion prev(Point(60, 1), 32), cur(Point(60, 1), 32);
    addSpans(prev, 0, {{10, 19}, {40, 45}});
    addSpans(cur, 0, {{9, 18}, {25, 30}, {44, 50}});
    Spans lead, other, rest;
    kuv::pixel::detail::forEachUnionPiece(
        prev.FirstInLine(0), cur.FirstInLine(0), 0, 59,
        [&](int a, int b) { lead.emplace_back(a, b); },
        [&](int a, int b) { other.emplace_back(a, b); },
        [&](int a, int b) { rest.emplace_back(a, b); });
    EXPECT_EQ(other, (Spans{{9, 9}, {25, 30}}));
    EXPECT_EQ(lead, (Spans{{10, 19}, {40, 45}}));
    EXPECT_EQ(rest, (Spans{{46, 50}}));
}

// --- region fill and copy ---

TEST(RegionFillTest, EdgeCases) {
    MemoryContext c(40, 10, 4);
    c.AssertPixelInfo();
    c.SetColor(kuv::pixel::rgba{1, 2, 3, 4});
    c.fill(0xee);
    LinedRegion empty(Point(40, 10), 32);
    EXPECT_EQ(printed([&] { c.SetLinedRegion(empty); }), "");
    EXPECT_EQ(c.word(0, 0), 0xeeeeeeeeu);

    // Spans [2,9] and [5,12] fill columns 2 to 12.
    LinedRegion r(Point(40, 10), 32);
    addSpans(r, 3, {{2, 9}, {5, 12}, {20, 18}});
    EXPECT_EQ(printed([&] { c.SetLinedRegion(r); }), "");
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(c.word(x, 3), x >= 2 && x <= 12 ? 0x04030201u : 0xeeeeeeeeu) << x;
    EXPECT_TRUE(c.guardsIntact());

    // No clip rectangles: nothing.
    MemoryContext none(40, 10, 4);
    none.clips.clear();
    none.fill(0xee);
    none.SetLinedRegion(r);
    EXPECT_EQ(none.word(5, 3), 0xeeeeeeeeu);
}

TEST(RegionFillTest, SizeMismatchPrintsAndWritesNothing) {
    MemoryContext c(100, 60, 4);
    c.fill(0xee);
    LinedRegion r(Point(100, 50), 32);
    r.AddRect(nullptr, BRect(0, 0, 50, 20));
    const char* line =
        "ShadeLinedRegionMono: size mismatch (100.000000/50.000000),(100.000000/60.000000)\n";
    EXPECT_EQ(printed([&] { c.SetLinedRegion(r); }), line);
    MemoryContext src(100, 60, 4);
    EXPECT_EQ(printed([&] { c.CopyLinedRegion(src, r); }), line);
    LinedRegion empty(Point(100, 50), 32);
    EXPECT_EQ(printed([&] { c.SetLinedRegion(empty); }), line);
    EXPECT_EQ(c.word(0, 0), 0xeeeeeeeeu);
}

TEST(RegionFillTest, InvalidSurfaceDoesNothing) {
    MemoryContext c(10, 10, 4);
    c.valid = false;
    LinedRegion r(Point(10, 10), 32);
    r.AddRect(nullptr, BRect(0, 0, 5, 5));
    EXPECT_EQ(printed([&] { c.SetLinedRegion(r); }), "");
    EXPECT_EQ(c.word(0, 0), 0u);
}

// Runs are written as the run fills write them: 32-bit words of the replicated colour, then
// the 16-bit half and a last byte.
TEST(RegionFillTest, RunsUseTheReplicatedWords) {
    {
        MemoryContext c(8, 1, 2, B_RGB16);
        c.AssertPixelInfo();
        c.fill(0);
        c.fg_color16x2 = 0x11112222;
        c.fg_color16 = 0x3333;
        LinedRegion r(Point(8, 1), 32);
        addSpans(r, 0, {{0, 4}});
        c.SetLinedRegion(r);
        const uint8_t want[] = {0x22, 0x22, 0x11, 0x11, 0x22, 0x22, 0x11, 0x11, 0x33, 0x33, 0, 0};
        EXPECT_EQ(std::memcmp(c.bytesAt(0, 0), want, sizeof want), 0);
    }
    {
        MemoryContext c(10, 1, 1, B_CMAP8);
        c.AssertPixelInfo();
        c.fill(0);
        c.fg_index4 = 0x44332211;
        c.fg_index = 0x55;
        LinedRegion r(Point(10, 1), 32);
        addSpans(r, 0, {{1, 7}});
        c.SetLinedRegion(r);
        const uint8_t want[] = {0, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x55, 0, 0};
        EXPECT_EQ(std::memcmp(c.bytesAt(0, 0), want, sizeof want), 0);
    }
    {
        // 3-byte pixels have no fill; their copy moves three bytes a pixel.
        MemoryContext c(10, 2, 3, B_RGB24), src(10, 2, 3, B_RGB24);
        c.fill(0xee);
        fillPattern(src);
        LinedRegion r(Point(10, 2), 32);
        addSpans(r, 1, {{2, 4}});
        c.SetLinedRegion(r);
        EXPECT_EQ(c.word(3, 1), 0xeeeeeeu);
        src.AssertPixelInfo();
        c.CopyLinedRegion(src, r);
        EXPECT_EQ(std::memcmp(c.bytesAt(2, 1), src.bytesAt(2, 1), 9), 0);
        EXPECT_EQ(c.word(5, 1), 0xeeeeeeu);
    }
}

// Runs of every length from 0 to past the string-store threshold, at starts of every
// alignment, on memory of exactly the row's size: the fill writes the run words and nothing
// around them, the copy the source's bytes and nothing around them.
TEST(RegionFillTest, RunsOfEveryLengthAndAlignment) {
    std::vector<int> lengths;
    for (int n = 0; n <= 80; ++n) lengths.push_back(n);
    for (int n : {127, 128, 129, 255, 511, 1023, 1024, 1025, 1100, 2047, 2049})
        lengths.push_back(n);
    for (int32 size : {1, 2, 4}) {
        for (int n : lengths) {
            for (int start : {0, 1, 2, 3}) {
                const int32 w = start + n + 2;
                MemoryContext c(kuvtest::Surface(w, 1, size).exact()),
                    src(kuvtest::Surface(w, 1, size).exact());
                c.AssertPixelInfo();
                src.AssertPixelInfo();
                // Words whose parts differ, so that a word stored at the wrong place shows.
                c.fg_color = kuv::pixel::rgba{0x11, 0x22, 0x33, 0x44};
                c.fg_color16x2 = 0x55667788u;
                c.fg_color16 = 0x99aa;
                c.fg_index4 = 0xbbccddeeu;
                c.fg_index = 0xf1;
                for (int x = 0; x < w * size; ++x) src.bytesAt(0, 0)[x] = uint8_t(x * 7 + 3);
                LinedRegion r(Point(float(w), 1), 32);
                if (n > 0) addSpans(r, 0, {{start, start + n - 1}});
                std::vector<uint8_t> want(c.bytesAt(0, 0), c.bytesAt(0, 0) + w * size);
                const size_t at = size_t(start) * size, bytes = size_t(n) * size;
                const uint32_t word =
                    size == 4 ? 0x44332211u : (size == 2 ? 0x55667788u : 0xbbccddeeu);
                size_t k = 0;
                for (; k + 4 <= bytes; k += 4) std::memcpy(&want[at + k], &word, 4);
                if (bytes - k >= 2) {
                    const uint16_t half = size == 2 ? 0x99aa : 0xddee;
                    std::memcpy(&want[at + k], &half, 2);
                    k += 2;
                }
                if (k < bytes) want[at + k] = 0xf1;
                c.SetLinedRegion(r);
                ASSERT_EQ(std::memcmp(c.bytesAt(0, 0), want.data(), want.size()), 0)
                    << "fill, size " << size << " length " << n << " start " << start;
                for (size_t b = 0; b < bytes; ++b) want[at + b] = src.bytesAt(0, 0)[at + b];
                c.CopyLinedRegion(src, r);
                ASSERT_EQ(std::memcmp(c.bytesAt(0, 0), want.data(), want.size()), 0)
                    << "copy, size " << size << " length " << n << " start " << start;
            }
        }
    }
}

// A window whose clip rectangle reaches above it and left of it: lines above the window are
// skipped, and a span left of the rectangle never leads to writes left of it.
TEST(RegionFillTest, ClipWalkOnAWindow) {
    MemoryContext c(60, 40, 4);
    c.offscreen = false;
    c.window = clipping_rect{10, 10, 40, 30}; // 30 x 20
    c.clips = {clipping_rect{5, 0, 35, 39}, clipping_rect{38, 12, 39, 12}};
    c.AssertPixelInfo();
    c.SetColor(kuv::pixel::rgba{9, 9, 9, 9});
    c.fill(0);
    LinedRegion r(Point(30, 20), 32);
    addSpans(r, 0, {{-8, -6}, {-5, 3}});
    addSpans(r, 2, {{25, 40}});
    addSpans(r, 19, {{0, 29}});
    c.SetLinedRegion(r);
    for (int my = 0; my < 40; ++my)
        for (int mx = 0; mx < 60; ++mx) {
            bool want = false;
            if (my == 10) want = mx >= 5 && mx <= 13; // -5 .. 3 from column 5
            if (my == 12) want = (mx >= 35 && mx <= 35) || (mx >= 38 && mx <= 39);
            if (my == 29) want = mx >= 10 && mx <= 35;
            EXPECT_EQ(c.word(mx, my), want ? 0x09090909u : 0u) << mx << "," << my;
        }
    EXPECT_TRUE(c.guardsIntact());
}

TEST(RegionCopyTest, ReadsOnlyWhatTheSourceHas) {
    LinedRegion r(Point(20, 10), 32);
    r.AddRect(nullptr, BRect(0, 0, 19, 9));
    {
        // A smaller source: copy what lies inside it, by byte offset.
        MemoryContext c(20, 10, 4);
        MemoryContext src(exactSurface(20, 4, 4)); // 4 rows of the 10
        fillPattern(src);
        src.AssertPixelInfo();
        c.fill(0xee);
        c.CopyLinedRegion(src, r);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const size_t k = (size_t(y) * 20 + x) * 4;
                const uint32_t want =
                    y < 4 ? uint32_t(pattern(k) | pattern(k + 1) << 8 | pattern(k + 2) << 16 |
                                     uint32_t(pattern(k + 3)) << 24)
                          : 0xeeeeeeeeu;
                ASSERT_EQ(c.word(x, y), want) << x << "," << y;
            }
    }
    {
        // Another pixel size and row length: converted by window position, inside the source.
        MemoryContext c(20, 10, 4);
        MemoryContext src(exactSurface(7, 5, 2));
        fillPattern(src);
        src.AssertPixelInfo();
        c.fill(0xee);
        c.CopyLinedRegion(src, r);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint32_t want = x < 7 && y < 5
                                          ? kuvtest::pack(kuvtest::decode16(uint16_t(
                                                src.bytesAt(x, y)[0] | src.bytesAt(x, y)[1] << 8)))
                                          : 0xeeeeeeeeu;
                ASSERT_EQ(c.word(x, y), want) << x << "," << y;
            }
    }
    {
        // A source that describes nothing, and the surface itself: nothing changes.
        MemoryContext c(20, 10, 4);
        MemoryContext src(20, 10, 4);
        c.fill(0xee);
        c.CopyLinedRegion(src, r); // never validated: no memory
        EXPECT_EQ(c.word(3, 3), 0xeeeeeeeeu);
        c.CopyLinedRegion(c, r);
        EXPECT_EQ(c.word(3, 3), 0xeeeeeeeeu);
    }
}

// What a region copy puts into a pixel of `to` bytes from a source pixel of `from` bytes: the
// bytes for equal sizes, else the colour through the 16-bit encoding (as CopyRect converts).
std::vector<uint8_t> converted(const uint8_t* s, int32 from, int32 to) {
    std::vector<uint8_t> d(size_t(to), 0);
    if (from == to) {
        std::memcpy(d.data(), s, size_t(to));
        return d;
    }
    const kuv::pixel::rgba c =
        from == 4 ? kuvtest::unpack(uint32_t(s[0] | s[1] << 8 | s[2] << 16 | uint32_t(s[3]) << 24))
                  : kuvtest::decode16(uint16_t(s[0] | s[1] << 8));
    if (to == 4) {
        const uint32_t v = kuvtest::pack(c);
        std::memcpy(d.data(), &v, 4);
    } else {
        const uint16_t v = kuvtest::encode16(c);
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
    }
    return d;
}

// Sources laid out otherwise than the destination: region pixel (x, y) takes the source's
// pixel (x, y) of its drawing area wherever both have it, and nothing else changes.
TEST(RegionCopyTest, CopiesByWindowPositionAcrossLayouts) {
    struct Surface {
        int32 w, h, size;
        clipping_rect window; // right and bottom exclusive
        int32 pitch = 0;      // bytes per row when padded
    };
    struct Case {
        const char* name;
        Surface dst, src;
    } cases[] = {
        {"smaller source", {200, 100, 4, {0, 0, 200, 100}}, {100, 50, 4, {0, 0, 100, 50}}},
        {"larger source", {200, 100, 4, {0, 0, 200, 100}}, {300, 150, 4, {0, 0, 300, 150}}},
        {"longer source rows", {200, 100, 4, {0, 0, 200, 100}}, {256, 120, 4, {0, 0, 200, 100}}},
        {"source window inside a larger memory",
         {200, 100, 4, {0, 0, 200, 100}},
         {256, 120, 4, {30, 12, 230, 112}}},
        {"source window partly outside its memory",
         {200, 100, 4, {0, 0, 200, 100}},
         {150, 80, 4, {-20, -10, 180, 90}}},
        {"padded source rows",
         {200, 100, 4, {0, 0, 200, 100}},
         {180, 100, 4, {0, 0, 180, 100}, 180 * 4 + 12}},
        {"2-byte source", {200, 100, 4, {0, 0, 200, 100}}, {200, 100, 2, {0, 0, 200, 100}}},
        {"2-byte source, padded rows",
         {200, 100, 4, {0, 0, 200, 100}},
         {201, 100, 2, {0, 0, 201, 100}, 404}},
        {"4-byte source, smaller", {200, 100, 2, {0, 0, 200, 100}}, {120, 60, 4, {0, 0, 120, 60}}},
        {"window away from the origin",
         {320, 200, 4, {50, 40, 250, 140}},
         {200, 100, 4, {0, 0, 200, 100}}},
        {"screen-wide window below the top",
         {320, 200, 4, {0, 60, 320, 160}},
         {320, 100, 4, {0, 0, 320, 100}}},
        {"window partly left of the screen",
         {320, 200, 4, {-30, 20, 170, 120}},
         {200, 100, 4, {0, 0, 200, 100}}},
        {"window away from the origin, smaller 2-byte source",
         {320, 200, 4, {100, 50, 300, 150}},
         {150, 70, 2, {0, 0, 150, 70}}},
    };
    int seed = 0;
    for (const Case& t : cases) {
        const Surface& d = t.dst;
        const int32 ww = d.window.right - d.window.left, wh = d.window.bottom - d.window.top;
        MemoryContext dst(d.w, d.h, d.size, spaceFor(d.size));
        dst.offscreen = d.window.left == 0 && d.window.top == 0 && ww == d.w && wh == d.h;
        dst.window = d.window;
        dst.clips = {clipping_rect{std::max(d.window.left, 0), d.window.top, d.window.right - 1,
                                   d.window.bottom - 1}};
        dst.AssertPixelInfo();
        MemoryContext src(exactSurface(t.src.w, t.src.h, t.src.size, t.src.window, t.src.pitch));
        fillPattern(src);
        src.AssertPixelInfo();
        const clipping_rect& sw = t.src.window;

        for (int pass = 0; pass < 2; ++pass) {
            LinedRegion region(Point(ww, wh), 32);
            Coverage cov(-64, ww + 64, wh);
            if (pass == 0) {
                region.AddRect(nullptr, BRect(0, 0, ww - 1, wh - 1));
                for (int y = 0; y < wh; ++y) cov.addSpan(y, 0, ww - 1);
            } else {
                kuvtest::ShapeSource shapes(uint32_t(++seed), ww, wh);
                printed([&] { shapes.add(region, cov, 25); });
                region.Monochromize();
            }
            const std::vector<uint8_t> mask = expectedMask(dst, cov);
            dst.fill(0xee);
            EXPECT_EQ(printed([&] { dst.CopyLinedRegion(src, region); }), "") << t.name;
            for (int my = 0; my < d.h; ++my)
                for (int mx = 0; mx < d.w; ++mx) {
                    const int x = mx - d.window.left, y = my - d.window.top;
                    const int sx = sw.left + x, sy = sw.top + y;
                    const bool on = mask[size_t(my) * d.w + mx] && x >= 0 && y >= 0 &&
                                    x < sw.right - sw.left && y < sw.bottom - sw.top && sx >= 0 &&
                                    sy >= 0 && sx < t.src.w && sy < t.src.h;
                    const std::vector<uint8_t> want =
                        on ? converted(src.bytesAt(sx, sy), t.src.size, d.size)
                           : std::vector<uint8_t>(size_t(d.size), 0xee);
                    ASSERT_EQ(std::memcmp(dst.bytesAt(mx, my), want.data(), want.size()), 0)
                        << t.name << " pass " << pass << " at " << mx << "," << my;
                }
            ASSERT_TRUE(dst.guardsIntact()) << t.name;
        }
    }
}

// Random regions on window-like destinations of every pixel size: the fill writes the
// foreground exactly on region ∩ clip rectangles, the copy the source's bytes there.
class RegionTransferProperty : public testing::TestWithParam<uint32_t> {};

TEST_P(RegionTransferProperty, FillAndCopyWriteExactlyTheRegion) {
    kuvtest::ShapeSource rnd(GetParam(), 80, 50);
    for (int32 size = 1; size <= 4; ++size) {
        MemoryContext dst(rnd.uniform(40, 110), rnd.uniform(30, 70), size, spaceFor(size));
        const int ww = rnd.uniform(1, dst.width), wh = rnd.uniform(1, dst.height);
        if (rnd.uniform(0, 3) > 0) {
            randomWindow(dst, rnd, ww, wh);
        } else {
            // An offscreen-like destination whose clip reaches past the window.
            dst.window = clipping_rect{0, 0, ww, wh};
            dst.clips = {clipping_rect{0, 0, dst.width - 1, dst.height - 1}};
        }
        dst.AssertPixelInfo();
        setForeground(dst, GetParam() * 77 + size);

        kuvtest::ShapeSource shapes(GetParam() * 3 + size, ww, wh);
        LinedRegion region(Point(ww, wh), 32);
        Coverage cov(-64, ww + 64, wh);
        printed([&] { shapes.add(region, cov, shapes.uniform(0, 30)); });
        if (rnd.uniform(0, 1)) region.Monochromize();
        const std::vector<uint8_t> mask = expectedMask(dst, cov);
        const std::vector<uint8_t> fg = fgBytes(dst);

        dst.fill(0xee);
        EXPECT_EQ(printed([&] { dst.SetLinedRegion(region); }), "");
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                const bool on = mask[size_t(y) * dst.width + x] && size != 3;
                for (int32 b = 0; b < size; ++b)
                    ASSERT_EQ(dst.bytesAt(x, y)[b], on ? fg[size_t(b)] : 0xee)
                        << "fill " << describe(dst) << " at " << x << "," << y;
            }
        ASSERT_TRUE(dst.guardsIntact());

        // A source laid out like the destination is read at the same byte offsets, also where
        // a clip rectangle reaches past the window; one with its drawing area at the memory's
        // origin gives each window pixel its own, as a window-sized backdrop does.
        MemoryContext src(dst.width, dst.height, size, spaceFor(size));
        const bool sameLayout = rnd.uniform(0, 1) == 1;
        if (sameLayout) src.window = dst.window;
        src.AssertPixelInfo();
        fillPattern(src);
        dst.fill(0xee);
        EXPECT_EQ(printed([&] { dst.CopyLinedRegion(src, region); }), "");
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                bool on = mask[size_t(y) * dst.width + x];
                int sx = x, sy = y;
                if (!sameLayout) {
                    sx = x - dst.window.left, sy = y - dst.window.top;
                    on = on && sx >= 0 && sy >= 0 && sx < dst.width && sy < dst.height;
                }
                for (int32 b = 0; b < size; ++b)
                    ASSERT_EQ(dst.bytesAt(x, y)[b], on ? src.bytesAt(sx, sy)[b] : 0xee)
                        << "copy " << describe(dst) << (sameLayout ? " same layout" : "") << " at "
                        << x << "," << y;
            }
        ASSERT_TRUE(dst.guardsIntact());
    }
}

// The updating copy writes exactly current ∪ previous inside the clip rectangles, each pixel
// from the base map's pixel of the same window coordinates.
TEST_P(RegionTransferProperty, UpdatingCopiesTheUnion) {
    kuvtest::ShapeSource rnd(GetParam() + 1000, 80, 50);
    for (int32 size = 1; size <= 4; ++size) {
        MemoryContext dst(rnd.uniform(40, 110), rnd.uniform(30, 70), size, spaceFor(size));
        const int ww = rnd.uniform(1, dst.width), wh = rnd.uniform(1, dst.height);
        randomWindow(dst, rnd, ww, wh);
        dst.AssertPixelInfo();
        MemoryContext base(ww, wh, size, spaceFor(size));
        base.AssertPixelInfo();
        fillPattern(base);

        kuvtest::ShapeSource shapes(GetParam() * 5 + size, ww, wh);
        LinedRegion cur(Point(ww, wh), 32), prev(Point(ww, wh), 32);
        Coverage cc(-64, ww + 64, wh), pc(-64, ww + 64, wh);
        printed([&] {
            shapes.add(cur, cc, shapes.uniform(0, 25));
            shapes.add(prev, pc, shapes.uniform(0, 25));
        });
        if (rnd.uniform(0, 1)) {
            cur.Monochromize();
            prev.Monochromize();
        }
        cc.unite(pc);
        const std::vector<uint8_t> mask = expectedMask(dst, cc);

        dst.fill(0xee);
        EXPECT_EQ(printed([&] { dst.CopyLinedRegionUpdating(base, cur, prev); }), "");
        for (int my = 0; my < dst.height; ++my)
            for (int mx = 0; mx < dst.width; ++mx) {
                // Window columns left of 0 have no base-map pixel.
                const int x = mx - dst.window.left, y = my - dst.window.top;
                const bool on = mask[size_t(my) * dst.width + mx] && x >= 0 && x < ww;
                for (int32 b = 0; b < size; ++b)
                    ASSERT_EQ(dst.bytesAt(mx, my)[b], on ? base.bytesAt(x, y)[b] : 0xee)
                        << describe(dst) << " at " << mx << "," << my;
            }
        ASSERT_TRUE(dst.guardsIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegionTransferProperty, testing::Range(1u, 31u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return "Seed" + std::to_string(info.param);
                         });

// --- updating copy ---

TEST(UpdatingCopyTest, EdgeCases) {
    MemoryContext dst(40, 6, 4), base(40, 6, 4);
    base.AssertPixelInfo();
    fillPattern(base);
    LinedRegion cur(Point(40, 6), 32), prev(Point(40, 6), 32);
    dst.fill(0xee);
    EXPECT_EQ(printed([&] { dst.CopyLinedRegionUpdating(base, cur, prev); }), "");
    EXPECT_EQ(dst.word(0, 0), 0xeeeeeeeeu);

    // Negative spans in either region, and spans beyond the rectangle in both: the walk ends.
    addSpans(cur, 1, {{8, 3}, {10, 12}, {50, 60}});
    addSpans(prev, 1, {{20, 5}, {11, 15}, {45, 70}});
    addSpans(cur, 2, {{45, 50}});
    addSpans(prev, 2, {{48, 55}});
    addSpans(cur, 3, {{0, 5}});
    addSpans(prev, 3, {{5, 9}}); // overlapping by one column
    EXPECT_EQ(printed([&] { dst.CopyLinedRegionUpdating(base, cur, prev); }), "");
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(dst.word(x, 1), x >= 10 && x <= 15 ? base.word(x, 1) : 0xeeeeeeeeu) << x;
        EXPECT_EQ(dst.word(x, 2), 0xeeeeeeeeu) << x;
        EXPECT_EQ(dst.word(x, 3), x <= 9 ? base.word(x, 3) : 0xeeeeeeeeu) << x;
    }
}

TEST(UpdatingCopyTest, SizeMismatchShowsThePreviousRegion) {
    MemoryContext dst(100, 60, 4), base(100, 60, 4);
    base.AssertPixelInfo();
    dst.fill(0xee);
    LinedRegion small(Point(100, 50), 32), fits(Point(100, 60), 32);
    small.AddRect(nullptr, BRect(0, 0, 99, 49));
    fits.AddRect(nullptr, BRect(0, 0, 99, 59));
    EXPECT_EQ(printed([&] { dst.CopyLinedRegionUpdating(base, fits, small); }),
              "eraselinedregion size mismatch (100.000000/50.000000),(100.000000/60.000000)\n");
    EXPECT_EQ(printed([&] { dst.CopyLinedRegionUpdating(base, small, fits); }),
              "eraselinedregion size mismatch (100.000000/60.000000),(100.000000/60.000000)\n");
    EXPECT_EQ(dst.word(0, 0), 0xeeeeeeeeu);
}

TEST(UpdatingCopyTest, ReadsOnlyInsideTheSource) {
    LinedRegion cur(Point(30, 20), 32), prev(Point(30, 20), 32);
    cur.AddRect(nullptr, BRect(0, 0, 29, 19));
    {
        // A base map smaller than the window: its rows and columns only.
        MemoryContext dst(30, 20, 4);
        MemoryContext base(exactSurface(12, 7, 4));
        fillPattern(base);
        base.AssertPixelInfo();
        dst.fill(0xee);
        dst.CopyLinedRegionUpdating(base, cur, prev);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                uint32_t want = 0xeeeeeeeeu;
                if (x < 12 && y < 7) std::memcpy(&want, base.bytesAt(x, y), 4);
                ASSERT_EQ(dst.word(x, y), want) << x << "," << y;
            }
    }
    {
        // A base map whose rows are padded: read at its own row stride, never in the padding.
        MemoryContext dst(30, 20, 4);
        MemoryContext base(exactSurface(12, 7, 4, clipping_rect{0, 0, 12, 7}, 12 * 4 + 8));
        fillPattern(base);
        base.AssertPixelInfo();
        dst.fill(0xee);
        dst.CopyLinedRegionUpdating(base, cur, prev);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                uint32_t want = 0xeeeeeeeeu;
                if (x < 12 && y < 7) std::memcpy(&want, base.bytesAt(x, y), 4);
                ASSERT_EQ(dst.word(x, y), want) << x << "," << y;
            }
    }
    {
        // Pixels of another size cannot be copied.
        MemoryContext dst(30, 20, 4);
        MemoryContext base(exactSurface(30, 20, 2));
        fillPattern(base);
        base.AssertPixelInfo();
        dst.fill(0xee);
        dst.CopyLinedRegionUpdating(base, cur, prev);
        EXPECT_EQ(dst.word(0, 0), 0xeeeeeeeeu);
    }
}
