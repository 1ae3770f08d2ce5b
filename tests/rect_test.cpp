// Rectangle outline, fill and clear, clearing the drawing area and fading to black.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "support/MemoryContext.h"

using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::printed;

namespace {

// Each test lays a background of 0x33 bytes over an in-memory surface, runs rectangle calls,
// clears or fades on it, and compares the result with a plain model. The model is mostly a set of
// pixel coordinates: touched collects the pixels that changed, and box builds the rectangle that
// should have changed. A drawing colour must therefore differ from 0x33 in at least one byte, or
// its pixels count as unchanged. Most tests go through prepare first, because the surface has to
// be validated and filled before the comparison means anything.
constexpr uint8_t kBackground = 0x33;

// Returns its argument, so a drawing call can be chained onto it. Calling it again on the same
// surface wipes earlier drawing, which lets one surface serve several cases.
MemoryContext& prepare(MemoryContext& c) {
    EXPECT_TRUE(c.AssertPixelInfo());
    c.fill(kBackground);
    c.SetColor(rgba{10, 20, 30, 40});
    return c;
}

// The pixels of c that no longer hold the background, as (x, y) pairs.
std::set<std::pair<int, int>> touched(MemoryContext& c) {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < c.bytes; ++k)
                if (c.bytesAt(x, y)[k] != kBackground) {
                    // One differing byte is enough to count the pixel; the set is ordered, so it
                    // compares directly with the one from box.
                    s.insert({x, y});
                    break;
                }
    return s;
}

// Both corners are inclusive: box(2, 2, 4, 4) holds 9 pixels, and equal corners give one pixel.
std::set<std::pair<int, int>> box(int x0, int y0, int x1, int y1) {
    std::set<std::pair<int, int>> s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) s.insert({x, y});
    return s;
}

} // namespace

TEST(FillRect, CornersAreOrderedClampedAndTruncated) {
    // a and b go to FillRect as they are; x0 to y1 are the inclusive pixel bounds expected back.
    // Fractions are cut, so 2.7 to 4.9 gives columns 2 to 4. A rectangle wholly beyond the edge is
    // clamped and not dropped: 150 to 200 becomes the single column 99.
    struct Case {
        const char* name;
        Point a, b;
        int x0, y0, x1, y1;
    } cases[] = {
        {"reordered", {5, 5}, {2, 3}, 2, 3, 5, 5},
        {"clamped", {-10, -10}, {1000, 1000}, 0, 0, 99, 49},
        {"truncated", {2.7f, 2.2f}, {4.9f, 4.5f}, 2, 2, 4, 4},
        {"single", {7, 8}, {7, 8}, 7, 8, 7, 8},
        {"infinite", {-INFINITY, 1}, {INFINITY, 1}, 0, 1, 99, 1},
        {"beyond the right edge", {150, 3}, {200, 3}, 99, 3, 99, 3},
    };
    for (int size : {4, 2, 1}) {
        for (const Case& k : cases) {
            MemoryContext c(100, 50, size, size == 4 ? B_RGB32 : size == 2 ? B_RGB16 : B_GRAY8);
            prepare(c);
            c.FillRect(k.a, k.b);
            EXPECT_EQ(touched(c), box(k.x0, k.y0, k.x1, k.y1)) << k.name << " size " << size;
            EXPECT_TRUE(c.guardsIntact()) << k.name;
        }
    }
}

TEST(FillRect, WritesTheForegroundInTheSurfaceFormat) {
    MemoryContext c32(4, 2, 4), c16(4, 2, 2, B_RGB16), c8(5, 3, 1, B_GRAY8);
    prepare(c32).FillRect(Point(0, 0), Point(3, 1));
    // The components 10, 20, 30, 40 are 0x0A, 0x14, 0x1E, 0x28, so red sits in the low byte of the
    // word and alpha in the high byte.
    EXPECT_EQ(c32.word(3, 1), 0x281E140Au);
    prepare(c16).FillRect(Point(1, 0), Point(3, 1));
    EXPECT_EQ(c16.word(3, 1), c16.fg_color16);
    // Column 0 lies left of the rectangle, so both of its bytes still hold the 0x33 background.
    EXPECT_EQ(c16.word(0, 0), 0x3333u);
    prepare(c8);
    // One-byte surfaces are filled with fg_index, so the test sets a known index after prepare has
    // set the colour.
    c8.fg_index = 0x77;
    c8.FillRect(Point(1, 1), Point(3, 1));
    EXPECT_EQ(touched(c8), box(1, 1, 3, 1));
    EXPECT_EQ(*c8.bytesAt(2, 1), 0x77);
    MemoryContext c3(4, 2, 3, B_RGB24);
    prepare(c3).FillRect(Point(0, 0), Point(3, 1));
    EXPECT_TRUE(touched(c3).empty()) << "3-byte surfaces are not drawn on";
}

