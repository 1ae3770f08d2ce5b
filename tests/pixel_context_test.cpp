// The surface description, colour encodings, the reverse palette, geometry and colour ramps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "support/MemoryContext.h"

using kuv::pixel::ColorContinuum;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::printed;

namespace {

// A context that describes nothing but its colour fields, for the encoders.
struct Bare : PixelContext {
    // Validation through this type fails, so Size() stays (0, 0). The encoder tests therefore set
    // pixel_size, pixel_bgr and the palette fields by hand.
    bool ValidatePixelInfo() override { return false; }
};

// Entries 2 and 5 are the same green on purpose, so a lookup shows which of two equal entries the
// search prefers.
const rgba kPalette[] = {{0, 0, 0, 255},   {255, 0, 0, 255},     {0, 255, 0, 255},
                         {0, 0, 255, 255}, {255, 255, 255, 255}, {0, 255, 0, 255}};

} // namespace

// White in 16 bits is 0xFFDF rather than 0xFFFF: green is cut to five bits and shifted by six, so
// 31 << 11 | 31 << 6 | 31 leaves bit 5 clear. The x2 form holds the same value in both halves of a
// 32-bit word.
TEST(PixelContextCore, ConstructionIsNeutral) {
    Bare c;
    EXPECT_FALSE(c.pixel_valid);
    EXPECT_EQ(c.pixel_ptr, nullptr);
    EXPECT_EQ(c.clip_list, nullptr);
    EXPECT_EQ(c.color_continuum, nullptr);
    EXPECT_EQ(c.fg_color, PixelContext::white);
    EXPECT_EQ(c.bg_color, PixelContext::black);
    EXPECT_EQ(c.fg_color16, 0xFFDF);
    EXPECT_EQ(c.fg_color16x2, 0xFFDFFFDFu);
    EXPECT_EQ(c.Size(), Point(0, 0));
}

TEST(PixelContextCore, SetColorEncodesEveryForm) {
    Bare c;
    c.pixel_size = 4;
    c.SetColor(rgba{10, 20, 30, 40});
    EXPECT_EQ(c.fg_color, (rgba{10, 20, 30, 40}));
    // From here on red and blue are exchanged when a colour is stored, for rgba and rgb_color
    // arguments alike.
    c.pixel_bgr = true;
    c.SetColor(rgb_color{10, 20, 30, 40});
    EXPECT_EQ(c.fg_color, (rgba{30, 20, 10, 40}));
    // The 16-bit form is made after the exchange: stored red 30, green 20 and blue 10 give 3 << 11
    // | 2 << 6 | 1 = 0x1881.
    EXPECT_EQ(c.fg_color16, (30 >> 3) << 11 | (20 >> 3) << 6 | (10 >> 3)) << "from stored bytes";
    c.SetBGColor(rgba{255, 0, 0, 255});
    EXPECT_EQ(c.bg_color, (rgba{0, 0, 255, 255}));
    // Red 255 is stored as blue 255, and 255 >> 3 = 31 = 0x1F fills the low five bits of each
    // half.
    EXPECT_EQ(c.bg_color16x2, 0x001F001Fu);
}

