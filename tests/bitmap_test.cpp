// Offscreen bitmaps and the wrapper over a caller's bitmap.
#include <gtest/gtest.h>

#include "pixel/BBitmapWrapperPixelContext.h"
#include "pixel/Bitmap.h"
#include "support/MemoryContext.h"

using kuv::pixel::BBitmapWrapperPixelContext;
using kuv::pixel::Bitmap;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::printed;

TEST(Bitmap, DescribesItsMemory) {
    // BRect corners are inclusive, so 0 to 99 is 100 columns and 0 to 49 is 50 rows.
    Bitmap b(BRect(0, 0, 99, 49), B_RGBA32, false, true);
    EXPECT_TRUE(b.pixel_valid);
    EXPECT_EQ(b.pixel_size, 4);
    EXPECT_TRUE(b.pixel_bgr);
    EXPECT_TRUE(b.pixel_offscreen);
    EXPECT_EQ(b.pixel_w, 100);
    EXPECT_EQ(b.pixel_h, 50);
    EXPECT_EQ(b.pixel_count, 5000);
    EXPECT_EQ(b.pixel_ptr, b.Bits());
    EXPECT_EQ(b.window_bounds.right, 100);
    EXPECT_EQ(b.window_bounds.bottom, 50);
    ASSERT_EQ(b.clip_list_count, 1);
    EXPECT_EQ(b.clip_list[0].right, 99);
    EXPECT_EQ(b.clip_list[0].bottom, 49);
    EXPECT_EQ(b.Size(), Point(100, 50));
    EXPECT_EQ(b.palette_count, 256u);
    EXPECT_NE(b.reverse_palette, nullptr) << "built for every colour space";
}

TEST(Bitmap, RowLengthIsTheWholePaddedRow) {
    // The rectangle is 101 pixels wide, 202 bytes, and the row is padded to 204. pixel_w counts
    // the padding too, 204 / 2 = 102, so stepping by pixel_w pixels reaches the next row.
    Bitmap b(BRect(0, 0, 100, 9), B_RGB16, false, true);
    ASSERT_EQ(b.BytesPerRow(), 204);
    EXPECT_EQ(b.pixel_w, 102);
    EXPECT_EQ(b.pixel_h, b.pixel_count / 102);
    EXPECT_EQ(b.pixel_size, 2);
    EXPECT_FALSE(b.pixel_bgr);
}

TEST(Bitmap, EightBitUsesThePalette) {
    Bitmap b(BRect(0, 0, 9, 9), B_CMAP8, false, true);
    EXPECT_EQ(b.pixel_size, 1);
    EXPECT_EQ(b.palette, reinterpret_cast<const rgba*>(system_colors()->color_list));
    b.SetColor(rgba{255, 0, 0, 255});
    // Going back through the palette checks the chosen colour without depending on the index at
    // which red lies.
    EXPECT_EQ(b.palette[b.fg_index], (rgba{255, 0, 0, 255}));
    b.FillRect(Point(0, 0), Point(9, 9));
    // Rows of 10 bytes are padded to 12, so byte 99 is column 3 of row 8, inside the fill but not
    // its last pixel.
    EXPECT_EQ(static_cast<uint8*>(b.Bits())[99], b.fg_index);
}

TEST(Bitmap, ThirtyTwoBitMemoryOrder) {
    Bitmap b(BRect(0, 0, 3, 3), B_RGB32, false, true);
    b.SetColor(PixelContext::white);
    b.FillRect(Point(0, 0), Point(0, 0));
    const uint8* bits = static_cast<const uint8*>(b.Bits());
    EXPECT_EQ(bits[0] & bits[1] & bits[2] & bits[3], 255);
    b.SetColor(rgba{255, 0, 0, 255});
    b.FillRect(Point(1, 0), Point(1, 0));
    // Pixel 1 starts at byte 4 and holds blue, green, red, alpha, so red is at byte 6. The white
    // pixel above could not show this order.
    EXPECT_EQ(bits[4], 0);
    EXPECT_EQ(bits[5], 0);
    EXPECT_EQ(bits[6], 255);
    EXPECT_EQ(bits[7], 255);
}

TEST(Bitmap, CopyOfAPlatformBitmap) {
    BBitmap source(BRect(0, 0, 4, 4), B_RGB16);
    static_cast<uint16*>(source.Bits())[3] = 0x1234;
    Bitmap copy(&source, false, true);
    EXPECT_TRUE(copy.pixel_valid);
    EXPECT_NE(copy.Bits(), source.Bits());
    EXPECT_EQ(static_cast<uint16*>(copy.Bits())[3], 0x1234);
    EXPECT_EQ(copy.pixel_size, 2);
}

TEST(Bitmap, WithoutMemoryNothingIsDrawn) {
    // With inclusive corners, 0 to -1 is a width and height of zero.
    Bitmap none(BRect(0, 0, -1, -1), B_RGB32, false, true);
    EXPECT_FALSE(none.pixel_valid);
    EXPECT_EQ(none.Size(), Point(0, 0));
    none.FillRect(Point(0, 0), Point(10, 10));
    none.Clear();
    none.FadeToBlack(0);
}

TEST(BitmapWrapper, DescribesTheCallersBitmapAndLeavesIt) {
    BBitmap* mine = new BBitmap(BRect(0, 0, 7, 7), B_RGB32);
    {
        BBitmapWrapperPixelContext w(mine);
        EXPECT_TRUE(w.pixel_valid);
        EXPECT_EQ(w.bitmap, mine);
        EXPECT_EQ(w.pixel_ptr, mine->Bits());
        EXPECT_EQ(w.pixel_w, 8);
        w.SetColor(PixelContext::white);
        w.FillRect(Point(0, 0), Point(7, 7));
        uint8* table = w.reverse_palette;
        // Clearing the flag makes AssertPixelInfo validate again; an unchanged pointer then shows
        // that the existing table was kept.
        w.pixel_valid = false;
        EXPECT_TRUE(w.AssertPixelInfo());
        EXPECT_EQ(w.reverse_palette, table) << "the wrapper builds its table once";
    }
    // Pixel 63 is the last one, column 7 of row 7. It is read after the wrapper is gone, so the
    // wrapper must not delete the bitmap, which stays the caller's to delete.
    EXPECT_EQ(static_cast<uint8*>(mine->Bits())[63 * 4], 255) << "bitmap alive and drawn";
    delete mine;

    // Construction, FillRect and Size print one line each: without a bitmap the context stays
    // invalid, so each of them tries to validate it again.
    std::string out = printed([] {
        BBitmapWrapperPixelContext none(nullptr);
        none.FillRect(Point(0, 0), Point(3, 3));
        EXPECT_EQ(none.Size(), Point(0, 0));
    });
    EXPECT_EQ(out, "BBitmapWrapperPixelContext: have no bitmap\n"
                   "BBitmapWrapperPixelContext: have no bitmap\n"
                   "BBitmapWrapperPixelContext: have no bitmap\n")
        << "each validating operation asks again";
}
