// Shading and fading of single pixels and run fills along a row.
#include <gtest/gtest.h>

#include <functional>

#include "pixel/ColorContinuum.h"
#include "pixel/LinedRegion.h"
#include "support/MemoryContext.h"

using kuv::pixel::ColorContinuum;
using kuv::pixel::LinedRegion;
using kuv::pixel::PixelContext;
using kuv::pixel::Point;
using kuv::pixel::rgba;
using kuvtest::MemoryContext;
using kuvtest::printed;

namespace {

// Independent forms of the fade formulas.
uint8 fade8(uint8 b, uint8 f, int a) {
    // The weights sum to 255 but the shift divides by 256, so results round down: 200 faded to 30
    // by 100 is 34000 >> 8 = 132.
    return uint8((b * (255 - a) + f * a) >> 8);
}
uint16 fade16(uint16 v, rgba f, int a) {
    // Widens a five-bit field to eight bits, blends, then shifts by 8 for the weights and 3 to
    // return to five bits. A full field at amount 0 gives 248 * 255 >> 11 = 30, not 31.
    auto field = [&](int c, int fc) { return ((c << 3) * (255 - a) + fc * a) >> 11; };
    // Green is read and written as five bits from bit 6, so bit 5 of the result is always clear.
    return uint16(field((v >> 11) & 31, f.red) << 11 | field((v >> 6) & 31, f.green) << 6 |
                  field(v & 31, f.blue));
}

} // namespace

TEST(Fade, ThirtyTwoBitBlendLeavesAlpha) {
    MemoryContext c(1, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    rgba p{0, 0, 0, 77};
    c.SetColor(PixelContext::white);
    // Each channel becomes 255 * 128 >> 8 = 127, while the pixel's alpha of 77 must survive.
    c.FadePixel32(&p, 128);
    EXPECT_EQ(p, (rgba{127, 127, 127, 77}));
    // Weights add up to 255: amount 0 lowers every channel by one, 255 gives f - 1.
    for (int a : {0, 1, 100, 254, 255}) {
        rgba q{200, 10, 0, 5};
        // One channel falls, one rises and one starts at zero. The colour's alpha of 0 differs
        // from the pixel's 5, so copying or blending it would show.
        c.SetColor(rgba{30, 255, 90, 0});
        c.FadePixel(&q, uint8(a));
        EXPECT_EQ(q, (rgba{fade8(200, 30, a), fade8(10, 255, a), fade8(0, 90, a), 5})) << a;
    }
}

TEST(Fade, SixteenBitFieldsAndBitFive) {
    MemoryContext c(1, 1, 2, B_RGB16);
    ASSERT_TRUE(c.AssertPixelInfo());
    c.SetColor(PixelContext::white);
    for (uint16 v : {0x0000, 0x1234, 0xFFFF, 0x07E0}) {
        uint16 p = v;
        // At 255 the old pixel has weight zero, so every start value gives the same result: each
        // field is 255 * 255 >> 11 = 31, which packs to 0xFFDF with bit 5 clear.
        c.FadePixel16(&p, 255);
        EXPECT_EQ(p, 0xFFDF) << v;
    }
    c.SetColor(rgba{200, 100, 50, 255});
    for (int a : {0, 64, 200}) {
        // 0xA5A5 and 0xFFFF start with bit 5 set, so the check below proves that fading clears it.
        for (uint16 v : {0x0000, 0xA5A5, 0xFFFF}) {
            uint16 p = v;
            c.FadePixel(&p, uint8(a));
            EXPECT_EQ(p, fade16(v, rgba{200, 100, 50, 255}, a)) << a << " " << v;
            EXPECT_EQ(p & 0x20, 0);
        }
    }
}

TEST(Fade, EightBitBlendsPaletteEntries) {
    // The blend of 127 isn't in the palette, so the result depends on finding the nearest entry,
    // 128 at index 2.
    const rgba palette[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 255}};
    MemoryContext c(1, 1, 1, B_CMAP8);
    ASSERT_TRUE(c.AssertPixelInfo());
    c.palette = palette;
    c.palette_count = 3;
    // Called after the palette and its count are set, since it takes no arguments and has only the
    // context's fields to go by.
    c.setupReversePalette();
    c.SetColor(PixelContext::white);
    uint8 p = 0;
    c.FadePixel(&p, 128); // black halfway to white: (127, 127, 127) → grey
    EXPECT_EQ(p, 2);
    // Without a palette an 8-bit pixel is left alone.
    c.palette = nullptr;
    p = 1;
    c.FadePixel8(&p, 200);
    EXPECT_EQ(p, 1);
}

