// Media buffers over client memory and the surface over a video frame held in one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/BBufferPixelContext.h"
#include "platform/media/Buffer.h"
#include "support/MemoryContext.h"

using kuv::pixel::BBufferPixelContext;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::printed;

namespace {

// Memory for a frame of `size` bytes with guard bytes on both sides, and a buffer over it.
struct GuardedBuffer : kuvtest::GuardedBytes {
    // The GuardedBytes base is built before the buffer member, so guarded() already points at the
    // memory here. The line count is written afterwards because a new buffer has 0 lines.
    explicit GuardedBuffer(size_t size, uint16 lines)
        : GuardedBytes(size), buffer(guarded(), size) {
        buffer.VideoHeader()->line_count = lines;
    }
    uint8_t* frame() { return guarded(); }
    BBuffer buffer;
};

} // namespace

TEST(BBuffer, SizeUsedNeverExceedsTheMemory) {
    uint8_t block[64];
    BBuffer b(block, sizeof block);
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(b.SizeAvailable(), 64u);
    EXPECT_EQ(b.SizeUsed(), 64u) << "a new buffer is full";
    EXPECT_EQ(b.Header()->size_used, 64u);
    EXPECT_EQ(b.VideoHeader()->line_count, 0);

    b.SetSizeUsed(40);
    EXPECT_EQ(b.SizeUsed(), 40u);
    b.SetSizeUsed(1000);
    EXPECT_EQ(b.SizeUsed(), 64u);
    b.Header()->size_used = 5000; // written directly, as a producer may
    EXPECT_EQ(b.SizeUsed(), 64u);

    // Without memory the stated size of 100 counts for nothing: both sizes are 0, so a loop up to
    // SizeUsed() does not touch the null pointer.
    BBuffer none(nullptr, 100);
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(none.SizeAvailable(), 0u);
    EXPECT_EQ(none.SizeUsed(), 0u);
}

TEST(BBufferPixelContext, DescribesTheFrame) {
    // The width follows from the sizes: 307200 bytes over 240 lines are 1280 bytes a row, and at 4
    // bytes a pixel that is 320 pixels.
    GuardedBuffer g(307200, 240);
    BBufferPixelContext c(&g.buffer);
    EXPECT_EQ(c.getBuffer(), &g.buffer);
    EXPECT_TRUE(c.pixel_valid) << "validated at construction";
    EXPECT_EQ(c.pixel_ptr, g.frame());
    EXPECT_EQ(c.pixel_count, 76800);
    EXPECT_EQ(c.pixel_w, 320);
    EXPECT_EQ(c.pixel_h, 240);
    EXPECT_EQ(c.pixel_wall, 320);
    EXPECT_EQ(c.pixel_wplus, 320);
    EXPECT_EQ(c.pixel_size, 4);
    EXPECT_EQ(c.pixel_type, B_RGB32);
    EXPECT_FALSE(c.pixel_bgr);
    EXPECT_TRUE(c.pixel_offscreen);
    EXPECT_EQ(c.palette, nullptr);
    EXPECT_EQ(c.reverse_palette, nullptr);
    EXPECT_EQ(c.window_bounds.left, 0);
    EXPECT_EQ(c.window_bounds.top, 0);
    // window_bounds ends one past the last pixel, at 320 and 240; the clip rectangle below
    // includes its last pixel, 319 and 239.
    EXPECT_EQ(c.window_bounds.right, 320);
    EXPECT_EQ(c.window_bounds.bottom, 240);
    ASSERT_EQ(c.clip_list_count, 1);
    EXPECT_EQ(c.clip_list[0].left, 0);
    EXPECT_EQ(c.clip_list[0].top, 0);
    EXPECT_EQ(c.clip_list[0].right, 319);
    EXPECT_EQ(c.clip_list[0].bottom, 239);
    EXPECT_EQ(c.Size(), Point(320, 240));
}

TEST(BBufferPixelContext, DrawsRedGreenBlueAlphaInMemoryOrder) {
    GuardedBuffer g(16 * 8 * 4, 8);
    BBufferPixelContext c(&g.buffer);
    c.SetColor(rgba{10, 20, 30, 40});
    // Both corners belong to the rectangle, so columns 2 to 4 and rows 1 to 3 are filled: 9
    // pixels.
    c.FillRect(Point(2, 1), Point(4, 3));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = g.frame() + (y * 16 + x) * 4;
            const bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 3;
            // Red lies at byte 0 of a pixel and alpha at byte 3. Pixels outside the rectangle must
            // keep the zeros the memory started with.
            const uint8_t want[4] = {uint8_t(inside ? 10 : 0), uint8_t(inside ? 20 : 0),
                                     uint8_t(inside ? 30 : 0), uint8_t(inside ? 40 : 0)};
            ASSERT_EQ(std::memcmp(p, want, 4), 0) << x << "," << y;
        }
    c.Clear();
    for (size_t i = 0; i < 16 * 8 * 4; ++i) ASSERT_EQ(g.frame()[i], 0) << i;
    EXPECT_TRUE(g.guardsIntact());
}

