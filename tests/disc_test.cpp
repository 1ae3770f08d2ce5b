// Shaded and faded discs and faded rings, checked pixel by pixel against the formulas computed
// here, on 8-, 16- and 32-bit memory.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "support/MemoryContext.h"
#include "support/PixelFormulas.h"

using kuv::pixel::ColorContinuum;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;

using kuvtest::encode16;
using kuvtest::fadeByte;
using kuvtest::pack;
using kuvtest::rampEntry;
using kuvtest::unpack;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Band is the soft edge, where a pixel gets a partial level; Core is the full disc inside it.
enum Class { Outside, Band, Core };

// The expected class of one pixel and its level. softRef leaves level at 0 for Core because a core
// pixel there is simply the foreground, while alphaRef needs it, since its core is faded as well.
struct Ref {
    Class cls;
    int level;
};

// Distance from the disc's centre to the pixel's centre, which lies half a pixel in from its
// corner. The differences are taken in double and then narrowed to float; since the tests compare
// bytes exactly, these rounding steps belong to the formula and must not be simplified.
float distanceOf(Point c, int x, int y) {
    const float dx = static_cast<float>(double(c.x) - x - 0.5);
    const float dy = static_cast<float>(double(c.y) - y - 0.5);
    return static_cast<float>(std::sqrt(double(dx) * dx + double(dy) * dy));
}

// ShadeDisc, FadeDisc, FadeDisc32: d = inner - dist against the half edge width.
Ref softRef(Point c, float radius, double edge, int x, int y) {
    // inner is the middle of the soft edge, not the end of the core: the band runs from radius - 2
    // * edge to radius, and coverage is one half at inner.
    const float inner = static_cast<float>(radius - edge);
    const double d = double(inner) - distanceOf(c, x, y);
    // Tested first so that a hard edge works: with edge 0 a pixel at exactly the radius has d == 0
    // and is Core, and the band test below can no longer be true, so nothing is divided by zero.
    if (d >= edge) return {Core, 0};
    if (-edge < d && d < edge) {
        // Maps d from (-edge, edge) to a coverage from 0 to 1. Radius 10, edge 2 and distance 9
        // give inner 8, d = -1, f = -1 / 4 + 0.5 = 0.25 and level 63 (63.75 cut off).
        const float f = static_cast<float>(d / (2 * edge) + 0.5);
        return {Band, static_cast<int>(255.0 * f) % 256};
    }
    return {Outside, 0};
}

// FadeDiscAlpha: the coverage scaled by alpha / 255.
Ref alphaRef(Point c, float radius, double edge, uint8_t alpha, int x, int y) {
    const float inner = static_cast<float>(radius - edge);
    const float a = static_cast<float>(alpha / 255.0);
    const float dist = distanceOf(c, x, y);
    // The core is not opaque here: it carries the level of the foreground's alpha. With edge 0
    // this covers each distance up to the radius and the band below is empty, so its division by
    // edge is not reached.
    if (dist <= inner - edge) return {Core, static_cast<int>(255.0 * a) % 256};
    if (inner - edge < dist && dist < inner + edge) {
        // cc grows from 0 where the core ends to 1 at the radius, so it is the part taken away,
        // not the coverage. Radius 10, edge 2, distance 9 and alpha 255 give cc = 0.5 * (9 - 8 +
        // 2) / 2 = 0.75, factor 0.25 and level 63, the same as softRef.
        const double cc = 0.5 * static_cast<float>((double(dist) - inner + edge) / edge);
        const float factor = static_cast<float>((1 - cc) * a);
        return {Band, static_cast<int>(255.0 * factor) % 256};
    }
    return {Outside, 0};
}

// Ramp entry `level` from color2 (level 0) towards color1, first three bytes; alpha opaque.
rgba fade32(rgba p, rgba fg, int a) {
    // Moves the three colour bytes of p towards fg by level a. The alpha byte stays that of the
    // old pixel, unlike a core pixel of the other operations, which takes the foreground's alpha
    // too.
    return rgba{fadeByte(p.red, fg.red, a), fadeByte(p.green, fg.green, a),
                fadeByte(p.blue, fg.blue, a), p.alpha};
}