TEST(DrawRect, OutlineOnly) {
    for (int size : {4, 2, 1}) {
        MemoryContext c(10, 10, size, size == 4 ? B_RGB32 : size == 2 ? B_RGB16 : B_GRAY8);
        prepare(c);
        // Only the one-byte surface draws with this index; 1 differs from the 0x33 background, so
        // touched can see it.
        c.fg_index = 1;
        c.DrawRect(Point(0, 0), Point(3, 2));
        auto expected = box(0, 0, 3, 2);
        // A 4 by 3 rectangle has just two inner pixels, (1, 1) and (2, 1); without them 10 outline
        // pixels remain.
        expected.erase({1, 1});
        expected.erase({2, 1});
        EXPECT_EQ(touched(c), expected) << size;
        prepare(c);
        c.fg_index = 1;
        c.DrawRect(Point(4, 4), Point(4, 4));
        EXPECT_EQ(touched(c), box(4, 4, 4, 4));
        prepare(c);
        c.fg_index = 1;
        c.DrawRect(Point(2, 9), Point(8, 9));
        EXPECT_EQ(touched(c), box(2, 9, 8, 9)) << "one pixel high";
        EXPECT_TRUE(c.guardsIntact());
    }
}

TEST(ClearRect, ZeroBytesWhateverTheBackground) {
    MemoryContext c(6, 6, 4);
    prepare(c);
    // With white as the background colour, a clear that used that colour would leave non-zero
    // words.
    c.SetBGColor(PixelContext::white);
    // The corners are given in reverse, so the cleared area is columns 1 to 4 and rows 2 to 4.
    c.ClearRect(Point(4, 4), Point(1, 2));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(c.word(x, y), (x >= 1 && x <= 4 && y >= 2 && y <= 4) ? 0u : 0x33333333u);
}

TEST(RectOperations, NothingOnInvalidOrIncompleteSurfaces) {
    MemoryContext invalid(8, 8, 4);
    // Set before the first call, and prepare is not used because it expects AssertPixelInfo to
    // succeed.
    invalid.valid = false;
    invalid.fill(kBackground);
    invalid.FillRect(Point(0, 0), Point(7, 7));
    invalid.ClearRect(Point(0, 0), Point(7, 7));
    invalid.DrawRect(Point(0, 0), Point(7, 7));
    invalid.Clear();
    invalid.FadeToBlack(0);
    EXPECT_TRUE(touched(invalid).empty());

    // A client description with a null pointer, a window outside the memory or no size.
    struct Broken : PixelContext {
        std::function<void(PixelContext&)> describe;
        // Reports success whatever describe filled in, so the drawing calls have to check the
        // fields themselves after validation.
        bool ValidatePixelInfo() override {
            describe(*this);
            return true;
        }
    };
    uint32 memory[4] = {0};
    // In order: no pointer, no pixel size, 5 bytes per pixel, and a negative width with no height
    // set.
    std::function<void(PixelContext&)> broken[] = {
        [](PixelContext& c) { c.pixel_w = 2, c.pixel_h = 2, c.pixel_size = 4; },
        [&](PixelContext& c) { c.pixel_ptr = memory, c.pixel_w = 2, c.pixel_h = 2; },
        [&](PixelContext& c) {
            c.pixel_ptr = memory, c.pixel_w = 2, c.pixel_h = 2, c.pixel_size = 5;
        },
        [&](PixelContext& c) { c.pixel_ptr = memory, c.pixel_w = -2, c.pixel_size = 4; },
    };
    for (auto& describe : broken) {
        // A fresh context for each description, so no field carries over from the one before.
        Broken c;
        c.describe = describe;
        c.FillRect(Point(0, 0), Point(100, 100));
        c.Clear();
        c.FadeToBlack(0);
    }
    for (uint32 v : memory) EXPECT_EQ(v, 0u);
}

