// Overlay transfers: the preparation that keeps the backdrop a copy of the screen's own
// content, the commit, the earlier preparation, and the geometry they refuse.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "support/MemoryContext.h"
#include "support/RegionOracle.h"

using kuv::pixel::LinedRegion;
using kuv::pixel::PixelContext;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::printed;
using kuvtest::Surface;

namespace {

using Spans = std::vector<std::pair<int, int>>;
using Bytes = std::vector<uint8_t>;

void addSpans(LinedRegion& r, int y, const Spans& spans) {
    printed([&] {
        for (auto& s : spans)
            r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(s.first),
                       static_cast<unsigned short>(s.second));
    });
}

// Memory of exactly w x h pixels (so that the sanitizer build sees any access past its end),
// a window at the origin and one clip rectangle over it: the screen in fake full-screen mode,
// and a backdrop and base map like it.
Surface overlaySurface(int32 w, int32 h, int32 size, uint8_t fill) {
    return Surface(w, h, size).exact().filled(fill).offscreen(false);
}

struct Overlay {
    Overlay(int32 w, int32 h, int32 size)
        : screen(overlaySurface(w, h, size, 0)), backdrop(overlaySurface(w, h, size, 0xbb)),
          basemap(overlaySurface(w, h, size, 0xcc)), current(Point(float(w), float(h)), 32),
          previous(Point(float(w), float(h)), 32) {
        for (size_t k = 0; k < screen.memory.size(); ++k) screen.memory[k] = uint8_t(k * 7 + 3);
        backdrop.AssertPixelInfo();
        basemap.AssertPixelInfo();
    }
    void prepare() {
        EXPECT_EQ(printed([&] {
                      screen.CopyLinedRegionOverlay_PrepareBasemap(backdrop, basemap, previous,
                                                                   current);
                  }),
                  "");
    }
    void commit() {
        EXPECT_EQ(printed([&] {
                      screen.CopyLinedRegionOverlay_Commit(backdrop, basemap, previous, current);
                  }),
                  "");
    }
    MemoryContext screen, backdrop, basemap;
    LinedRegion current, previous;
};

} // namespace

TEST(OverlayTest, FirstCycleTakesTheCurrentAreaFromTheScreen) {
    Overlay o(30, 4, 4);
    addSpans(o.current, 1, {{3, 7}, {20, 22}});
    const Bytes screen = o.screen.memory;
    o.prepare();
    for (int x = 0; x < 30; ++x) {
        const bool in = (x >= 3 && x <= 7) || (x >= 20 && x <= 22);
        EXPECT_EQ(o.backdrop.pixel(x, 1), in ? o.screen.pixel(x, 1) : Bytes(4, 0xbb)) << x;
        EXPECT_EQ(o.basemap.pixel(x, 1), in ? o.screen.pixel(x, 1) : Bytes(4, 0xcc)) << x;
    }
    // The components draw into the base map; the commit shows exactly the current area.
    for (int x = 0; x < 30; ++x) o.basemap.set(x, 1, 0x11);
    o.commit();
    for (int x = 0; x < 30; ++x) {
        const bool in = (x >= 3 && x <= 7) || (x >= 20 && x <= 22);
        EXPECT_EQ(o.screen.pixel(x, 1),
                  in ? Bytes(4, 0x11)
                     : Bytes(screen.begin() + (30 + x) * 4, screen.begin() + (31 + x) * 4))
            << x;
    }
    EXPECT_EQ(o.screen.pixel(0, 0), Bytes(screen.begin(), screen.begin() + 4));
}

TEST(OverlayTest, ComponentThatStaysAndAnotherProgramsDrawing) {
    Overlay o(20, 2, 2);
    addSpans(o.current, 0, {{4, 9}});
    addSpans(o.previous, 0, {{4, 9}});
    // The screen shows the last frame (= base map) except where another program drew (7).
    for (int x = 0; x < 20; ++x) std::memcpy(o.basemap.bytesAt(x, 0), o.screen.bytesAt(x, 0), 2);
    o.basemap.set(7, 0, 0x55);
    o.prepare();
    // The changed pixel is taken; the byte-wise steps also carry the neighbouring byte on
    // each side (words at offsets 13 and 15 differ too).
    const uint8_t* s = o.screen.memory.data();
    const Bytes want[] = {{0xbb, 0xbb},   {0xbb, 0xbb},  {0xbb, s[13]},
                          {s[14], s[15]}, {s[16], 0xbb}, {0xbb, 0xbb}};
    for (int x = 4; x <= 9; ++x) {
        EXPECT_EQ(o.backdrop.pixel(x, 0), want[x - 4]) << x;
        EXPECT_EQ(o.basemap.pixel(x, 0), want[x - 4]) << x; // restored from the backdrop
    }
    EXPECT_EQ(o.backdrop.pixel(3, 0), Bytes(2, 0xbb));
    EXPECT_EQ(o.backdrop.pixel(10, 0), Bytes(2, 0xbb));
}