uint16_t fade16(uint16_t v, rgba fg, int a) {
    // Widens a five-bit field to eight bits, mixes it with the foreground byte, then shifts by 8
    // for the weights and by 3 to get back to five bits. The weights add up to 255, not 256, so
    // level 0 still darkens: field 16 becomes 128 * 255 >> 11 = 15.
    auto field = [&](unsigned c, uint8_t f) { return ((c << 3) * (255 - a) + f * a) >> 11; };
    // Green is handled as five bits starting at bit 6. Bit 5 is neither read nor set, so a faded
    // pixel has it clear.
    return uint16_t(field((v >> 11) & 0x1f, fg.red) << 11 | field((v >> 6) & 0x1f, fg.green) << 6 |
                    field(v & 0x1f, fg.blue));
}

// A 32-bit surface filled with a pattern that differs from pixel to pixel.
void pattern32(MemoryContext& m) {
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            // The alpha byte varies as well, so a fade that wrongly changed it would show up in
            // the comparison.
            const rgba c{uint8_t(x * 7 + y), uint8_t(y * 5), uint8_t(x ^ y), uint8_t(x + 3)};
            std::memcpy(m.bytesAt(x, y), &c, 4);
        }
}

uint32_t at32(MemoryContext& m, int x, int y) {
    return m.word(x, y);
}

// The whole memory as it should be after one disc on a 32-bit surface.
enum class Op { Shade, Fade, Fade32, Alpha };

// Reads the old pixels and the colours from m itself, so call it after SetColors and after filling
// the memory, but before drawing.
std::vector<uint32_t> expected32(MemoryContext& m, Op op, Point c, float r, double e) {
    std::vector<uint32_t> out;
    const rgba fg = m.fg_color, bg = m.bg_color;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const rgba old = unpack(at32(m, x, y));
            rgba now = old;
            // FadeDiscAlpha mixes core and band alike with the old pixel; the other three
            // overwrite the core.
            if (op == Op::Alpha) {
                const Ref ref = alphaRef(c, r, e, fg.alpha, x, y);
                if (ref.cls != Outside) now = fade32(old, fg, ref.level);
            } else {
                const Ref ref = softRef(c, r, e, x, y);
                // A core pixel becomes the whole foreground, alpha included. In the band,
                // ShadeDisc ignores the old pixel and writes a ramp colour between background and
                // foreground, while the fades mix the foreground into what was there.
                if (ref.cls == Core)
                    now = fg;
                else if (ref.cls == Band)
                    now =
                        op == Op::Shade ? rampEntry(fg, bg, ref.level) : fade32(old, fg, ref.level);
            }
            out.push_back(pack(now));
        }
    return out;
}

// FadeDiscAlpha gets no alpha argument: it is driven by the alpha of the foreground set with
// SetColors.
void draw(PixelContext& c, Op op, Point centre, float r, double e) {
    switch (op) {
    case Op::Shade:
        c.ShadeDisc(centre, r, e);
        break;
    case Op::Fade:
        c.FadeDisc(centre, r, e);
        break;
    case Op::Fade32:
        c.FadeDisc32(centre, r, e);
        break;
    case Op::Alpha:
        c.FadeDiscAlpha(centre, r, e);
        break;
    }
}

const char* name(Op op) {
    switch (op) {
    case Op::Shade:
        return "ShadeDisc";
    case Op::Fade:
        return "FadeDisc";
    case Op::Fade32:
        return "FadeDisc32";
    default:
        return "FadeDiscAlpha";
    }
}

// Compares the whole memory; reports the first few differing pixels.
void expectImage(MemoryContext& m, const std::vector<uint32_t>& want, const std::string& what) {
    int bad = 0;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const uint32_t got = at32(m, x, y), w = want[size_t(y) * m.width + x];
            // The count goes up for every mismatch, but only the first five are printed; the check
            // after the loop then reports the total.
            if (got != w && ++bad <= 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", expected " << w;
        }
    EXPECT_EQ(bad, 0) << what;
    // The loop above sees only pixels of the surface; this check is for writes that went past it.
    EXPECT_TRUE(m.guardsIntact()) << what;
}

struct DiscCase {
    const char* what;
    Point centre;
    float radius;
    double edge;
};