TEST(BBufferPixelContext, NothingToDrawOn) {
    // No buffer, or a buffer without memory: invalid, nothing drawn.
    BBufferPixelContext none(nullptr);
    EXPECT_FALSE(none.pixel_valid);
    EXPECT_EQ(none.getBuffer(), nullptr);
    EXPECT_EQ(none.Size(), Point(0, 0));
    none.FillRect(Point(0, 0), Point(10, 10));
    none.Clear();

    BBuffer empty(nullptr, 4096);
    // The line count is set so that the missing memory is the one reason left for the context to
    // be invalid.
    empty.VideoHeader()->line_count = 16;
    BBufferPixelContext noMemory(&empty);
    EXPECT_FALSE(noMemory.AssertPixelInfo());
    noMemory.FillRect(Point(0, 0), Point(10, 10));

    // A frame of 0 lines is valid but has no pixels.
    GuardedBuffer g(1024, 0);
    // The width comes from dividing by the line count, so 0 lines needs its own answer: width 0,
    // although 1024 bytes are there.
    BBufferPixelContext zero(&g.buffer);
    EXPECT_TRUE(zero.AssertPixelInfo());
    EXPECT_EQ(zero.pixel_w, 0);
    EXPECT_EQ(zero.pixel_h, 0);
    EXPECT_EQ(zero.Size(), Point(0, 0));
    const std::string out = printed([&] {
        zero.FillRect(Point(0, 0), Point(100, 100));
        zero.DrawRect(Point(0, 0), Point(100, 100));
        zero.Clear();
        zero.FadeToBlack(0);
    });
    EXPECT_EQ(out, "");
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(g.frame()[i], 0) << i;
    EXPECT_TRUE(g.guardsIntact());
}

TEST(BBufferPixelContext, StaysInsideTheBufferWhateverTheHeaderSays) {
    // w and h are the expected results. The used size is limited to the memory, then divided by
    // the lines and by 4 bytes, rounding down: 399 bytes over 4 lines give 24 pixels a row, and
    // 400 bytes over 1000 lines give a width of 0.
    struct Case {
        const char* name;
        size_t memory, sizeUsed;
        uint16 lines;
        int32 w, h;
    } cases[] = {
        {"size_used beyond the memory", 400, 100000, 10, 10, 10},
        {"size_used not whole rows", 400, 399, 4, 24, 4},
        {"more lines than pixels", 400, 400, 1000, 0, 1000},
        {"part of the buffer", 400, 200, 5, 10, 5},
    };
    for (const Case& k : cases) {
        GuardedBuffer g(k.memory, k.lines);
        // This must precede the context, which reads the header at construction. The direct write
        // lets 100000 stand where SetSizeUsed would cut it.
        g.buffer.Header()->size_used = k.sizeUsed;
        BBufferPixelContext c(&g.buffer);
        ASSERT_TRUE(c.pixel_valid) << k.name;
        EXPECT_EQ(c.pixel_w, k.w) << k.name;
        EXPECT_EQ(c.pixel_h, k.h) << k.name;
        c.SetColor(PixelContext::white);
        // The corners lie far outside on both sides: 1e9 still fits an int32, but multiplied by 4
        // bytes a pixel it does not.
        c.FillRect(Point(-5, -5), Point(1e9f, 1e9f));
        c.DrawRect(Point(-5, -5), Point(1e9f, 1e9f));
        c.FadeToBlack(0);
        c.Clear();
        // This fill has to come last, because the check below expects 255 in each drawn byte after
        // the fade and the clear.
        c.FillRect(Point(0, 0), Point(1e9f, 1e9f));
        EXPECT_TRUE(g.guardsIntact()) << k.name;
        // Only whole rows of the frame are drawn; the rest of the buffer is left alone.
        const size_t drawn = size_t(k.w) * k.h * 4;
        for (size_t i = drawn; i < k.memory; ++i) ASSERT_EQ(g.frame()[i], 0) << k.name << " " << i;
        for (size_t i = 0; i < drawn; ++i) ASSERT_EQ(g.frame()[i], 255) << k.name << " " << i;
    }
}

TEST(BBufferPixelContext, DescriptionIsTakenOnce) {
    GuardedBuffer g(64 * 4, 8);
    BBufferPixelContext c(&g.buffer);
    ASSERT_EQ(c.pixel_w, 8);
    // Read afresh, 16 bytes over 2 lines would be a 2 by 2 frame. The context keeps its 8 by 8,
    // which still fits because the 256 bytes of memory have not changed.
    g.buffer.VideoHeader()->line_count = 2;
    g.buffer.SetSizeUsed(16);
    c.SetColor(PixelContext::white);
    c.FillRect(Point(0, 0), Point(100, 100));
    EXPECT_EQ(c.pixel_w, 8);
    EXPECT_EQ(c.pixel_h, 8);
    EXPECT_EQ(c.Size(), Point(8, 8));
    for (size_t i = 0; i < 64 * 4; ++i) ASSERT_EQ(g.frame()[i], 255) << i;
}

TEST(BBufferPixelContext, ConvertingCopyFromAnotherSurface) {
    // A 16-bit source converts through the colour into the 32-bit frame.
    kuvtest::MemoryContext src(4, 4, 2, B_RGB16);
    ASSERT_TRUE(src.AssertPixelInfo());
    src.SetColor(rgba{255, 0, 0, 255});
    src.FillRect(Point(0, 0), Point(3, 3));
    GuardedBuffer g(8 * 8 * 4, 8);
    BBufferPixelContext c(&g.buffer);
    // The third point is a size, not a corner: 4 by 4 pixels land on columns and rows 1 to 4.
    c.CopyRect(Point(0, 0), Point(1, 1), Point(4, 4), &src);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = g.frame() + (y * 8 + x) * 4;
            const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 4;
            // The 16-bit pixel keeps five bits of red, so 255 becomes 31 and comes back as 31 * 8
            // = 248; the lost low bits are not filled in.
            ASSERT_EQ(p[0], inside ? 248 : 0) << x << "," << y;
            ASSERT_EQ(p[1], 0);
            ASSERT_EQ(p[2], 0);
        }
    EXPECT_TRUE(g.guardsIntact());
}