// A component that moved one column to the left.
TEST(OverlayTest, ComponentMovedOneColumnLeft) {
    Overlay o(30, 1, 2);
    addSpans(o.current, 0, {{9, 18}});
    addSpans(o.previous, 0, {{10, 19}});
    for (int x = 0; x < 30; ++x) std::memcpy(o.basemap.bytesAt(x, 0), o.screen.bytesAt(x, 0), 2);
    const Bytes screen = o.screen.memory;
    o.prepare();
    EXPECT_EQ(o.backdrop.pixel(9, 0), o.screen.pixel(9, 0)); // taken
    EXPECT_EQ(o.basemap.pixel(9, 0), o.screen.pixel(9, 0));  // and restored
    for (int x = 10; x <= 18; ++x) {
        EXPECT_EQ(o.backdrop.pixel(x, 0), Bytes(2, 0xbb)) << x; // compared, never taken whole
        EXPECT_EQ(o.basemap.pixel(x, 0), Bytes(2, 0xbb)) << x;  // restored
    }
    EXPECT_EQ(o.backdrop.pixel(19, 0), Bytes(2, 0xbb));
    EXPECT_EQ(o.basemap.pixel(19, 0), o.screen.pixel(19, 0)); // compared only

    for (int x = 0; x < 30; ++x) o.basemap.set(x, 0, 0x22);
    o.backdrop.set(19, 0, 0x33);
    o.commit();
    for (int x = 0; x < 30; ++x) {
        Bytes want(screen.begin() + x * 2, screen.begin() + x * 2 + 2);
        if (x >= 9 && x <= 18) want = Bytes(2, 0x22);
        if (x == 19) want = Bytes(2, 0x33);
        EXPECT_EQ(o.screen.pixel(x, 0), want) << x;
    }
}

// The regions' spans reach past the clip rectangle's last column: the line ends there, and
// nothing of the next row (the memory after the last column) is touched.
TEST(OverlayTest, SpansBeyondTheLastColumnEndTheLine) {
    Overlay o(50, 3, 4);
    addSpans(o.current, 0, {{40, 80}, {100, 110}});
    addSpans(o.previous, 0, {{90, 100}, {105, 120}});
    addSpans(o.current, 1, {{60, 70}});
    addSpans(o.previous, 1, {{55, 65}});
    const Bytes screen = o.screen.memory;
    o.prepare();
    for (int x = 0; x < 50; ++x) {
        EXPECT_EQ(o.backdrop.pixel(x, 0), x >= 40 ? o.screen.pixel(x, 0) : Bytes(4, 0xbb)) << x;
        EXPECT_EQ(o.backdrop.pixel(x, 1), Bytes(4, 0xbb)) << x;
        EXPECT_EQ(o.basemap.pixel(x, 1), Bytes(4, 0xcc)) << x;
    }
    o.commit();
    o.screen.CopyLinedRegionOverlay_PrepareBasemap_old(o.backdrop, o.basemap, o.previous,
                                                       o.current);
    for (int x = 0; x < 50; ++x)
        EXPECT_EQ(o.screen.pixel(x, 1),
                  Bytes(screen.begin() + (50 + x) * 4, screen.begin() + (51 + x) * 4));
}

TEST(OverlayTest, NegativeSpansArePassedOver) {
    Overlay o(40, 1, 4);
    addSpans(o.current, 0, {{12, 3}, {20, 25}});
    addSpans(o.previous, 0, {{5, 1}, {22, 30}});
    for (int x = 0; x < 40; ++x) std::memcpy(o.basemap.bytesAt(x, 0), o.screen.bytesAt(x, 0), 4);
    o.prepare();
    for (int x = 0; x < 40; ++x) {
        const bool taken = x >= 20 && x <= 21;
        EXPECT_EQ(o.backdrop.pixel(x, 0), taken ? o.screen.pixel(x, 0) : Bytes(4, 0xbb)) << x;
    }
    o.commit();
}