TEST(Shade, WritesRampEntriesPerSize) {
    MemoryContext c32(1, 1, 4), c16(1, 1, 2, B_RGB16), c3(1, 1, 3, B_RGB24);
    for (MemoryContext* c : {&c32, &c16, &c3}) {
        ASSERT_TRUE(c->AssertPixelInfo());
        c->fill(0x11);
        // Without a ramp, shading writes nothing.
        c->ShadePixel(c->bytesAt(0, 0), 5);
        EXPECT_EQ(*c->bytesAt(0, 0), 0x11);
        c->initCC();
        c->ShadePixel(c->bytesAt(0, 0), 128);
    }
    // Entry 128 of the ramp is 127 in each channel. The mask leaves the top byte out of the
    // comparison; in 16 bits each field is 127 >> 3 = 15, giving 0x7BCF.
    EXPECT_EQ(c32.word(0, 0) & 0xFFFFFF, 0x7F7F7Fu);
    EXPECT_EQ(c16.word(0, 0), uint32((127 >> 3) << 11 | (127 >> 3) << 6 | (127 >> 3)));
    EXPECT_EQ(c3.word(0, 0), 0x111111u) << "3-byte pixels are not shaded";
}

TEST(Runs, StoreSizesAndLimits) {
    struct Case {
        int32 size;
        int len;
    } cases[] = {{1, 7}, {1, 1}, {1, 4}, {2, 5}, {2, 2}, {4, 3}, {1, 16}, {2, 16}, {4, 16}};
    for (const Case& k : cases) {
        MemoryContext c(16, 1, k.size, k.size == 1 ? B_CMAP8 : k.size == 2 ? B_RGB16 : B_RGB32);
        ASSERT_TRUE(c.AssertPixelInfo());
        // The fields are set directly, with a distinct value for each pixel size. The replicated
        // words agree with their single values here, so it doesn't matter which of them a run
        // stores from.
        c.fg_color = rgba{1, 2, 3, 4};
        c.fg_color16 = 0xABCD;
        c.fg_color16x2 = 0xABCDABCD;
        c.fg_index = 0x5A;
        c.fg_index4 = 0x5A5A5A5A;
        c.bg_color = rgba{9, 9, 9, 9};
        c.bg_color16 = 0x1111;
        c.bg_color16x2 = 0x11111111;
        c.bg_index = 0x22;
        c.bg_index4 = 0x22222222;
        c.fill(0);
        c.SetVLine(c.bytesAt(0, 0), k.len);
        // The first field of the colour lands in the lowest byte, hence 1, 2, 3, 4 reads as
        // 0x04030201.
        const uint32 fg = k.size == 4 ? 0x04030201u : k.size == 2 ? 0xABCDu : 0x5Au;
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(c.word(x, 0), x < k.len ? fg : 0u) << k.size << "/" << k.len << " @" << x;
        // Starts one pixel in and ends at the same last pixel; for a length of 1 this is an empty
        // run and the loop below checks nothing.
        c.ResetVLine(c.bytesAt(1, 0), k.len - 1);
        const uint32 bg = k.size == 4 ? 0x09090909u : k.size == 2 ? 0x1111u : 0x22u;
        for (int x = 1; x < k.len; ++x) ASSERT_EQ(c.word(x, 0), bg);
        EXPECT_TRUE(c.guardsIntact());
    }
}