// Discs inside the memory, cut by each of its sides, fractional centres and edges, hard edges,
// a radius below the edge, a band wider than the disc.
const DiscCase kDiscs[] = {
    {"centred", Point(32, 24), 10, 1.5},
    {"fractional centre", Point(30.3f, 20.7f), 12.25f, 2},
    {"half-pixel centre", Point(20.5f, 20.5f), 7, 0.5},
    {"hard edge", Point(31.2f, 22.9f), 9.5f, 0},
    {"radius below edge", Point(32, 24), 3, 4},
    {"wide band", Point(33.1f, 25.4f), 16, 6.5},
    {"tiny", Point(10.6f, 10.2f), 0.7f, 0.25},
    {"clamped left", Point(2.3f, 24), 14, 1.5},
    {"clamped right", Point(61.6f, 24), 14, 1.5},
    {"clamped top and bottom", Point(30, 20), 30, 2},
    {"mostly outside", Point(-8, -5), 15, 1},
    {"entirely outside", Point(-40, 10), 12, 1},
    {"covers the memory", Point(32, 24), 500, 3},
};

TEST(Disc, EveryOperationMatchesTheFormulasOn32Bit) {
    for (Op op : {Op::Shade, Op::Fade, Op::Fade32, Op::Alpha}) {
        for (const DiscCase& dc : kDiscs) {
            // A new surface for each case keeps pixels and ramp of one disc from hiding an error
            // in the next.
            MemoryContext m(64, 48, 4);
            ASSERT_TRUE(m.AssertPixelInfo());
            // The foreground's alpha is not 255, so that FadeDiscAlpha differs from a full fade
            // and the alpha byte written to core pixels can be told from an opaque one.
            m.SetColors(rgba{250, 180, 20, 200}, rgba{10, 40, 90, 255});
            pattern32(m);
            const auto want = expected32(m, op, dc.centre, dc.radius, dc.edge);
            draw(m, op, dc.centre, dc.radius, dc.edge);
            expectImage(m, want, std::string(name(op)) + " " + dc.what);
        }
    }
}

// Pixels of a layout of their own, alpha in the first byte and red, green, blue after it: the
// same discs as the logical colours on a plain 32-bit surface, every byte but alpha's faded.
TEST(Disc, AFourByteLayoutDrawsTheSameColoursInItsOwnOrder) {
    PixelContext::ChannelLayout argb;
    argb.own = true;
    // Given in the order red, green, blue, alpha: red starts at bit 8 and alpha at bit 0.
    const uint8_t shifts[4] = {8, 16, 24, 0}, bits[4] = {8, 8, 8, 8};
    std::memcpy(argb.shift, shifts, 4);
    std::memcpy(argb.bits, bits, 4);
    // Rotates the word left by one byte, which matches the shifts above: 0xff112233 becomes
    // 0x112233ff, with alpha moved from the top byte to the lowest.
    auto toLayout = [](uint32_t logical) { return logical << 8 | logical >> 24; };
    for (Op op : {Op::Shade, Op::Fade, Op::Fade32, Op::Alpha}) {
        for (const DiscCase& dc : kDiscs) {
            // Only m is drawn on. plain holds the same picture in the usual order and serves to
            // work out the expected values, which are then rotated into m's layout.
            MemoryContext m(kuvtest::Surface(64, 48, 4).channels(argb)), plain(64, 48, 4);
            ASSERT_TRUE(m.AssertPixelInfo() && plain.AssertPixelInfo());
            m.SetColors(rgba{250, 180, 20, 200}, rgba{10, 40, 90, 255});
            plain.SetColors(rgba{250, 180, 20, 200}, rgba{10, 40, 90, 255});
            pattern32(plain);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const uint32_t v = toLayout(plain.word(x, y));
                    std::memcpy(m.bytesAt(x, y), &v, 4);
                }
            std::vector<uint32_t> want = expected32(plain, op, dc.centre, dc.radius, dc.edge);
            for (uint32_t& v : want) v = toLayout(v);
            draw(m, op, dc.centre, dc.radius, dc.edge);
            expectImage(m, want, std::string(name(op)) + " " + dc.what);
        }
    }
}