TEST(OverlayTest, SizeMismatchShowsTheCurrentRegion) {
    Overlay o(100, 60, 4);
    LinedRegion small(Point(100, 50), 32);
    small.AddRect(nullptr, BRect(0, 0, 99, 49));
    o.current.AddRect(nullptr, BRect(0, 0, 99, 59));
    const Bytes backdrop = o.backdrop.memory, basemap = o.basemap.memory;
    const std::string line =
        "eraselinedregion size mismatch (100.000000/50.000000),(100.000000/60.000000)\n";
    EXPECT_EQ(printed([&] {
                  o.screen.CopyLinedRegionOverlay_PrepareBasemap(o.backdrop, o.basemap, o.current,
                                                                 small);
              }),
              line);
    EXPECT_EQ(printed([&] {
                  o.screen.CopyLinedRegionOverlay_Commit(o.backdrop, o.basemap, small, o.current);
              }),
              "eraselinedregion size mismatch (100.000000/60.000000),(100.000000/60.000000)\n");
    EXPECT_EQ(printed([&] {
                  o.screen.CopyLinedRegionOverlay_PrepareBasemap_old(o.backdrop, o.basemap,
                                                                     o.current, small);
              }),
              line);
    EXPECT_EQ(o.backdrop.memory, backdrop);
    EXPECT_EQ(o.basemap.memory, basemap);
}

// Outside the geometry they serve the transfers touch no memory at all.
TEST(OverlayTest, OtherGeometryIsRefused) {
    struct Case {
        const char* name;
        void (*change)(Overlay&);
    } cases[] = {
        {"window off the origin",
         [](Overlay& o) {
             o.screen.window = clipping_rect{4, 2, 24, 12};
             o.screen.clips = {clipping_rect{4, 2, 23, 11}};
         }},
        {"two clip rectangles",
         [](Overlay& o) {
             o.screen.clips = {clipping_rect{0, 0, 9, 9}, clipping_rect{10, 0, 19, 9}};
         }},
        {"no clip rectangle", [](Overlay& o) { o.screen.clips.clear(); }},
        {"backdrop rows of another length", [](Overlay& o) { o.backdrop.pixel_w = 16; }},
        {"base map with fewer rows", [](Overlay& o) { o.basemap.pixel_h = 9; }},
        {"base map of another pixel size", [](Overlay& o) { o.basemap.pixel_size = 2; }},
        {"backdrop without memory", [](Overlay& o) { o.backdrop.pixel_ptr = nullptr; }},
    };
    for (const Case& c : cases) {
        Overlay o(20, 10, 4);
        c.change(o);
        LinedRegion cur(Point(20, 10), 32), prev(Point(20, 10), 32);
        cur.AddRect(nullptr, BRect(0, 0, 19, 9));
        prev.AddRect(nullptr, BRect(2, 0, 15, 9));
        const Bytes screen = o.screen.memory, backdrop = o.backdrop.memory,
                    basemap = o.basemap.memory;
        EXPECT_EQ(printed([&] {
                      o.screen.CopyLinedRegionOverlay_PrepareBasemap(o.backdrop, o.basemap, prev,
                                                                     cur);
                      o.screen.CopyLinedRegionOverlay_Commit(o.backdrop, o.basemap, prev, cur);
                      o.screen.CopyLinedRegionOverlay_PrepareBasemap_old(o.backdrop, o.basemap,
                                                                         prev, cur);
                  }),
                  "")
            << c.name;
        EXPECT_EQ(o.screen.memory, screen) << c.name;
        EXPECT_EQ(o.backdrop.memory, backdrop) << c.name;
        EXPECT_EQ(o.basemap.memory, basemap) << c.name;
    }
}