TEST(Runs, OutOfRangeLengthsWriteNothing) {
    MemoryContext c(8, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    c.fill(0);
    EXPECT_EQ(printed([&] { c.SetVLine(c.bytesAt(0, 0), 0); }), "");
    EXPECT_EQ(printed([&] { c.SetVLine(c.bytesAt(0, 0), -1); }),
              "SetVLine(): len too long or < 0: -1\n");
    EXPECT_EQ(printed([&] { c.SetVLine(c.bytesAt(0, 0), 9); }),
              "SetVLine(): len too long or < 0: 9\n");
    // ResetVLine refuses the same lengths as SetVLine but prints nothing.
    EXPECT_EQ(printed([&] { c.ResetVLine(c.bytesAt(0, 0), 9); }), "");
    c.ResetVLine(c.bytesAt(0, 0), -1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c.word(x, 0), 0u);
    EXPECT_TRUE(c.guardsIntact());
    MemoryContext c3(8, 1, 3, B_RGB24);
    ASSERT_TRUE(c3.AssertPixelInfo());
    c3.fill(0);
    // The length is within the row, so it is the three-byte pixel size that keeps this run from
    // writing.
    c3.SetVLine(c3.bytesAt(0, 0), 8);
    EXPECT_EQ(c3.word(0, 0), 0u);
}

// Fields a caller set by hand, where the run steps of the operations differ: each four pixels
// are the replicated word's bytes and the last one the index; a remaining pair is two bytes of
// the index for SetVLine and ResetVLine, the lower half of the word for the region fill. Long
// runs too, where the words go out in wide stores, and runs that start at an odd address.
TEST(Runs, OneByteRunsStoreThePreReplicatedWords) {
    // Names the source of a leftover pair. With word 0x44332211 and index 0x77, seven pixels are
    // 11 22 33 44, then 77 77 or 11 22, then 77.
    enum class Pair { index, lowerHalf };
    struct Case {
        const char* name;
        Pair pair;
        bool background;
        std::function<void(MemoryContext&, int, int)> run;
    } cases[] = {
        {"SetVLine", Pair::index, false,
         [](MemoryContext& c, int start, int len) { c.SetVLine(c.bytesAt(start, 0), len); }},
        {"ResetVLine", Pair::index, true,
         [](MemoryContext& c, int start, int len) { c.ResetVLine(c.bytesAt(start, 0), len); }},
        {"SetLinedRegion", Pair::lowerHalf, false,
         [](MemoryContext& c, int start, int len) {
             LinedRegion r(Point(320, 1), 32);
             // The region takes an inclusive last pixel: start 3 with length 7 covers 3 to 9.
             r.AddVLine(0, uint16(start), uint16(start + len - 1));
             c.SetLinedRegion(r);
         }},
    };
    for (const Case& k : cases) {
        // The lengths leave every remainder from 0 to 3. The longest run, 302 from pixel 3, ends
        // at 304, so pixels to its right can reveal an overrun.
        for (int len : {7, 3, 1, 2, 4, 6, 29, 300, 301, 302}) {
            for (int start : {0, 1, 3}) {
                MemoryContext c(320, 1, 1, B_CMAP8);
                ASSERT_TRUE(c.AssertPixelInfo());
                c.fg_index = 0x77;
                // The word's four bytes differ from each other and from the index, so every stored
                // byte shows where it came from.
                c.fg_index4 = 0x44332211;
                c.bg_index = 0x99;
                c.bg_index4 = 0xDDCCBBAA;
                const uint32 word = k.background ? c.bg_index4 : c.fg_index4;
                const uint8 index = k.background ? c.bg_index : c.fg_index;
                auto expect = [&](int x) -> uint8 {
                    // Rounds the length down to whole groups of four: 7 gives 4, so pixels 4 and 5
                    // are the pair and 6 is the last single one.
                    const int i = x - start, whole = len / 4 * 4;
                    // Takes the word's bytes from the lowest up, the order in which a
                    // little-endian store lays them in memory.
                    if (i < whole) return uint8(word >> (8 * (i % 4)));
                    if (len % 4 >= 2 && i < whole + 2)
                        return k.pair == Pair::index ? index : uint8(word >> (8 * (i % 2)));
                    return index;
                };
                c.fill(0);
                k.run(c, start, len);
                // Checks the whole row, so stray writes before or after the run are caught too.
                for (int x = 0; x < 320; ++x)
                    ASSERT_EQ(*c.bytesAt(x, 0), x >= start && x < start + len ? expect(x) : 0)
                        << k.name << " " << len << " from " << start << " @" << x;
                EXPECT_TRUE(c.guardsIntact());
            }
        }
    }
}

TEST(NullPointers, PixelsAtNullAreNeitherWrittenNorRead) {
    for (int size : {1, 2, 4}) {
        MemoryContext c(8, 1, size, size == 1 ? B_CMAP8 : size == 2 ? B_RGB16 : B_RGB32);
        ASSERT_TRUE(c.AssertPixelInfo());
        // Shading without a ramp writes nothing anyway; with one set up, only the null check can
        // stop the calls below.
        c.initCC();
        EXPECT_EQ(printed([&] { c.SetVLine(nullptr, 4); }), "");
        EXPECT_EQ(printed([&] { c.SetVLine(nullptr, 9); }), "SetVLine(): len too long or < 0: 9\n")
            << "the length is told as for any pointer";
        c.ResetVLine(nullptr, 4);
        c.SetPixel(nullptr);
        c.SetPixel32(nullptr);
        c.SetPixel(nullptr, PixelContext::white);
        c.ShadePixel(nullptr, 7);
        // The calls for a fixed pixel size run on contexts of every size in the loop, so each must
        // handle null by itself; a write through it would crash the test.
        c.ShadePixel8(nullptr, 7);
        c.ShadePixel16(nullptr, 7);
        c.ShadePixel32(nullptr, 7);
        c.FadePixel(nullptr, 7);
        c.FadePixel8(nullptr, 7);
        c.FadePixel16(nullptr, 7);
        c.FadePixel32(nullptr, 7);
        // Reading at null yields a defined colour, black, for all three pixel sizes.
        EXPECT_EQ(c.RGBAt(nullptr), PixelContext::black) << size;
    }
}