TEST(PixelContextCore, EightBitColoursGoThroughTheReverseTable) {
    Bare c;
    c.pixel_size = 1;
    // With one-byte pixels SetColor needs the reverse table. Without it, it prints a message and
    // falls back to index 0, so setupReversePalette() has to come before the first colour that
    // matters.
    std::string out = printed([&] { c.SetColor(PixelContext::white); });
    EXPECT_EQ(out, "shit, reverse palette not setup\n");
    EXPECT_EQ(c.fg_index, 0);
    c.palette = kPalette;
    c.palette_count = 6;
    c.setupReversePalette();
    // The top four bits of each channel choose the cell. Red 255 gives cell 15, whose corner (240,
    // 0, 0) is 15 away from entry 1 and 240 away from black. The index is then repeated in all
    // four bytes of fg_index4.
    c.SetColor(rgba{255, 0, 0, 255});
    EXPECT_EQ(c.fg_index, 1);
    EXPECT_EQ(c.fg_index4, 0x01010101u);
    // Green 250 falls in cell 15 << 4 = 240 with corner (0, 240, 0), which is 15 away from both
    // entry 2 and entry 5.
    c.SetColor(rgba{0, 250, 0, 255});
    EXPECT_EQ(c.fg_index, 5) << "of two equal entries the later one wins";
    // 15 >> 4 is 0 in each channel, so this is still cell 0, the black one. Alpha takes no part in
    // the lookup, as the odd alpha values here and below show.
    EXPECT_EQ(c.ReversePaletteLookup(rgba{15, 15, 15, 0}), 0);
    EXPECT_EQ(c.ReversePaletteLookup(rgba{255, 255, 255, 9}), c.reverse_palette[4095]);
    EXPECT_EQ(c.reverse_palette[4095], 4);
}

