// The bulk paths of runs, block copies and 32/16-bit conversion give exactly the bytes of the
// plain per-pixel rules, at every length around their thresholds and at any alignment.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/Bitmap.h"
#include "pixel/PixelContext.h"
#include "support/MemoryContext.h"

namespace {

using kuv::pixel::Bitmap;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::Surface;

// 2-byte pixels in the RGB565 layout of an SDL surface rather than the library's encoding.
PixelContext::ChannelLayout rgb565() {
    PixelContext::ChannelLayout l;
    l.own = true;
    const uint8 shifts[4] = {11, 5, 0, 0}, bits[4] = {5, 6, 5, 0};
    for (int k = 0; k < 4; ++k) l.shift[k] = shifts[k], l.bits[k] = bits[k];
    return l;
}

// Runs of every size from a few pixels to well past the length where the string store takes
// over, from aligned and unaligned starts: the run and nothing else holds the colour.
TEST(BulkPaths, RunsWriteExactlyTheirPixels) {
    const int32 lengths[] = {0,   1,   2,   3,    4,    5,    7,    8,    9,    255, 256,
                             511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 2300};
    for (int32 size : {1, 2, 4}) {
        for (size_t misalign : {size_t(0), size_t(1), size_t(3)}) {
            MemoryContext c(Surface(2304, 1, size).misaligned(misalign).filled(0x11));
            ASSERT_TRUE(c.AssertPixelInfo());
            // The 1-byte colour is set by hand: this surface has no palette.
            if (size != 1) c.SetColors(rgba{200, 100, 50, 255}, rgba{1, 2, 3, 4});
            c.fg_index = 0x5e, c.fg_index4 = 0x5e5e5e5eu;
            std::vector<uint8_t> pixel(static_cast<size_t>(size));
            c.SetPixel(pixel.data());
            for (int32 n : lengths) {
                for (int32 x0 : {0, 1, 3}) {
                    if (x0 + n > c.pixel_w) continue;
                    c.fill(0x11);
                    c.SetVLine(c.bytesAt(x0, 0), n);
                    for (int32 x = 0; x < c.pixel_w; ++x) {
                        const bool inRun = x >= x0 && x < x0 + n;
                        const uint8_t* p = c.bytesAt(x, 0);
                        for (int32 k = 0; k < size; ++k)
                            ASSERT_EQ(p[k], inRun ? pixel[size_t(k)] : 0x11)
                                << "size " << size << " misalign " << misalign << " len " << n
                                << " from " << x0 << " at " << x;
                    }
                    ASSERT_TRUE(c.guardsIntact());
                }
            }
        }
    }
}

// The conversions between 4 and 2 bytes (the library's 16-bit encoding and the RGB565 layout),
// with and without the red/blue exchange on either side, against RGBAt and SetPixel pixel by
// pixel.
TEST(BulkPaths, ConversionsMatchThePerPixelRule) {
    std::mt19937 random(11);
    const int32 widths[] = {1, 2, 7, 8, 15, 16, 17, 31, 33, 64, 1000};
    for (bool layout565 : {false, true})
        for (int32 from : {4, 2}) {
            const PixelContext::ChannelLayout narrow =
                layout565 ? rgb565() : PixelContext::ChannelLayout{};
            const int32 to = from == 4 ? 2 : 4;
            for (bool srcBgr : {false, true}) {
                for (bool dstBgr : {false, true}) {
                    if ((from == 2 && srcBgr) || (to == 2 && dstBgr)) continue;
                    for (size_t misalign : {size_t(0), size_t(1)}) {
                        for (int32 w : widths) {
                            // First pixels at any byte offset.
                            MemoryContext src(
                                Surface(w, 3, from)
                                    .misaligned(misalign)
                                    .exchanged(srcBgr)
                                    .channels(from == 2 ? narrow : PixelContext::ChannelLayout{}));
                            MemoryContext dst(
                                Surface(w, 3, to)
                                    .misaligned(misalign * 3)
                                    .exchanged(dstBgr)
                                    .channels(to == 2 ? narrow : PixelContext::ChannelLayout{}));
                            ASSERT_TRUE(src.AssertPixelInfo() && dst.AssertPixelInfo());
                            for (int32 y = 0; y < 3; ++y)
                                for (int32 i = 0; i < w * from; ++i)
                                    src.bytesAt(0, y)[i] = uint8_t(random());
                            dst.CopyRect(Point(0, 0), Point(0, 0), Point(float(w), 3), &src);
                            for (int32 y = 0; y < 3; ++y)
                                for (int32 x = 0; x < w; ++x) {
                                    rgba c = src.RGBAt(src.bytesAt(x, y));
                                    if (srcBgr) c = c.swappedRB();
                                    if (dstBgr) c = c.swappedRB();
                                    uint8_t want[4] = {};
                                    dst.SetPixel(want, c);
                                    ASSERT_EQ(0, std::memcmp(dst.bytesAt(x, y), want, size_t(to)))
                                        << from << "->" << to << " 565 " << layout565 << " bgr "
                                        << srcBgr << dstBgr << " width " << w << " at " << x << ","
                                        << y;
                                }
                        }
                    }
                }
            }
        }
}

// Every 16-bit value, in both 2-byte formats, widened to 4 bytes and back as the per-pixel
// rules do it.
TEST(BulkPaths, EverySixteenBitValueConverts) {
    for (bool layout565 : {false, true}) {
        const PixelContext::ChannelLayout narrow =
            layout565 ? rgb565() : PixelContext::ChannelLayout{};
        for (bool bgr : {false, true}) {
            MemoryContext wide(Surface(65536, 1, 4).misaligned(1).exchanged(bgr));
            MemoryContext small(Surface(65536, 1, 2).channels(narrow));
            MemoryContext back(Surface(65536, 1, 2).misaligned(3).channels(narrow));
            ASSERT_TRUE(wide.AssertPixelInfo() && small.AssertPixelInfo() &&
                        back.AssertPixelInfo());
            for (int32 v = 0; v < 65536; ++v) {
                const uint16 value = uint16(v);
                std::memcpy(small.bytesAt(v, 0), &value, 2);
            }
            wide.CopyRect(Point(0, 0), Point(0, 0), Point(65536, 1), &small);
            back.CopyRect(Point(0, 0), Point(0, 0), Point(65536, 1), &wide);
            for (int32 v = 0; v < 65536; ++v) {
                const rgba c = small.RGBAt(small.bytesAt(v, 0));
                uint8_t want[4];
                wide.SetPixel(want, bgr ? c.swappedRB() : c);
                ASSERT_EQ(0, std::memcmp(wide.bytesAt(v, 0), want, 4))
                    << "565 " << layout565 << " bgr " << bgr << " value " << v;
                const rgba w = wide.RGBAt(wide.bytesAt(v, 0));
                uint8_t again[2];
                back.SetPixel(again, bgr ? w.swappedRB() : w);
                ASSERT_EQ(0, std::memcmp(back.bytesAt(v, 0), again, 2))
                    << "back, 565 " << layout565 << " bgr " << bgr << " value " << v;
            }
            EXPECT_TRUE(wide.guardsIntact() && back.guardsIntact());
        }
    }
}

// Blocks of whole rows larger than one copy piece, between two bitmaps and within one.
TEST(BulkPaths, BlockCopiesAreExactAndSurviveOverlap) {
    std::mt19937 random(5);
    Bitmap src(BRect(0, 0, 299, 199), B_RGB32, false, true); // 240000 bytes
    Bitmap dst(BRect(0, 0, 299, 199), B_RGB32, false, true);
    auto* s = static_cast<uint8_t*>(src.Bits());
    for (int32 i = 0; i < src.BitsLength(); ++i) s[i] = uint8_t(random());
    dst.CopyRect(Point(0, 0), Point(0, 0), Point(300, 200), &src);
    EXPECT_EQ(0, std::memcmp(dst.Bits(), src.Bits(), size_t(src.BitsLength())));

    // Shifting a bitmap down by three rows within itself reads every row before it is written.
    const std::vector<uint8_t> before(s, s + src.BitsLength());
    src.CopyRect(Point(0, 0), Point(0, 3), Point(300, 197), &src);
    const size_t row = size_t(src.BytesPerRow());
    EXPECT_EQ(0, std::memcmp(s + 3 * row, before.data(), 197 * row));
    // And up again.
    dst.CopyRect(Point(0, 5), Point(0, 0), Point(300, 195), &dst);
    EXPECT_EQ(0, std::memcmp(dst.Bits(), before.data() + 5 * row, 195 * row));
}

} // namespace