// A disc near the left side: its rows are not mirrored about the clamped box's middle, so no
// pixel outside the disc is filled.
TEST(Disc, ClampedOnTheLeftFillsOnlyItsCore) {
    MemoryContext m(120, 120, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColors(PixelContext::white, PixelContext::black);
    // The memory is not filled first; the zeros expected below rely on a new MemoryContext
    // starting out as zero.
    m.ShadeDisc(Point(2, 60), 50, 2);
    // Row 20 lies 39.5 above the centre: its core ends at column 25, its band at 32.
    EXPECT_EQ(m.word(10, 20), 0xffffffffu);
    // The core radius is 50 - 2 * 2 = 46, and sqrt(46 * 46 - 39.5 * 39.5) = 23.57. The core thus
    // reaches x = 25.57, just past the centre of column 25 at 25.5.
    EXPECT_EQ(m.word(25, 20), 0xffffffffu);
    EXPECT_NE(m.word(30, 20), 0xffffffffu);
    // Columns 40 and 50 would be filled if the row were mirrored about the middle of columns 0 to
    // 51: their mirror images, 11 and 1, are core columns.
    EXPECT_EQ(m.word(40, 20), 0u);
    EXPECT_EQ(m.word(50, 20), 0u);
    // The right end of the centre row keeps its soft edge.
    const Ref r = softRef(Point(2, 60), 50, 2, 50, 60);
    ASSERT_EQ(r.cls, Band);
    EXPECT_EQ(m.word(50, 60), pack(rampEntry(PixelContext::white, PixelContext::black, r.level)));
}

TEST(Disc, BandLevelsAndClassBoundaries) {
    MemoryContext m(100, 100, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    const rgba white = PixelContext::white, black = PixelContext::black;
    m.SetColors(white, black);
    m.fill(0);
    // With the centre at half a pixel, the pixels of row 50 lie at whole distances (column 50 + n
    // at distance n), so the class boundaries are hit exactly.
    const Point c(50.5f, 50.5f);
    m.ShadeDisc(c, 10, 2);
    // Pixel (56, 50) has its centre at distance 6 = 10 - 2 * 2: core.
    EXPECT_EQ(m.word(56, 50), 0xffffffffu);
    // Distance 9: coverage (8 - 9) / 4 + 0.5 = 0.25, level 63; the ramp entry is 62.
    EXPECT_EQ(m.word(59, 50), pack(rgba{62, 62, 62, 255}));
    // Distance 8 = radius - edge: coverage one half, level 127.
    EXPECT_EQ(m.word(58, 50), pack(rampEntry(white, black, 127)));
    // Distance 10 = radius: untouched.
    EXPECT_EQ(m.word(60, 50), 0u);
    // The band's levels stay below 255 and grow towards the centre.
    int previous = -1;
    // Walks inwards from the outermost band pixel: distances 9, 8 and 7 give levels 63, 127 and
    // 191, and column 56 is core and ends the loop.
    for (int x = 59; x >= 56; --x) {
        const Ref r = softRef(c, 10, 2, x, 50);
        if (r.cls != Band) break;
        EXPECT_LE(r.level, 254);
        EXPECT_GT(r.level, previous);
        previous = r.level;
    }
}

TEST(Disc, RadiusBelowEdgeHasNoCore) {
    MemoryContext m(40, 40, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColors(PixelContext::white, PixelContext::black);
    m.fill(0);
    // inner is 3 - 4 = -1, so d is at most -1 and cannot reach the edge of 4. Even at the very
    // centre coverage would be only -1 / 8 + 0.5 = 0.375, level 95.
    m.ShadeDisc(Point(20, 20), 3, 4);
    int written = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t v = m.word(x, y);
            // A zero word means untouched: ramp entries are opaque, so a pixel that was drawn is
            // not zero even where its colour bytes are.
            if (v == 0) continue;
            ++written;
            EXPECT_LT(v & 0xff, 128u) << x << "," << y; // level below 128
        }
    EXPECT_GT(written, 0);
}

TEST(Disc, HardEdgeDrawsExactlyThePixelsWithinTheRadius) {
    MemoryContext m(40, 40, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColors(rgba{1, 2, 3, 77}, PixelContext::black);
    for (Op op : {Op::Shade, Op::Fade, Op::Fade32}) {
        m.fill(0);
        draw(m, op, Point(20.25f, 19.5f), 8.5f, 0);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                // With edge 0 softRef comes down to this test, and a distance equal to the radius
                // counts as inside.
                const bool inside = distanceOf(Point(20.25f, 19.5f), x, y) <= 8.5f;
                EXPECT_EQ(m.word(x, y), inside ? pack(rgba{1, 2, 3, 77}) : 0u)
                    << name(op) << " " << x << "," << y;
            }
    }
    // FadeDiscAlpha fades the same pixels with the foreground's alpha byte as level.
    m.SetColors(rgba{200, 100, 50, 77}, PixelContext::black);
    // A non-zero start value lets the fade show in each colour byte and shows that the alpha byte
    // stays 0x40.
    m.fill(0x40);
    m.FadeDiscAlpha(Point(20.25f, 19.5f), 8.5f, 0);
    const rgba faded = fade32(rgba{0x40, 0x40, 0x40, 0x40}, rgba{200, 100, 50, 77}, 77);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = distanceOf(Point(20.25f, 19.5f), x, y) <= 8.5f;
            EXPECT_EQ(m.word(x, y), inside ? pack(faded) : 0x40404040u) << x << "," << y;
        }
}

// 16-bit memory: ramp entries and fades in the 16-bit encoding.
TEST(Disc, SixteenBitSurfaces) {
    const Point c(20.4f, 15.8f);
    for (Op op : {Op::Shade, Op::Fade, Op::Fade32, Op::Alpha}) {
        MemoryContext m(40, 30, 2, B_RGB16);
        ASSERT_TRUE(m.AssertPixelInfo());
        const rgba fg{240, 200, 16, 160}, bg{8, 64, 128, 255};
        m.SetColors(fg, bg);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The sum is at most 39 * 1237 + 29 * 311 = 57262, so it fits 16 bits. The mask
                // clears bit 5, the one bit that fade16 drops.
                const uint16_t v = uint16_t(x * 1237 + y * 311) & 0xffdf;
                std::memcpy(m.bytesAt(x, y), &v, 2);
            }
        std::vector<uint16_t> want;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                uint16_t v;
                // The expected value starts from the pixel as it is before drawing, so this loop
                // has to run ahead of draw.
                std::memcpy(&v, m.bytesAt(x, y), 2);
                if (op == Op::Alpha) {
                    const Ref r = alphaRef(c, 9.5f, 1.75, fg.alpha, x, y);
                    if (r.cls != Outside) v = fade16(v, fg, r.level);
                } else {
                    const Ref r = softRef(c, 9.5f, 1.75, x, y);
                    if (r.cls == Core)
                        v = encode16(fg);
                    else if (r.cls == Band)
                        v = op == Op::Shade ? encode16(rampEntry(fg, bg, r.level))
                                            : fade16(v, fg, r.level);
                }
                want.push_back(v);
            }
        draw(m, op, c, 9.5f, 1.75);
        int bad = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                uint16_t v;
                std::memcpy(&v, m.bytesAt(x, y), 2);
                if (v != want[size_t(y) * 40 + x] && ++bad < 4)
                    ADD_FAILURE() << name(op) << " (" << x << ", " << y << ")";
            }
        EXPECT_EQ(bad, 0) << name(op);
        EXPECT_TRUE(m.guardsIntact());
    }
}

