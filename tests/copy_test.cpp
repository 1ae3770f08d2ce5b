// Rectangle copies: clamping, block copies through a window's clip list, converting copies.
#include <gtest/gtest.h>

#include <random>

#include "pixel/Bitmap.h"
#include "support/MemoryContext.h"

using kuv::pixel::Bitmap;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;

namespace {

// Each pixel of the source holds its own position, so a copied pixel tells where it came from.
void numberPixels(MemoryContext& c) {
    ASSERT_TRUE(c.AssertPixelInfo());
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // The top bit keeps a four-byte number apart from the zero background, even at (0, 0).
            // The row starts at bit 12, so columns below 4096 stay clear of it. Narrower pixels
            // take the low bytes on a little-endian machine: (5, 3) is 0x80003005 in four bytes,
            // 0x3005 in two and 0x05 in one.
            uint32 v = 0x80000000u | uint32(y) << 12 | uint32(x);
            std::memcpy(c.bytesAt(x, y), &v, size_t(c.bytes));
        }
}

uint32 numbered(int x, int y, int bytes) {
    uint32 v = 0x80000000u | uint32(y) << 12 | uint32(x);
    // Four bytes are returned whole because shifting a 32-bit 1 by 32 is undefined; two bytes give
    // the mask 0xFFFF, matching what numberPixels leaves in such a pixel.
    return bytes == 4 ? v : v & ((1u << (8 * bytes)) - 1);
}

} // namespace

TEST(CopyRect, ClampsToBothMemories) {
    // In the offset case the source has 100 - 95 = 5 columns and 80 - 75 = 5 rows left, so a 200
    // by 200 request copies 5 by 5. A negative source corner moves to 0 without shrinking the
    // size: (-5, -5) with 3 by 3 still copies 3 by 3.
    struct Case {
        const char* name;
        Point from, to, size;
        int copiedW, copiedH; // at destination (to) from source (from), after clamping
        // Source and destination corners after clamping; with a zero extent no pixel counts as
        // inside, so they do not affect the check.
        int fx, fy, tx, ty;
    } cases[] = {
        {"larger source", {0, 0}, {0, 0}, {100, 80}, 60, 50, 0, 0, 0, 0},
        {"negative from", {-5, -5}, {0, 0}, {3, 3}, 3, 3, 0, 0, 0, 0},
        {"to beyond", {0, 0}, {70, 10}, {10, 10}, 0, 0, 0, 0, 60, 10},
        {"limited by source", {10, 10}, {0, 0}, {200, 200}, 60, 50, 10, 10, 0, 0},
        {"offset", {95, 75}, {2, 3}, {200, 200}, 5, 5, 95, 75, 2, 3},
        {"negative size", {0, 0}, {0, 0}, {-3, 4}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        MemoryContext src(100, 80, 4), dst(60, 50, 4);
        numberPixels(src);
        ASSERT_TRUE(dst.AssertPixelInfo());
        dst.fill(0);
        dst.CopyRect(k.from, k.to, k.size, &src);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x) {
                const bool inside =
                    x >= k.tx && x < k.tx + k.copiedW && y >= k.ty && y < k.ty + k.copiedH;
                const uint32 want = inside ? numbered(x - k.tx + k.fx, y - k.ty + k.fy, 4) : 0;
                ASSERT_EQ(dst.word(x, y), want) << k.name << " at " << x << "," << y;
            }
        EXPECT_TRUE(dst.guardsIntact()) << k.name;
    }
}

TEST(CopyRect, WindowDestinationWritesOnlyItsClipList) {
    // Clip rectangles include their right and bottom edges while the window excludes them, so
    // clips up to 299 fill a window that ends at 300. Each list covers the same 200 by 200 pixels,
    // which lets one expectation serve them all.
    const std::vector<std::vector<clipping_rect>> clipLists = {
        {{100, 50, 299, 249}},
        {{100, 50, 199, 249}, {200, 50, 299, 249}},
        {{100, 50, 299, 249}, {0, 0, 20, 20}}, // wholly outside the destination rectangle
    };
    for (const auto& clips : clipLists) {
        MemoryContext src(200, 200, 2, B_RGB16), screen(400, 300, 2, B_RGB16);
        numberPixels(src);
        screen.offscreen = false;
        screen.window = clipping_rect{100, 50, 300, 250};
        screen.clips = clips;
        ASSERT_TRUE(screen.AssertPixelInfo());
        screen.fill(0);
        // The destination point is relative to the window: (0, 0) lands on screen pixel (100, 50).
        screen.CopyRect(Point(0, 0), Point(0, 0), Point(200, 200), &src);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                const bool inside = x >= 100 && x < 300 && y >= 50 && y < 250;
                ASSERT_EQ(screen.word(x, y), inside ? numbered(x - 100, y - 50, 2) : 0u)
                    << clips.size() << " clips at " << x << "," << y;
            }
    }
}

