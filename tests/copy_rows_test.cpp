// The row loops of converting copies between channel layouts, held to the per-pixel path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixel/detail/RegionOps.h"
#include "support/MemoryContext.h"

using kuv::pixel::PixelContext;
using kuv::util::Point;
using kuvtest::MemoryContext;
using kuvtest::Surface;

namespace {

using Layout = PixelContext::ChannelLayout;

// A side of a converting copy: pixel size, the library's order (bgr) or a layout of its own as
// masks of red, green, blue and alpha.
struct Side {
    const char* name;
    int32 size;
    bool bgr;
    uint32 masks[4]; // all 0: the library's encoding
};

// Every 16-bit layout SDL2 has, two narrower ones that reach the other widenings, and 32-bit
// orders with and without alpha.
const Side kSides[] = {
    {"rgb16", 2, false, {}},
    {"bgr16", 2, true, {}},
    {"RGB565", 2, false, {0xF800, 0x07E0, 0x001F, 0}},
    {"BGR565", 2, false, {0x001F, 0x07E0, 0xF800, 0}},
    {"XRGB1555", 2, false, {0x7C00, 0x03E0, 0x001F, 0}},
    {"XBGR1555", 2, false, {0x001F, 0x03E0, 0x7C00, 0}},
    {"ARGB1555", 2, false, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {"ABGR1555", 2, false, {0x001F, 0x03E0, 0x7C00, 0x8000}},
    {"RGBA5551", 2, false, {0xF800, 0x07C0, 0x003E, 0x0001}},
    {"BGRA5551", 2, false, {0x003E, 0x07C0, 0xF800, 0x0001}},
    {"ARGB4444", 2, false, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {"A8R3G3B2", 2, false, {0x00E0, 0x001C, 0x0003, 0xFF00}},
    {"rgb32", 4, false, {}},
    {"bgr32", 4, true, {}},
    {"RGBA8888", 4, false, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}},
    {"BGRA8888", 4, false, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}},
    {"RGBX8888", 4, false, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}},
    {"XBGR8888", 4, false, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}},
};

// Channel positions straight from the masks (any width, so the narrow ones too).
Layout layoutOf(const Side& s) {
    Layout l;
    if (s.masks[0] == 0) return l;
    l.own = true;
    for (int k = 0; k < 4; ++k) {
        const uint32 m = s.masks[k];
        if (m == 0) continue;
        l.shift[k] = uint8(__builtin_ctz(m));
        l.bits[k] = uint8(__builtin_popcount(m));
    }
    if (s.size == 4 && s.masks[3] == 0) { // alpha in the free byte, as SDL surfaces describe it
        uint32 used = s.masks[0] | s.masks[1] | s.masks[2];
        while (used >> l.shift[3] & 0xff) l.shift[3] = uint8(l.shift[3] + 8);
        l.bits[3] = 8;
    }
    return l;
}

void describe(MemoryContext& c, const Side& s) {
    ASSERT_TRUE(c.AssertPixelInfo());
    ASSERT_EQ(c.pixel_size, s.size);
    c.pixel_bgr = s.bgr;
    c.pixel_layout = layoutOf(s);
}

} // namespace

// The word loops against the per-pixel path: every 16-bit value, random 32-bit pixels, odd
// widths from misaligned starts; the bytes past each row stay as they were.
TEST(CopyRect, WordLoopsMatchThePerPixelPathForEveryLayoutPair) {
    std::mt19937 random(11);
    std::vector<uint8> source(4 * 65536 + 8);
    for (const Side& from : kSides) {
        if (from.size == 2) {
            for (uint32 v = 0; v < 65536; ++v) std::memcpy(&source[1 + 2 * v], &v, 2);
        } else {
            for (auto& b : source) b = uint8(random());
        }
        for (const Side& to : kSides) {
            MemoryContext src(1, 1, from.size), dst(1, 1, to.size);
            ASSERT_NO_FATAL_FAILURE(describe(src, from));
            ASSERT_NO_FATAL_FAILURE(describe(dst, to));
            const kuv::pixel::detail::CopyRowFn fast = kuv::pixel::detail::copyRowFor(src, dst);
            const kuv::pixel::detail::CopyRowFn slow =
                kuv::pixel::detail::perPixelCopyRowFor(src, dst);
            ASSERT_TRUE(fast && slow);
            ASSERT_NE(fast.fn, slow.fn) << from.name << " -> " << to.name << " has no word loop";
            const struct {
                size_t lead; // bytes past an aligned start, both sides
                int32 n;
            } rows[] = {{1, 65536}, {0, 1}, {3, 7}, {2, 33}, {1, 67}, {0, 255}};
            for (const auto& r : rows) {
                std::vector<uint8> got(size_t(to.size) * 65536 + 16, 0xA5), want = got;
                fast(src, source.data() + r.lead, dst, got.data() + r.lead, r.n);
                slow(src, source.data() + r.lead, dst, want.data() + r.lead, r.n);
                ASSERT_EQ(got, want)
                    << from.name << " -> " << to.name << " lead " << r.lead << " width " << r.n;
            }
        }
    }
}

// A whole converting copy between layouts takes the same rows.
TEST(CopyRect, ConvertingCopyBetweenLayoutsMatchesThePerPixelPath) {
    std::mt19937 random(5);
    for (const Side& from : kSides)
        for (const Side& to : kSides) {
            if (from.size == to.size) continue;
            MemoryContext src(Surface(37, 5, from.size).misaligned(1));
            MemoryContext dst(Surface(31, 6, to.size).misaligned(3));
            ASSERT_NO_FATAL_FAILURE(describe(src, from));
            ASSERT_NO_FATAL_FAILURE(describe(dst, to));
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 37; ++x)
                    for (int b = 0; b < from.size; ++b) src.bytesAt(x, y)[b] = uint8(random());
            std::vector<std::vector<uint8>> before;
            for (int y = 0; y < 6; ++y)
                before.emplace_back(dst.bytesAt(0, y), dst.bytesAt(0, y) + 31 * to.size);
            dst.CopyRect(Point(4, 1), Point(2, 1), Point(29, 9), &src);
            const auto slow = kuv::pixel::detail::perPixelCopyRowFor(src, dst);
            for (int y = 0; y < 6; ++y) {
                std::vector<uint8> want = before[size_t(y)];
                if (y >= 1 && y < 5)
                    slow(src, src.bytesAt(4, y), dst, want.data() + 2 * to.size, 29);
                ASSERT_EQ(std::memcmp(want.data(), dst.bytesAt(0, y), want.size()), 0)
                    << from.name << " -> " << to.name << " row " << y;
            }
        }
}