// 8-bit memory with a grey palette: grey (v, v, v) maps to index (v >> 4) * 16.
TEST(Disc, EightBitSurfaces) {
    static rgba grey[256];
    // Palette entry i is grey i, so a pixel's index can be used directly as its brightness in the
    // formulas below.
    for (int i = 0; i < 256; ++i) grey[i] = rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255};
    const Point c(16.3f, 16.6f);
    for (Op op : {Op::Shade, Op::Fade, Op::Alpha}) {
        MemoryContext m(32, 32, 1, B_CMAP8);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.palette = grey;
        m.palette_count = 256;
        // Called once the palette and its size are in place, and before the colours are set.
        m.setupReversePalette();
        m.SetColors(rgba{255, 255, 255, 128}, PixelContext::black);
        // The start values are multiples of 16 from 0 to 112, which the grey mapping sends back to
        // themselves.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) *m.bytesAt(x, y) = uint8_t(16 * ((x + y) % 8));
        std::vector<uint8_t> want;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t v = *m.bytesAt(x, y);
                // Fades the index as a grey value and then rounds it down to a multiple of 16, as
                // the mapping to palette indices does: a result of 254 becomes index 240.
                auto faded = [&](int level) {
                    return uint8_t((fadeByte(v, 255, level) >> 4) * 16);
                };
                uint8_t w = v;
                if (op == Op::Alpha) {
                    // 128 is the alpha of the foreground set above; the two must be changed
                    // together.
                    const Ref r = alphaRef(c, 10, 2, 128, x, y);
                    if (r.cls != Outside) w = faded(r.level);
                } else {
                    const Ref r = softRef(c, 10, 2, x, y);
                    if (r.cls == Core)
                        w = 240;
                    else if (r.cls == Band)
                        w = op == Op::Shade ? uint8_t((r.level * 255 / 256 >> 4) * 16)
                                            : faded(r.level);
                }
                want.push_back(w);
            }
        draw(m, op, c, 10, 2);
        int bad = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (*m.bytesAt(x, y) != want[size_t(y) * 32 + x] && ++bad < 4)
                    ADD_FAILURE() << name(op) << " (" << x << ", " << y << ") "
                                  << int(*m.bytesAt(x, y)) << " vs " << int(want[y * 32 + x]);
        EXPECT_EQ(bad, 0) << name(op);
        EXPECT_TRUE(m.guardsIntact());
    }
}