TEST(CopyRect, WindowClipListNeverLeadsOutsideTheSource) {
    // A clip rectangle larger than the window, and a source smaller than the window.
    MemoryContext src(20, 10, 4), screen(64, 64, 4);
    numberPixels(src);
    screen.offscreen = false;
    screen.window = clipping_rect{10, 10, 50, 50};
    screen.clips = {{0, 0, 63, 63}};
    ASSERT_TRUE(screen.AssertPixelInfo());
    screen.fill(0);
    screen.CopyRectIdenticalColorSpace(Point(5, 5), Point(0, 0), Point(40, 40), &src);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // From (5, 5) the 20 by 10 source has 15 by 5 pixels left, so just columns 10 to 24
            // and rows 10 to 14 change, although window and clip reach further. Screen pixel (10,
            // 10) shows source (5, 5), hence the offset of 5.
            const bool inside = x >= 10 && x < 25 && y >= 10 && y < 15;
            ASSERT_EQ(screen.word(x, y), inside ? numbered(x - 5, y - 5, 4) : 0u) << x << "," << y;
        }
    EXPECT_TRUE(screen.guardsIntact());
}

TEST(CopyRect, EqualSizesAreCopiedUnchanged) {
    MemoryContext grey(4, 4, 1, B_GRAY8), cmap(4, 4, 1, B_CMAP8);
    numberPixels(grey);
    ASSERT_TRUE(cmap.AssertPixelInfo());
    // Both sides have one byte per pixel, so the byte moves over as it is: a grey level becomes a
    // palette index with no colour lookup.
    cmap.CopyRect(Point(0, 0), Point(0, 0), Point(4, 4), &grey);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(*cmap.bytesAt(x, 3), *grey.bytesAt(x, 3));
    MemoryContext c15(4, 4, 2, B_RGB15), c16(4, 4, 2, B_RGB16);
    numberPixels(c15);
    ASSERT_TRUE(c16.AssertPixelInfo());
    c16.CopyRect(Point(0, 0), Point(0, 0), Point(4, 4), &c15);
    EXPECT_EQ(c16.word(2, 2), c15.word(2, 2));
}

TEST(CopyRect, ConvertsThroughTheLogicalColour) {
    // A 4-byte source without byte exchange: bytes (255, 0, 0, 255) are red.
    MemoryContext src(2, 1, 4), dst(2, 1, 2, B_RGB16);
    ASSERT_TRUE(src.AssertPixelInfo());
    ASSERT_TRUE(dst.AssertPixelInfo());
    const uint8 red[4] = {255, 0, 0, 255};
    std::memcpy(src.bytesAt(0, 0), red, 4);
    dst.CopyRect(Point(0, 0), Point(0, 0), Point(1, 1), &src);
    // Red 255 keeps its upper five bits, 31, which sit at bit 11: 31 << 11 is 0xF800.
    EXPECT_EQ(dst.word(0, 0), 0xF800u);

    // 32-bit bitmaps hold blue, green, red, alpha: red stays red in 16 and 8 bits.
    Bitmap map32(BRect(0, 0, 3, 0), B_RGB32, false, true);
    map32.SetColor(rgba{255, 0, 0, 255});
    map32.FillRect(Point(0, 0), Point(3, 0));
    Bitmap map16(BRect(0, 0, 3, 0), B_RGB16, false, true);
    map16.CopyRect(Point(0, 0), Point(0, 0), Point(4, 1), &map32);
    EXPECT_EQ(static_cast<uint16*>(map16.Bits())[3], 0xF800);
    Bitmap map8(BRect(0, 0, 3, 0), B_CMAP8, false, true);
    map8.CopyRect(Point(0, 0), Point(0, 0), Point(4, 1), &map32);
    EXPECT_EQ(map8.palette[static_cast<uint8*>(map8.Bits())[0]], (rgba{255, 0, 0, 255}));
    // And back: 16-bit red into a 32-bit bitmap is stored as blue, green, red.
    Bitmap back(BRect(0, 0, 3, 0), B_RGBA32, false, true);
    back.CopyRect(Point(0, 0), Point(0, 0), Point(4, 1), &map16);
    const uint8* b = static_cast<const uint8*>(back.Bits());
    EXPECT_EQ(b[0], 0);
    // Byte 2 is red. The five-bit 31 widens to 31 * 8 = 248, so the bits lost in the 16-bit bitmap
    // do not come back as 255.
    EXPECT_EQ(b[2], 248);
}