TEST(PixelContextCore, ReversePaletteEdgeCases) {
    Bare c;
    EXPECT_EQ(printed([&] { c.setupReversePalette(); }), "no palette\n");
    EXPECT_EQ(c.reverse_palette, nullptr);
    c.palette = kPalette;
    // An empty palette differs from a null one: the table is still made, with index 0 in all its
    // cells, whereas a null palette prints a message and leaves the table null.
    c.palette_count = 0;
    c.setupReversePalette();
    ASSERT_NE(c.reverse_palette, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(c.reverse_palette[i], 0);
    // The table distance is the sum of absolute differences, from the cell's low corner.
    c.palette_count = 6;
    c.setupReversePalette();
    // Measured from (128, 0, 0), black is 128 away and red 127, so cell 8 is the first on the red
    // axis that goes to red.
    EXPECT_EQ(c.reverse_palette[8 + 16 * 0 + 256 * 0], 1) << "(128, 0, 0) is nearer red";
    EXPECT_EQ(c.reverse_palette[7], 0) << "(112, 0, 0): 112 to black beats 143 to red";
}

namespace {

// The nearest-entry search written out plainly, for the tables made once per palette.
std::vector<uint8> searchedTable(const rgba* palette, uint32 count) {
    std::vector<uint8> t(4096);
    for (int cell = 0; cell < 4096; ++cell) {
        // A cell number holds red in its low four bits, then green, then blue. Cell 0x123 stands
        // for the corner r = 48, g = 32, b = 16.
        const int r = (cell & 15) * 16, g = (cell >> 4 & 15) * 16, b = (cell >> 8) * 16;
        // 765 is 3 * 255, the largest sum of differences possible, so the first entry is accepted
        // whatever its colour. With a count of 0 the loop is skipped and the cell stays at index
        // 0.
        int best = 0, minimum = 765;
        for (uint32 i = 0; i < count; ++i) {
            const int d = std::abs(palette[i].red - r) + std::abs(palette[i].green - g) +
                          std::abs(palette[i].blue - b);
            // Using <= rather than < lets a later entry replace an equally near earlier one.
            if (d <= minimum) minimum = d, best = int(i);
        }
        // The index has to fit one byte, which holds for palettes of up to 256 entries.
        t[size_t(cell)] = uint8(best);
    }
    return t;
}

// Makes a repeatable palette that differs by seed. The sums are meant to wrap at 256: entry 10
// with seed 0 has red 370 - 256 = 114, green 910 - 768 = 142 and blue 205.
std::vector<rgba> rampPalette(int seed, uint32 count) {
    std::vector<rgba> p(count);
    for (uint32 i = 0; i < count; ++i)
        p[i] =
            rgba{uint8(i * 37 + seed * 11), uint8(i * 91 + seed), uint8(255 - i * 5 - seed), 255};
    return p;
}

::testing::AssertionResult tableIsSearched(const PixelContext& c) {
    if (c.reverse_palette == nullptr) return ::testing::AssertionFailure() << "no table";
    const std::vector<uint8> want = searchedTable(c.palette, c.palette_count);
    for (int i = 0; i < 4096; ++i)
        if (c.reverse_palette[i] != want[size_t(i)])
            return ::testing::AssertionFailure() << "cell " << i;
    return ::testing::AssertionSuccess();
}

} // namespace

// Tables are kept per palette and copied: whatever was built before, each context's table is
// the search over its palette's colours as they are now.
TEST(PixelContextCore, ReverseTablesFollowThePaletteColours) {
    std::vector<std::vector<rgba>> palettes;
    // Sizes run from 16 to 236 entries in steps of 20. The contexts below point straight into
    // these vectors, so the vectors must neither move nor shrink while they are in use.
    for (int k = 0; k < 12; ++k) palettes.push_back(rampPalette(k, 16 + 20 * uint32(k)));
    // The cast relies on rgb_color and rgba having the same layout: four bytes in the order red,
    // green, blue, alpha.
    const rgba* system = reinterpret_cast<const rgba*>(system_colors()->color_list);
    struct Case {
        const char* what;
        int palette; // -1: the system palette
        uint32 count;
    };
    // The order matters. The same address comes back with a smaller count, 256 then 100 and 16
    // then 10, so a table found by address alone would hold indices beyond the shorter palette.
    const Case cases[] = {
        {"system palette", -1, 256},       {"first own palette", 0, 16},
        {"system palette again", -1, 256}, {"system palette, fewer entries", -1, 100},
        {"another palette", 1, 36},        {"the first, cut shorter", 0, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bare c;
        c.palette = k.palette < 0 ? system : palettes[size_t(k.palette)].data();
        c.palette_count = k.count;
        c.setupReversePalette();
        EXPECT_TRUE(tableIsSearched(c));
    }
    // More palettes than are kept, then all of them again, each changed in place after its
    // first table.
    for (int round = 0; round < 2; ++round) {
        for (auto& p : palettes) {
            Bare c;
            c.palette = p.data();
            c.palette_count = uint32(p.size());
            c.setupReversePalette();
            EXPECT_TRUE(tableIsSearched(c)) << "round " << round << ", " << p.size() << " entries";
            // One colour in the middle changes while address and count stay the same. In the
            // second round only a comparison of the colours themselves can tell that the earlier
            // table no longer fits.
            if (round == 0) p[p.size() / 2] = rgba{1, 254, 3, 255};
        }
    }
}

// Contexts set up on many threads at once share the kept tables safely.
TEST(PixelContextCore, ReverseTablesFromManyThreads) {
    // This palette is read by all the threads and never written, so they ask for the same table at
    // the same time, while each thread's own palette keeps bringing in different ones.
    const std::vector<rgba> own = rampPalette(7, 200);
    // The workers only count their failures here, and the main thread makes the one assertion
    // after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The index t is captured by value because the loop goes on changing it while the threads
        // run. The rest is captured by reference, which the join below makes possible.
        threads.emplace_back([&, t] {
            std::vector<rgba> mine = rampPalette(100 + t, 64);
            for (int i = 0; i < 20; ++i) {
                Bare c;
                // The turn of i through 0, 1, 2 picks the shared palette, the thread's own and the
                // system one, so successive contexts in a thread never ask for the same palette.
                // The count below must follow the same choice.
                c.palette = i % 3 == 0 ? own.data()
                            : i % 3 == 1
                                ? mine.data()
                                : reinterpret_cast<const rgba*>(system_colors()->color_list);
                c.palette_count = i % 3 == 0 ? 200 : (i % 3 == 1 ? 64 : 256);
                c.setupReversePalette();
                if (!tableIsSearched(c)) ++wrong;
            }
        });
    }
    // Joining first ensures that the palettes and the counter outlive the threads using them, and
    // that the count is final when it is read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PixelContextCore, SixteenBitEncoding) {
    MemoryContext c(4, 1, 2, B_RGB16);
    ASSERT_TRUE(c.AssertPixelInfo());
    uint16 v;
    c.SetPixel(&v, PixelContext::white);
    EXPECT_EQ(v, 0xFFDF);
    // Decoding reads green as six bits although encoding fills only five: 63 << 2 = 252, against
    // 31 << 3 = 248 for red and blue. White written by SetPixel therefore does not read back as
    // 255.
    v = 0xFFFF;
    EXPECT_EQ(c.RGBAt(&v).red, 248);
    EXPECT_EQ(c.RGBAt(&v).green, 252);
    EXPECT_EQ(c.RGBAt(&v).blue, 248);
    v = 0xF800;
    EXPECT_EQ(c.RGBAt(&v).red, 248);
    EXPECT_EQ(c.RGBAt(&v).green, 0);
}

TEST(PixelContextCore, SetPixelAndRGBAtPerSize) {
    MemoryContext c32(2, 1, 4), c8(2, 1, 1, B_GRAY8), c3(2, 1, 3, B_RGB24);
    for (PixelContext* c : {static_cast<PixelContext*>(&c32), static_cast<PixelContext*>(&c8),
                            static_cast<PixelContext*>(&c3)})
        ASSERT_TRUE(c->AssertPixelInfo());
    c32.pixel_bgr = true; // SetPixel and RGBAt move four bytes unchanged, exchange or not
    c32.SetPixel(c32.bytesAt(0, 0), rgba{1, 2, 3, 4});
    // Red is the first byte in memory, so on a little-endian machine it is the lowest byte of the
    // word.
    EXPECT_EQ(c32.word(0, 0), 0x04030201u);
    EXPECT_EQ(c32.RGBAt(c32.bytesAt(0, 0)), (rgba{1, 2, 3, 4}));
    *c8.bytesAt(1, 0) = 99;
    EXPECT_EQ(c8.RGBAt(c8.bytesAt(1, 0)), (rgba{99, 99, 99, 255})) << "grey reads as a level";
    c3.fill(7);
    // Both forms are tried, the one drawing in the current foreground colour and the one given a
    // colour. Neither may touch the 7s.
    c3.SetPixel(c3.bytesAt(0, 0));
    c3.SetPixel(c3.bytesAt(0, 0), PixelContext::white);
    EXPECT_EQ(*c3.bytesAt(0, 0), 7) << "3-byte pixels have no encoding";
    // The exchange set above still applies to SetColor, so the stored bytes are 7, 8, 9, 6.
    // SetPixel32 then writes those stored bytes as they are.
    c32.SetColor(rgba{9, 8, 7, 6});
    // The fifth byte makes room for a four-byte write that starts at raw + 1.
    uint8 raw[5] = {0};
    c32.SetPixel32(raw + 1); // unaligned
    EXPECT_EQ(raw[1], 7);
    EXPECT_EQ(raw[4], 6);
}

TEST(PixelContextCore, PaletteReadOfAnIndexBeyondThePaletteIsSafe) {
    MemoryContext c(1, 1, 1, B_CMAP8);
    ASSERT_TRUE(c.AssertPixelInfo());
    c.palette = kPalette;
    c.palette_count = 6;
    *c.bytesAt(0, 0) = 3;
    EXPECT_EQ(c.RGBAt(c.bytesAt(0, 0)), (rgba{0, 0, 255, 255}));
    *c.bytesAt(0, 0) = 200;
    // Index 200 is past the six entries, so it reads as black instead of reading memory behind the
    // palette.
    EXPECT_EQ(c.RGBAt(c.bytesAt(0, 0)), PixelContext::black);
}

TEST(PixelContextCore, GeometryHelpers) {
    MemoryContext c(100, 100, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    // The box reaches radius plus half a pixel from the centre: 10 - 3.5 = 6.5 and 10 + 3.5 =
    // 13.5.
    EXPECT_EQ(c.getRect(Point(10, 10), 3, 3), BRect(6.5f, 6.5f, 13.5f, 13.5f));
    // Clipped on two sides: 1 - 5.5 is raised to 0, and 98 + 5.5 = 103.5 is lowered to 99, the
    // last row.
    EXPECT_EQ(c.getRect(Point(1, 98), 5, 5), BRect(0, 92.5f, 6.5f, 99));
    MemoryContext d(100, 50, 4);
    ASSERT_TRUE(d.AssertPixelInfo());
    BRect r(-5, -5, 200, 200);
    d.clipRect(r);
    // BRect edges are inclusive, so a surface of 100 by 50 ends at 99 and 49.
    EXPECT_EQ(r, BRect(0, 0, 99, 49));
    MemoryContext e(320, 200, 2, B_RGB16);
    EXPECT_EQ(e.Size(), Point(320, 200));
    e.window = clipping_rect{10, 20, 110, 70};
    MemoryContext f(320, 200, 2, B_RGB16);
    // The window is set before Size() is first asked for. Its right and bottom are exclusive here:
    // 110 - 10 = 100 and 70 - 20 = 50.
    f.window = clipping_rect{10, 20, 110, 70};
    EXPECT_EQ(f.Size(), Point(100, 50)) << "the drawing area, not the memory";
}

TEST(PixelContextCore, ValidationIsCachedWhenTrueAndRetriedWhenFalse) {
    MemoryContext c(4, 4, 4);
    c.valid = false;
    // Size() runs the validation itself when pixel_valid is false, and gives (0, 0) if that fails.
    EXPECT_EQ(c.Size(), Point(0, 0));
    EXPECT_FALSE(c.pixel_valid);
    c.valid = true;
    EXPECT_EQ(c.Size(), Point(4, 4));
    c.valid = false;
    EXPECT_EQ(c.Size(), Point(4, 4)) << "a valid description is not asked for again";

    // Without an override the base ValidatePixelInfo() runs, which prints its line and counts as
    // success.
    struct Base : PixelContext {};
    Base b;
    EXPECT_EQ(printed([&] { b.AssertPixelInfo(); }), "virtual(void)\n");
    EXPECT_TRUE(b.pixel_valid);
}

// The format the drawing operations use follows the description at each validation, also when
// its owner changed it and kept it current (as a frame buffer's connection does), and none
// while it is not valid.
TEST(PixelContextCore, TheFormatFollowsTheDescription) {
    using Format = PixelContext::PixelFormat;
    MemoryContext c(8, 2, 4);
    EXPECT_EQ(c.pixel_format, Format::none);
    ASSERT_TRUE(c.AssertPixelInfo());
    EXPECT_EQ(c.pixel_format, Format::rgb32);

    // pixel_valid stays true here, so the new format has to be picked up by the drawing call
    // without a fresh ValidatePixelInfo().
    c.pixel_size = 2, c.pixel_type = B_RGB16;
    c.SetColor(rgba{255, 0, 0, 255});
    c.fill(0);
    c.FillRect(Point(0, 0), Point(7, 1));
    EXPECT_EQ(c.pixel_format, Format::rgb16);
    // Two rows of eight 2-byte pixels lie back to back in the first 32 bytes, so the row step has
    // followed pixel_size as well. The buffer was made for 4-byte pixels and is 64 bytes long.
    for (int k = 0; k < 16; ++k) {
        uint16 v;
        std::memcpy(&v, c.bytesAt(0, 0) + 2 * k, 2);
        EXPECT_EQ(v, 0xF800) << k;
    }
    for (int k = 32; k < 64; ++k) EXPECT_EQ(c.bytesAt(0, 0)[k], 0) << "past the 2-byte rows";

    c.pixel_size = 3;
    EXPECT_TRUE(c.AssertPixelInfo());
    EXPECT_EQ(c.pixel_format, Format::none) << "3-byte pixels have no encoding";
    // Both flags are cleared: with pixel_valid left true, the cached answer would stand and the
    // refusal would not be noticed.
    c.valid = false, c.pixel_valid = false;
    EXPECT_FALSE(c.AssertPixelInfo());
    EXPECT_EQ(c.pixel_format, Format::none);
}

TEST(PixelContextCore, PrintInfoLines) {
    MemoryContext c(8, 2, 2, B_RGB16);
    ASSERT_TRUE(c.AssertPixelInfo());
    // A null pointer makes the output repeatable. How %p prints null depends on the C library, so
    // the expected text gets it from printf as well.
    c.pixel_ptr = nullptr;
    c.pixel_wall = 3;
    c.pixel_wplus = 5;
    std::string expected = "pixel_ptr: " + std::string(printed([] { printf("%p", nullptr); })) +
                           ", pixel_w = 8, pixel_h = 2\n"
                           "window bounds: (0/0 - 8/2)\n"
                           "pixel_type: 00000005, pixel_size: 2\n"
                           "pixel_wall: 3, pixel_wplus: 5\n";
    EXPECT_EQ(printed([&] { c.PrintInfo(); }), expected);
}

TEST(ColorRamp, EntriesFollowTheTruncatedBlend) {
    MemoryContext c(1, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    ColorContinuum ramp(&c, PixelContext::white, PixelContext::black, true);
    // Masks off the alpha byte, which is checked separately below.
    auto entry = [&](int i) { return ramp.values32[i] & 0xFFFFFF; };
    EXPECT_EQ(entry(0), 0u);
    EXPECT_EQ(entry(1), 0u);
    // The ramp runs from the second colour at 0 towards the first. The values fit i * 255 / 256
    // cut to a whole number: 1 gives 0, 128 gives 127 and 255 gives 254, so pure white is never
    // reached.
    EXPECT_EQ(entry(128), 0x7F7F7Fu);
    EXPECT_EQ(entry(255), 0xFEFEFEu);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ramp.values32[i] >> 24, ramp.values32[0] >> 24) << "one alpha per ramp";
}

TEST(ColorRamp, ByteOrderAndSixteenBitTable) {
    MemoryContext bgr(1, 1, 4);
    ASSERT_TRUE(bgr.AssertPixelInfo());
    bgr.pixel_bgr = true;
    ColorContinuum red(&bgr, rgba{255, 0, 0, 255}, PixelContext::black, true);
    EXPECT_EQ(red.color1, (rgba{0, 0, 255, 255}));
    // The colour ends are exchanged before blending, so red sits in the blue field, which is the
    // third byte, and reaches 254 = 0xFE there.
    EXPECT_EQ(red.values32[255] & 0xFFFFFF, 0xFE0000u) << "red lands in the third byte";

    MemoryContext c16(1, 1, 2, B_RGB16);
    ASSERT_TRUE(c16.AssertPixelInfo());
    ColorContinuum grey(&c16, PixelContext::white, PixelContext::black, true);
    // The last entry blends to 254, yet 254 >> 3 is 31, so in 16 bits it equals full white.
    EXPECT_EQ(grey.values16[255], 0xFFDF);
    EXPECT_EQ(grey.values16[0], 0);
}

TEST(ColorRamp, InitRebuildsOnlyOnChange) {
    MemoryContext c(1, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    // With the last argument false no tables are made. The first init() call builds them.
    ColorContinuum ramp(&c, PixelContext::white, PixelContext::black, false);
    EXPECT_EQ(ramp.values32, nullptr);
    ramp.init(&c, PixelContext::white, PixelContext::black);
    uint32* table = ramp.values32;
    // A mark planted in the table shows whether init() writes it again: it survives a call with
    // equal colours and is lost when a colour changes.
    ramp.values32[7] = 0xDEADBEEF;
    ramp.init(&c, PixelContext::white, PixelContext::black);
    EXPECT_EQ(ramp.values32[7], 0xDEADBEEF) << "same colours: untouched";
    ramp.init(&c, rgba{255, 0, 0, 255}, PixelContext::black);
    EXPECT_EQ(ramp.values32, table) << "rebuilt in the same tables";
    EXPECT_NE(ramp.values32[7], 0xDEADBEEF);
}

TEST(ColorRamp, InitCCOwnsAndReplacesItsRamp) {
    MemoryContext c(1, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    c.initCC();
    ColorContinuum* first = c.getColorContinuum();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(c.owns_color_continuum);
    c.initCC();
    EXPECT_EQ(c.getColorContinuum(), first);
    c.SetBGColor(rgba{0, 0, 80, 255});
    // The background no longer matches the ramp's second colour, so the ramp has to follow. The
    // address is not compared with the first one, since a new ramp could be placed where an old
    // one was.
    c.initCC();
    EXPECT_NE(c.getColorContinuum(), nullptr);
    EXPECT_EQ(c.getColorContinuum()->color2, (rgba{0, 0, 80, 255}));

    // A client ramp is replaced without being deleted, or kept when its colours match.
    ColorContinuum client(&c, PixelContext::black, PixelContext::black, true);
    c.UseColorContinuum(&client);
    EXPECT_FALSE(c.owns_color_continuum);
    c.initCC();
    EXPECT_NE(c.getColorContinuum(), &client);
    EXPECT_EQ(client.color1, PixelContext::black) << "the client's ramp is still alive";
    ColorContinuum matching(&c, c.fg_color, c.bg_color, true);
    c.UseColorContinuum(&matching);
    c.initCC();
    EXPECT_EQ(c.getColorContinuum(), &matching);
    // The context was declared before these ramps and is destroyed after them, so it should let go
    // of a client ramp before the scope ends.
    c.UseColorContinuum(nullptr);
    EXPECT_EQ(c.getColorContinuum(), nullptr);

    // A ramp never built has no end colours, even where its empty fields equal the colours:
    // it is replaced, and a disc shades through the ramp made for it.
    c.SetColors(rgba{0, 0, 0, 0}, rgba{0, 0, 0, 0});
    ColorContinuum unbuilt(&c, PixelContext::white, PixelContext::black, false);
    // Confirms the premise: the unbuilt ramp ignored the white it was given and its empty field
    // equals the foreground, so comparing colours alone would take it for a match.
    ASSERT_EQ(unbuilt.color1, c.fg_color);
    c.UseColorContinuum(&unbuilt);
    c.initCC();
    ASSERT_NE(c.getColorContinuum(), &unbuilt);
    EXPECT_NE(c.getColorContinuum()->values32, nullptr);
    c.UseColorContinuum(&unbuilt);
    c.fill(0x5A);
    // The disc is far larger than the 1 by 1 surface. The single pixel must turn from 0x5A bytes
    // to the ramp's zero, and the guards show that nothing outside it was written.
    c.ShadeDisc(Point(0.5f, 0.5f), 4, 2);
    EXPECT_EQ(c.word(0, 0), 0u);
    EXPECT_TRUE(c.guardsIntact());
}

TEST(ColorRamp, WithoutASurfaceTheRampIsEmpty) {
    ColorContinuum none(nullptr, PixelContext::white, PixelContext::black, true);
    EXPECT_EQ(none.values32, nullptr);
    EXPECT_EQ(none.values16, nullptr);
    EXPECT_EQ(none.indices8, nullptr);
    none.init(nullptr, PixelContext::white, PixelContext::black);
    EXPECT_EQ(none.values32, nullptr);

    // A built ramp asked again without a surface stays as it was.
    MemoryContext c(4, 1, 4);
    ASSERT_TRUE(c.AssertPixelInfo());
    ColorContinuum ramp(&c, PixelContext::white, PixelContext::black, true);
    const uint32 entry = ramp.values32[128];
    // Both colours differ from the built ones, so only the missing surface can explain why the
    // table is left alone.
    ramp.init(nullptr, rgba{255, 0, 0, 255}, PixelContext::white);
    EXPECT_EQ(ramp.values32[128], entry);

    // An empty ramp in use shades nothing.
    c.fill(0x5A);
    // The context now has a ramp whose tables are null, so both shading calls must notice that
    // before they look up entry 200.
    c.UseColorContinuum(&none);
    c.ShadePixel(c.bytesAt(0, 0), 200);
    c.ShadePixel32(reinterpret_cast<rgba*>(c.bytesAt(1, 0)), 200);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.word(x, 0), 0x5A5A5A5Au);
    c.UseColorContinuum(nullptr);
}