TEST(Disc, ThreeByteSurfacesAreLeftAlone) {
    MemoryContext m(20, 20, 3, B_RGB24);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.fill(0x33);
    const std::vector<uint8_t> before = m.memory;
    for (Op op : {Op::Shade, Op::Fade, Op::Fade32, Op::Alpha}) draw(m, op, Point(10, 10), 6, 1);
    m.FadeCircle(Point(10, 10), 6, 0.5);
    EXPECT_EQ(m.memory, before);
}

// Arguments outside what a disc is: refused without drawing and without looping.
TEST(Disc, RefusesDegenerateArguments) {
    struct Bad {
        const char* what;
        Point centre;
        float radius;
        double edge;
    } cases[] = {
        {"radius 0", Point(10, 10), 0, 1},
        {"negative radius", Point(10, 10), -5, 1},
        {"NaN radius", Point(10, 10), kNaN, 1},
        {"infinite radius", Point(10, 10), kInf, 1},
        {"negative edge", Point(10, 10), 5, -1},
        {"NaN edge", Point(10, 10), 5, std::nan("")},
        {"infinite edge", Point(10, 10), 5, HUGE_VAL},
        {"NaN centre", Point(kNaN, 10), 5, 1},
        {"infinite centre", Point(10, -kInf), 5, 1},
    };
    for (const Bad& b : cases) {
        for (Op op : {Op::Shade, Op::Fade, Op::Fade32, Op::Alpha}) {
            MemoryContext m(20, 20, 4);
            ASSERT_TRUE(m.AssertPixelInfo());
            // Filled with a non-zero value so that even pixels written as zero would be noticed.
            m.fill(0x21);
            const std::vector<uint8_t> before = m.memory;
            draw(m, op, b.centre, b.radius, b.edge);
            EXPECT_EQ(m.memory, before) << name(op) << " " << b.what;
        }
    }
}