TEST(CopyRect, ConvertingCopyMatchesThePerPixelRule) {
    std::mt19937 random(7);
    const struct {
        int32 size;
        color_space space;
    } kinds[] = {{4, B_RGB32}, {2, B_RGB16}, {1, B_CMAP8}, {1, B_GRAY8}};
    for (auto from : kinds) {
        for (auto to : kinds) {
            // Equal sizes are copied raw, so the conversion rule below does not apply to them.
            if (from.size == to.size) continue;
            Bitmap src(BRect(0, 0, 36, 20), from.space, false, true);
            Bitmap dst(BRect(0, 0, 30, 24), to.space, false, true);
            uint8* bits = static_cast<uint8*>(src.Bits());
            for (int32 i = 0; i < src.BitsLength(); ++i) bits[i] = uint8(random());
            // The source is 37 by 21 and the destination 31 by 25, so these corners leave min(34,
            // 30) = 30 columns and min(19, 21) = 19 rows. The loops below stay within that
            // overlap.
            dst.CopyRect(Point(3, 2), Point(1, 4), Point(40, 40), &src);
            // The reference: RGBAt, the logical colour, then SetPixel, pixel by pixel.
            for (int y = 0; y < 19; ++y)
                for (int x = 0; x < 29; ++x) {
                    const uint8* s = static_cast<uint8*>(src.pixel_ptr) +
                                     ((y + 2) * src.pixel_w + x + 3) * src.pixel_size;
                    rgba c = src.RGBAt(s);
                    // A blue-first source needs a swap to reach the logical colour, and a
                    // blue-first destination another before SetPixel stores it. Between two such
                    // sides the swaps cancel.
                    if (src.pixel_bgr) c = c.swappedRB();
                    if (dst.pixel_bgr) c = c.swappedRB();
                    uint8 want[4] = {0};
                    dst.SetPixel(want, c);
                    const uint8* d = static_cast<uint8*>(dst.pixel_ptr) +
                                     ((y + 4) * dst.pixel_w + x + 1) * dst.pixel_size;
                    ASSERT_EQ(std::memcmp(d, want, size_t(dst.pixel_size)), 0)
                        << from.space << "->" << to.space << " at " << x << "," << y;
                }
        }
    }
}

TEST(CopyRect, NonFiniteArgumentsCopyNothing) {
    MemoryContext src(8, 8, 4), dst(8, 8, 4);
    numberPixels(src);
    ASSERT_TRUE(dst.AssertPixelInfo());
    dst.fill(0);
    dst.CopyRect(Point(NAN, 0), Point(0, 0), Point(8, 8), &src);
    dst.CopyRect(Point(0, 0), Point(0, INFINITY), Point(8, 8), &src);
    dst.CopyRect(Point(0, 0), Point(0, 0), Point(NAN, 8), &src);
    dst.CopyRect(Point(0, 0), Point(0, 0), Point(8, 8), nullptr);
    // These two calls must refuse a rectangle that leaves the memory, not trim it to the 4 by 4
    // pixels that would fit.
    dst.CopyRectIdenticalColorSpace(Point(4, 4), Point(4, 4), Point(100, 100), &src);
    dst.CopyRectAnyColorSpace(Point(4, 4), Point(4, 4), Point(100, 100), &src);
    // Source numbers have their top bit set, so a single copied pixel would show up as non-zero.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.word(x, y), 0u);
    EXPECT_TRUE(dst.guardsIntact());
}