// Compare-and-take steps one byte at a time over 16-bit words: for 4-byte pixels the last two
// bytes of the piece's last pixel are never compared, for 1-byte pixels the word reaches the
// byte after the piece, except at the very end of the memory.
TEST(OverlayTest, CompareAndTakeWorksOnBytes) {
    {
        Overlay o(10, 1, 4);
        addSpans(o.previous, 0, {{2, 4}});
        std::copy(o.screen.memory.begin(), o.screen.memory.end(), o.basemap.memory.begin());
        o.basemap.bytesAt(3, 0)[2] ^= 0xff; // byte 14
        o.basemap.bytesAt(4, 0)[2] ^= 0xff; // byte 18: beyond the last word
        o.basemap.bytesAt(4, 0)[3] ^= 0xff;
        o.prepare();
        Bytes want(40, 0xbb);
        for (int k : {13, 14, 15}) want[size_t(k)] = o.screen.memory[size_t(k)];
        EXPECT_EQ(o.backdrop.memory, want);
    }
    {
        Overlay o(10, 2, 1);
        addSpans(o.previous, 0, {{2, 4}});
        std::copy(o.screen.memory.begin(), o.screen.memory.end(), o.basemap.memory.begin());
        o.basemap.memory[4] ^= 0xff;
        o.prepare();
        Bytes want(20, 0xbb);
        for (int k : {3, 4, 5}) want[size_t(k)] = o.screen.memory[size_t(k)]; // 5: past the piece
        EXPECT_EQ(o.backdrop.memory, want);
    }
    {
        // The last pixel of the memory: only the byte that exists is compared.
        Overlay o(10, 2, 1);
        addSpans(o.previous, 1, {{7, 9}});
        std::copy(o.screen.memory.begin(), o.screen.memory.end(), o.basemap.memory.begin());
        o.basemap.memory[19] ^= 0xff;
        o.prepare();
        Bytes want(20, 0xbb);
        for (int k : {18, 19}) want[size_t(k)] = o.screen.memory[size_t(k)];
        EXPECT_EQ(o.backdrop.memory, want);
    }
}

// The skipping compare against the plain byte-step rule, on random differences.
TEST(OverlayTest, CompareAndTakeMatchesTheStepRule) {
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round) {
        const int32 size = int32(1 + rng() % 4), w = int32(8 + rng() % 70), h = 3;
        Overlay o(w, h, size);
        std::copy(o.screen.memory.begin(), o.screen.memory.end(), o.basemap.memory.begin());
        for (size_t k = 0; k < o.basemap.memory.size(); ++k)
            if (rng() % 23 == 0) o.basemap.memory[k] ^= uint8_t(1 + rng() % 255);
        std::vector<std::pair<int, int>> pieces;
        for (int y = 0; y < h; ++y) {
            const int a = int(rng() % w), b = std::min(w - 1, a + int(rng() % 40));
            addSpans(o.previous, y, {{a, b}});
            pieces.emplace_back(a, b);
        }
        Bytes want = o.backdrop.memory;
        const size_t limit = o.screen.memory.size();
        for (int y = 0; y < h; ++y) {
            const size_t row = size_t(y) * w * size;
            for (size_t k = row + size_t(pieces[y].first) * size;
                 k <= row + size_t(pieces[y].second) * size; ++k) {
                const size_t n = k + 1 < limit ? 2 : 1;
                if (std::memcmp(&o.screen.memory[k], &o.basemap.memory[k], n) != 0)
                    std::memcpy(&want[k], &o.screen.memory[k], n);
            }
        }
        o.prepare();
        ASSERT_EQ(o.backdrop.memory, want) << "round " << round << " size " << size;
    }
}

// The earlier preparation: current pieces compared pixel by pixel, previous pieces taken,
// the base map untouched.
TEST(OverlayTest, EarlierPreparation) {
    Overlay o(30, 1, 2);
    addSpans(o.current, 0, {{2, 6}});
    addSpans(o.previous, 0, {{5, 12}});
    std::copy(o.screen.memory.begin(), o.screen.memory.end(), o.basemap.memory.begin());
    o.basemap.bytesAt(3, 0)[0] ^= 0xff;
    o.basemap.bytesAt(4, 0)[1] ^= 0xff;
    const Bytes basemap = o.basemap.memory;
    EXPECT_EQ(printed([&] {
                  o.screen.CopyLinedRegionOverlay_PrepareBasemap_old(o.backdrop, o.basemap,
                                                                     o.previous, o.current);
              }),
              "");
    for (int x = 0; x < 30; ++x) {
        const bool taken = x == 3 || x == 4 || (x >= 7 && x <= 12);
        EXPECT_EQ(o.backdrop.pixel(x, 0), taken ? o.screen.pixel(x, 0) : Bytes(2, 0xbb)) << x;
    }
    EXPECT_EQ(o.basemap.memory, basemap);
}