TEST(RectOperations, NaNCornersDrawNothing) {
    MemoryContext c(8, 8, 4);
    prepare(c);
    // One NaN coordinate is enough to cancel a call. Comparisons with NaN are false, so ordering
    // and clamping alone would not bring it into range.
    c.FillRect(Point(NAN, 0), Point(5, 5));
    c.DrawRect(Point(0, NAN), Point(5, 5));
    c.ClearRect(Point(0, 0), Point(NAN, NAN));
    EXPECT_TRUE(touched(c).empty());
}

TEST(Clear, OffscreenWholeMemoryOrClipList) {
    MemoryContext c(10, 10, 4);
    prepare(c);
    c.Clear();
    EXPECT_EQ(touched(c).size(), 100u);
    // 10 * 10 pixels of 4 bytes are 400 bytes, read in one run from the first pixel across the row
    // ends.
    for (int i = 0; i < 400; ++i) EXPECT_EQ(c.bytesAt(0, 0)[i], 0);
    EXPECT_TRUE(c.guardsIntact());

    MemoryContext w(10, 10, 2, B_RGB16);
    // With offscreen false, Clear follows the clip list. Both fields are set before prepare, which
    // calls AssertPixelInfo.
    w.offscreen = false;
    w.clips = {};
    prepare(w).Clear();
    EXPECT_TRUE(touched(w).empty()) << "no clip rectangles, nothing cleared";

    MemoryContext v(10, 10, 3, B_RGB24);
    v.offscreen = false;
    // Edges are inclusive. The second rectangle is cut to columns and rows 8 to 9, the third to
    // the single pixel (0, 0).
    v.clips = {clipping_rect{1, 1, 2, 2}, clipping_rect{8, 8, 20, 20}, clipping_rect{-4, 0, 0, 0}};
    prepare(v).Clear();
    auto expected = box(1, 1, 2, 2);
    auto corner = box(8, 8, 9, 9);
    expected.insert(corner.begin(), corner.end());
    expected.insert({0, 0});
    EXPECT_EQ(touched(v), expected) << "clip rectangles cut to the memory";
    EXPECT_TRUE(v.guardsIntact());
}

TEST(FadeToBlack, OneSixteenthOfEveryByte) {
    MemoryContext c(64, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    // 64 pixels of 4 bytes give 256 bytes, so each byte value occurs exactly once.
    for (int i = 0; i < 256; ++i) c.bytesAt(0, 0)[i] = uint8(i);
    c.FadeToBlack(12345);
    // Each byte loses its own sixteenth, rounded down: 255 - 15 = 240 and 16 - 1 = 15. Values
    // below 16 lose nothing, so repeated fades stop at 15 and do not reach 0.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.bytesAt(0, 0)[i], uint8(i - (i >> 4))) << i;
    EXPECT_EQ(c.bytesAt(0, 0)[255], 240);
    EXPECT_EQ(c.bytesAt(0, 0)[16], 15);
    EXPECT_EQ(c.bytesAt(0, 0)[15], 15);

    // Lengths that end inside a vector of bytes: only a tail, and whole vectors and a tail.
    for (int pixels : {3, 11, 21}) {
        MemoryContext odd(pixels, 1, 4);
        ASSERT_TRUE(odd.AssertPixelInfo());
        // Steps of 7 wrap within a byte (i = 37 gives -4, stored as 252), so neighbouring bytes
        // differ and a shifted result would show.
        for (int i = 0; i < 4 * pixels; ++i) odd.bytesAt(0, 0)[i] = uint8(255 - 7 * i);
        odd.FadeToBlack(0);
        for (int i = 0; i < 4 * pixels; ++i) {
            const int b = uint8(255 - 7 * i);
            ASSERT_EQ(odd.bytesAt(0, 0)[i], uint8(b - (b >> 4))) << pixels << " pixels, byte " << i;
        }
        EXPECT_TRUE(odd.guardsIntact()) << pixels;
    }

    MemoryContext c16(4, 1, 2, B_RGB16);
    prepare(c16);
    EXPECT_EQ(printed([&] { c16.FadeToBlack(0); }),
              "PixelContext::FadeToBlack(..) implemented for 32bit contexts only, sorry\n");
    EXPECT_TRUE(touched(c16).empty());
}