TEST(Disc, HugeAndFarCoordinatesStayInsideTheMemory) {
    MemoryContext m(30, 20, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    // 3e38 is close to the largest float and far beyond the range of int. Converting such a value
    // to int is undefined in C++, so bounds have to be limited before they become pixel
    // coordinates.
    const Point centres[] = {Point(1e9f, 5), Point(-1e9f, -1e9f), Point(3e38f, 3e38f),
                             Point(15, 10)};
    // The pixels are not compared for these discs; what counts is that the calls return and the
    // guards hold.
    for (Point c : centres)
        for (float r : {1e30f, 1e9f, 2e5f})
            for (Op op : {Op::Shade, Op::Fade, Op::Alpha}) draw(m, op, c, r, 3);
    EXPECT_TRUE(m.guardsIntact());
    m.ShadeDisc(Point(15, 10), 1e30f, 3); // covers everything with the core colour
    EXPECT_EQ(m.word(0, 0), pack(m.fg_color));
    EXPECT_EQ(m.word(29, 19), pack(m.fg_color));
}

TEST(Disc, NothingDrawnOnAnInvalidSurface) {
    MemoryContext m(20, 20, 4);
    m.valid = false;
    const std::vector<uint8_t> before = m.memory;
    for (Op op : {Op::Shade, Op::Fade, Op::Fade32, Op::Alpha}) draw(m, op, Point(10, 10), 6, 1);
    m.FadeCircle(Point(10, 10), 6, 0.5);
    EXPECT_EQ(m.memory, before);
    // Code that asks for the ramp must expect null when the surface is invalid.
    EXPECT_EQ(m.getColorContinuum(), nullptr);
}

TEST(Disc, RampFollowsTheColours) {
    MemoryContext m(30, 30, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColors(PixelContext::white, PixelContext::black);
    m.ShadeDisc(Point(15, 15), 8, 2);
    ColorContinuum* first = m.getColorContinuum();
    ASSERT_NE(first, nullptr);
    // Drawing again with the same colours must reuse the ramp, which the pointer comparison shows.
    m.ShadeDisc(Point(15, 15), 8, 2);
    EXPECT_EQ(m.getColorContinuum(), first); // unchanged colours: same ramp

    // A client ramp with other end colours is replaced (and stays the client's).
    ColorContinuum mine(&m, rgba{255, 0, 0, 255}, PixelContext::black, true);
    m.UseColorContinuum(&mine);
    // A fade brings the ramp up to date too, although its band is mixed with the old pixels and
    // not taken from the ramp.
    m.FadeDisc(Point(15, 15), 8, 2);
    EXPECT_NE(m.getColorContinuum(), &mine);

    // One whose end colours match the surface's is kept.
    ColorContinuum same(&m, PixelContext::white, PixelContext::black, true);
    m.UseColorContinuum(&same);
    m.ShadeDisc(Point(15, 15), 8, 2);
    EXPECT_EQ(m.getColorContinuum(), &same);
    // Detaches the client's ramp before the surface is used again. same is declared after m and so
    // is destroyed first, and m must not be left pointing to it.
    m.UseColorContinuum(nullptr);

    // New colours: the band shows the new ramp.
    m.SetColors(rgba{0, 255, 0, 255}, rgba{0, 0, 255, 255});
    m.fill(0);
    m.ShadeDisc(Point(15.5f, 15.5f), 8, 2);
    // The centre of pixel (22, 15) is 7 from the disc's centre: d = 6 - 7 = -1, level 63, in the
    // band.
    const Ref r = softRef(Point(15.5f, 15.5f), 8, 2, 22, 15);
    ASSERT_EQ(r.cls, Band);
    EXPECT_EQ(m.word(22, 15), pack(rampEntry(rgba{0, 255, 0, 255}, rgba{0, 0, 255, 255}, r.level)));
}

// --- FadeCircle ---

// The ring as the formula samples it, faded onto a copy of the memory.
std::vector<uint32_t> ringRef(MemoryContext& m, Point c, float radius, double falloff,
                              int* samples) {
    std::vector<uint32_t> img;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) img.push_back(at32(m, x, y));
    // The step is an angle that moves 0.3 pixel along the ring, whatever the radius. Radius 0.2
    // gives a step of 1.5 and only 5 samples.
    const double step = 0.3 / radius, R = radius, exponent = 1 - falloff;
    int n = 0;
    for (double angle = 0; angle < 6.283185307179586; angle += step, ++n) {
        // Angle 0 lies at (c.x, c.y + R), because the sine goes with x and the cosine with y.
        const double sx = std::sin(angle) * R + c.x, sy = std::cos(angle) * R + c.y;
        // The four grid points around the sample. If a coordinate is whole, floor and ceil agree
        // and the same pixel turns up, and is faded, more than once.
        const double px[4] = {std::floor(sx), std::floor(sx), std::ceil(sx), std::ceil(sx)};
        const double py[4] = {std::floor(sy), std::ceil(sy), std::ceil(sy), std::floor(sy)};
        for (int i = 0; i < 4; ++i) {
            // Compared as doubles before the cast to size_t below, where a negative value would
            // turn into a huge index.
            if (px[i] < 0 || px[i] >= m.width || py[i] < 0 || py[i] >= m.height) continue;
            // Measured to the pixel's corner coordinates, without the half pixel that distanceOf
            // adds for discs.
            const double dist =
                std::sqrt((c.x - px[i]) * (c.x - px[i]) + (c.y - py[i]) * (c.y - py[i]));
            // The further the pixel is from the ring, the larger k and the lower the level.
            // Falloff 0.5 and a pixel 0.5 off the ring give k = sqrt(0.25) = 0.5 and level 127.
            const double k = std::pow(falloff * std::fabs(R - dist), exponent);
            const int level = int(255 - std::min(k, 1.0) * 255) % 256;
            uint32_t& v = img[size_t(py[i]) * m.width + size_t(px[i])];
            // Each fade builds on the result of the one before, so the number of times a pixel is
            // hit affects its final value.
            v = pack(fade32(unpack(v), m.fg_color, level));
        }
    }
    if (samples) *samples = n;
    return img;
}

TEST(FadeCircle, MatchesTheSampledRing) {
    struct Ring {
        Point c;
        float radius;
        double falloff;
    } rings[] = {{Point(20, 20), 10, 0.5},  {Point(20.3f, 19.6f), 13.7f, 0.8},
                 {Point(3, 4), 12, 0.3},    {Point(20, 20), 10, 0},
                 {Point(20, 20), 10, 1},    {Point(39, 39), 30, 0.6},
                 {Point(20, 20), 0.2f, 0.5}};
    for (const Ring& r : rings) {
        MemoryContext m(40, 40, 4);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.SetColors(rgba{255, 128, 0, 255}, PixelContext::black);
        pattern32(m);
        int samples = 0;
        const auto want = ringRef(m, r.c, r.radius, r.falloff, &samples);
        m.FadeCircle(r.c, r.radius, r.falloff);
        expectImage(m, want, "ring");
        // The step is 0.3 / 10 = 0.03 and a full turn divided by it is 209.4, so the samples run
        // from 0 to 209.
        if (r.radius == 10) {
            EXPECT_EQ(samples, 210);
        }
    }
}

TEST(FadeCircle, FalloffZeroAndOneGiveTheExtremeLevels) {
    // Falloff 0: every level is 255 (the foreground, less one); falloff 1: every level is 0.
    MemoryContext m(40, 40, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColors(PixelContext::white, PixelContext::black);
    m.fill(0);
    // Pixel (20, 30), checked next, is the sample at angle 0. With falloff 0, k is pow(0, 1) = 0.
    m.FadeCircle(Point(20, 20), 10, 0);
    EXPECT_EQ(m.word(20, 30) & 0xffffff, 0xfefefeu); // sampled many times
    m.fill(100);
    // With falloff 1 the exponent is 0, and pow(x, 0) is 1 even for x = 0, so no pixel keeps a
    // higher level.
    m.FadeCircle(Point(20, 20), 10, 1);
    EXPECT_LT(m.word(20, 30) & 0xff, 100u); // each fade of level 0 lowers the bytes by one
    EXPECT_EQ(m.word(0, 0), 0x64646464u);
}

TEST(FadeCircle, DegenerateRadiiEndWithoutDrawing) {
    // These radii would break a plain sampling loop. A negative one makes the angle run downwards
    // without end. For 1e15 the step is 3e-16, and from angle 4 on doubles lie 8.9e-16 apart, so
    // adding it would no longer change the angle.
    for (float r : {0.0f, -3.0f, kNaN, kInf, -kInf, 1e15f}) {
        MemoryContext m(30, 30, 4);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.fill(7);
        const std::vector<uint8_t> before = m.memory;
        m.FadeCircle(Point(15, 15), r, 0.5);
        EXPECT_EQ(m.memory, before) << r;
    }
    MemoryContext m(30, 30, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.fill(7);
    const std::vector<uint8_t> before = m.memory;
    // A NaN falloff makes k NaN, and turning that into an integer level is undefined.
    m.FadeCircle(Point(15, 15), 10, std::nan("")); // no level
    m.FadeCircle(Point(1e8f, 15), 1e5f, 0.5);      // passes far from the memory
    // The farthest corner is about 21 from the centre, so a ring of this radius does not come near
    // a pixel.
    m.FadeCircle(Point(15, 15), 1e7f, 0.5);        // encloses the memory
    m.FadeCircle(Point(kNaN, 15), 10, 0.5);
    EXPECT_EQ(m.memory, before);
    // Falloff -2 gives exponent 3, so the power of a negative base is still a number: 0.5 off the
    // ring, k = (-1)^3 = -1 and the level is 510 % 256 = 254. Only the guards are checked here.
    m.FadeCircle(Point(15, 15), 10, -2); // negative falloff: defined levels, inside the memory
    EXPECT_TRUE(m.guardsIntact());
}

TEST(FadeCircle, SixteenAndEightBit) {
    MemoryContext m(30, 30, 2, B_RGB16);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColors(PixelContext::white, PixelContext::black);
    m.fill(0);
    m.FadeCircle(Point(15, 15), 8, 0);
    uint16_t v;
    // (15, 23) is the sample at angle 0, eight rows below the centre.
    std::memcpy(&v, m.bytesAt(15, 23), 2);
    // Each field is 255 * 255 >> 11 = 31, and bit 5 stays clear, hence 0xffdf and not 0xffff.
    EXPECT_EQ(v, 0xffdfu); // faded at level 255 towards white: 31 in every field
    std::memcpy(&v, m.bytesAt(15, 15), 2);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(m.guardsIntact());
}

} // namespace
