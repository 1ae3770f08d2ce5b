// Phong-lit domes, radial profiles and alpha-height relief, checked pixel by pixel against the
// formulas computed here.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/ColorContinuum.h"
#include "pixel/PhongColorSetup.h"
#include "pixel/PixelContext.h"
#include "support/MemoryContext.h"
#include "support/PixelFormulas.h"

using kuv::pixel::PhongColorSetup;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;

using kuvtest::decode16;
using kuvtest::encode16;
using kuvtest::pack;
using kuvtest::rampEntry;
using kuvtest::unpack;

namespace {

// NaN compares false with everything, so a guard written as radius <= 0 lets it through; the tests
// below pass it as radius, centre, light and profile height.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The colours of a setup: highlight ramp from highlight (0) to base, shadow ramp from base (0)
// to shadow.
struct Colours {
    // The members are the ends of the two ramps; the lookup hands the end that belongs to index 0
    // to rampEntry as its second argument.
    rgba base, shadow, highlight;

    // Maps D, the distance between the projected normal and the light, to a colour. Distances up
    // to 0.3 run along the highlight ramp and larger ones along the shadow ramp. It returns false
    // and leaves out alone when D is NaN or infinite, and callers then keep the old pixel.
    bool lookup(float D, rgba& out) const {
        const float P = 0.3f;
        // This has to come before the conversions to int below, which are undefined for NaN and
        // infinity.
        if (!std::isfinite(D)) return false;
        if (D > P) {
            const float t = static_cast<float>((double(D) - P) / (1.25 - double(P)));
            // The index wraps instead of saturating. D = 1.25 gives t = 1 and index 255, the full
            // shadow, while D = 2.5 gives 255 * 2.2 / 0.95 = 590.5, cut to 590, and 590 mod 256 =
            // 78. The truncation comes before the modulo.
            const double index = std::fmod(std::trunc(255.0 * t), 256.0);
            out = rampEntry(shadow, base, int(index));
        } else {
            // Here D lies in 0 to 0.3, so the index stays within 0 to 255 without wrapping; D =
            // 0.15 gives 127.5, cut to 127.
            out = rampEntry(base, highlight, int(255.0 * D / P));
        }
        return true;
    }
};

// The normal's projection of the dome form.
void dome(float nx, float ny, float rho, float depth, double& qx, double& qy) {
    // The roundings to float here and in s are part of the expected result, since the tests
    // compare pixels exactly; keeping more precision could move a ramp index by one.
    const float h = static_cast<float>(std::sqrt((1 - double(rho) * rho) * depth));
    // The slope s grows from 0 at the centre to 1 at the outline. With rho = 0.6 and depth 1, h is
    // 0.8, the arc tangent of 1.333 is 0.927, and s is 1 - 0.590 = 0.41. The centre gets 0
    // directly, which avoids dividing by rho = 0. Depth 0 makes s equal to 1 everywhere else, and
    // a huge depth brings it close to 0 over nearly the whole disc.
    const float s =
        rho == 0 ? 0 : static_cast<float>(1 - std::atan(h / double(rho)) / 1.5707963267948966);
    qx = double(s) * nx;
    qy = double(s) * ny;
}

// Arguments of one PhongCircle call in either form. The radius and rim are in pixels, and the rim
// may exceed the radius. An empty profile selects the dome, so depth is ignored as soon as the
// profile holds a value.
struct Circle {
    Point centre;
    float radius;
    double rim;
    Point light;
    float depth;                     // dome form when profile is empty
    std::vector<float> profile = {}; // profile form otherwise
};

// New value of the 4-byte pixel (x, y), or false when it stays as it is.
bool circleRef(const Circle& c, const Colours& col, int x, int y, uint32_t old, uint32_t& out,
               rgba* colourOut = nullptr) {
    // The vector runs from the pixel to the centre, so pixels right of the centre have a negative
    // nx. This is why a light with negative x brightens the right side.
    const float nx = static_cast<float>((double(c.centre.x) - x) / c.radius);
    const float ny = static_cast<float>((double(c.centre.y) - y) / c.radius);
    const float rho = static_cast<float>(std::sqrt(double(nx) * nx + double(ny) * ny));
    // The outline itself is excluded: a pixel exactly one radius away keeps its old value.
    if (rho >= 1) return false;
    double qx, qy;
    if (c.profile.empty()) {
        dome(nx, ny, rho, c.depth, qx, qy);
    } else {
        const double n = double(c.profile.size()), r = c.radius;
        // The two indices sample the profile at the pixel's distance from the centre and one pixel
        // further out, with the profile stretched over radius + 1 pixels. With 100 values, radius
        // 9 and rho 0.5 they are 100 * 4.5 / 10 = 45 and 100 * 5.5 / 10 = 55. As rho is below 1, r
        // * rho + 1 stays below r + 1, which keeps i2 inside the profile.
        const size_t i1 = size_t(n * r * rho / (r + 1)), i2 = size_t(n * (r * rho + 1) / (r + 1));
        EXPECT_LT(i2, c.profile.size());
        // A profile that falls outwards gives a positive slope, a rising one a negative slope,
        // which turns the projection round.
        const float s = static_cast<float>(std::atan(double(c.profile[i1]) - c.profile[i2]));
        // Dividing by rho leaves only the direction of (nx, ny), and r / 25 scales the slope, so
        // radius 50 counts twice as much as radius 25. The centre has no direction and gets 0,
        // whatever the profile holds there.
        qx = rho == 0 ? 0 : static_cast<float>(r * (double(s) * nx / rho) / 25);
        qy = rho == 0 ? 0 : static_cast<float>(r * (double(s) * ny / rho) / 25);
    }
    const double ex = qx - c.light.x, ey = qy - c.light.y;
    rgba colour;
    if (!col.lookup(static_cast<float>(std::sqrt(ex * ex + ey * ey)), colour)) return false;
    // This is the colour before any rim blending, so a caller can check the blend's proportions
    // separately.
    if (colourOut) *colourOut = colour;
    // The rim as a fraction of the radius. With rim 0 the test below becomes rho > 1, which no
    // remaining pixel meets, so nothing is blended. With radius 10 and rim 12, u is 1.2 and even
    // the centre is blended, keeping 0.2 / 1.2 = 1/6 of the old pixel.
    const double u = c.rim / c.radius;
    if (rho > 1 - u) {
        const float a = static_cast<float>((rho - 1 + u) / u);
        uint8_t o[4], e[4];
        std::memcpy(o, &old, 4);
        std::memcpy(e, &colour, 4);
        // The weight a belongs to the old pixel and rises from 0 at the rim's inner edge towards 1
        // at the outline. All four bytes, alpha included, are blended in double and cut, not
        // rounded, to an integer.
        for (int k = 0; k < 4; ++k) o[k] = uint8_t(int(double(a) * o[k] + (1 - double(a)) * e[k]));
        std::memcpy(&out, o, 4);
    } else {
        out = pack(colour);
    }
    return true;
}

void pattern32(MemoryContext& m) {
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const rgba c{uint8_t(x * 9 + y), uint8_t(200 - y * 3), uint8_t(x ^ (y * 3)),
                         uint8_t(x * y)};
            std::memcpy(m.bytesAt(x, y), &c, 4);
        }
}

// Chooses the overload by the same emptiness test as circleRef, so the drawing and the reference
// use the same form.
void drawCircle(PixelContext& m, Circle& c) {
    if (c.profile.empty())
        m.PhongCircle(c.centre, c.radius, c.rim, c.light, c.depth);
    else
        m.PhongCircle(c.centre, c.radius, c.rim, c.light, c.profile.data(), c.profile.size());
}

// Draws c and compares the whole surface with circleRef, including pixels that must stay
// unchanged. The surface must already hold its background and have its foreground set, with col
// matching the setup in use.
void expectCircle(MemoryContext& m, Circle c, const Colours& col, const char* what) {
    // The expected image has to be complete before drawing, because rim pixels depend on the old
    // values that the call overwrites.
    std::vector<uint32_t> want;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            uint32_t v = m.word(x, y), now;
            if (circleRef(c, col, x, y, v, now)) v = now;
            want.push_back(v);
        }
    drawCircle(m, c);
    int bad = 0;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.word(x, y) != want[size_t(y) * m.width + x] && ++bad <= 5)
                ADD_FAILURE() << what << ": (" << x << ", " << y << ") is " << std::hex
                              << m.word(x, y) << ", expected " << want[size_t(y) * m.width + x];
    EXPECT_EQ(bad, 0) << what;
    EXPECT_TRUE(m.guardsIntact()) << what;
}

const rgba kBase{40, 120, 220, 255};

// Heights of a lens, from 6 at the centre falling ever more steeply outwards; with n = 10, entry 6
// is 6 * sqrt(1 - 0.36) = 4.8. The root's argument stays positive because i is below n.
std::vector<float> lensProfile(size_t n) {
    std::vector<float> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = 6 * std::sqrt(1 - double(i) * i / double(n * n));
    return p;
}

// Heights of a ring: near 0 at both ends with a peak of 4 halfway. The slope changes sign at the
// crest, so both directions of the normal are covered.
std::vector<float> ringProfile(size_t n) {
    std::vector<float> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = 4 * std::sin(3.14159 * double(i) / n);
    return p;
}

TEST(PhongCircle, MatchesTheFormulasOn32Bit) {
    struct Case {
        const char* what;
        Circle c;
    } cases[] = {
        {"sphere, light at the top", {Point(32, 24), 15, 0, Point(0, 0), 1}},
        {"sphere, light from the left", {Point(30.4f, 22.7f), 14.5f, 0, Point(-0.5f, 0), 1}},
        {"flat dome with rim", {Point(32, 24), 18, 3, Point(0.3f, -0.4f), 0.3f}},
        {"wide rim", {Point(25.5f, 25.5f), 10, 12, Point(0.1f, 0.1f), 1}},
        {"light beyond 2.25 wraps", {Point(32, 24), 16, 0, Point(2.5f, 0), 1}},
        {"clamped on the sides", {Point(2, 45), 20, 2, Point(0, 0.2f), 1}},
        {"lens profile", {Point(32, 24), 17, 2, Point(-0.2f, -0.3f), 0, lensProfile(64)}},
        {"ring profile", {Point(31.3f, 23.8f), 20, 1.5, Point(0.4f, 0.2f), 0, ringProfile(200)}},
        {"profile count 100, radius 9", {Point(20, 20), 9, 0, Point(0, 0), 0, lensProfile(100)}},
        {"very deep dome", {Point(32, 24), 12, 0, Point(0, 0), 1e30f}},
    };
    for (auto& k : cases) {
        MemoryContext m(64, 48, 4);
        ASSERT_TRUE(m.AssertPixelInfo());
        // The colour must be set before the first drawing, because that call builds the Phong
        // setup from the foreground and later colour changes do not reach it.
        m.SetColor(kBase);
        pattern32(m);
        expectCircle(m, k.c, Colours{kBase, PixelContext::black, PixelContext::white}, k.what);
    }
}

// Random domes and profiles on a larger surface, so that rows run far past the vector loops'
// stretch of pixels and both the vector and the scalar paths meet every kind of pixel: centre,
// rim, outside, wrapped shadow indices, flat and very deep domes, noisy profiles.
TEST(PhongCircle, RandomCirclesMatchTheFormulas) {
    // The fixed seed repeats the same sequence on each run, so the circle number in a failure
    // message is enough to find the case again.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < 60; ++i) {
        // Centres may lie up to 10 pixels outside the 300 by 220 surface and radii go up to 172,
        // so many circles are cut at the edges. Depth 1e30 and depth 0 are the two extremes of the
        // dome's slope.
        Circle c{Point(unit(random) * 320 - 10, unit(random) * 240 - 10), 2 + unit(random) * 170,
                 unit(random) < 0.3f ? 0.0 : double(unit(random) * 12),
                 Point(unit(random) * 5 - 2.5f, unit(random) * 5 - 2.5f),
                 i % 7 == 0 ? 1e30f : (i % 11 == 0 ? 0.0f : 0.05f + unit(random) * 4)};
        if (i % 3 == 1) {
            // The count starts at 1, where both sample indices are 0 and the slope vanishes over
            // the whole disc.
            c.profile.resize(1 + random() % 400);
            const bool noisy = i % 2 == 0;
            for (size_t k = 0; k < c.profile.size(); ++k)
                c.profile[k] = noisy ? unit(random) * 10 - 5 : 8 * std::cos(0.01 * double(k));
        }
        MemoryContext m(300, 220, 4);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.SetColor(kBase);
        pattern32(m);
        const std::string what = "circle " + std::to_string(i);
        expectCircle(m, c, Colours{kBase, PixelContext::black, PixelContext::white}, what.c_str());
    }
}

TEST(PhongCircle, HighlightCentreAndLightDirection) {
    MemoryContext m(64, 64, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(kBase);
    m.fill(0);
    m.PhongCircle(Point(32, 32), 20, 0, Point(0, 0), 1);
    EXPECT_EQ(m.word(32, 32), 0xffffffffu); // highlight colour at the top of the sphere
    EXPECT_EQ(m.word(32, 12), 0u);          // rho = 1: untouched
    EXPECT_EQ(m.word(12, 32), 0u);
    EXPECT_NE(m.word(32, 13), 0u);

    // Light at (-0.5, 0): the brightest pixel lies right of the centre.
    m.fill(0);
    m.PhongCircle(Point(32, 32), 20, 0, Point(-0.5f, 0), 1);
    int best = -1, bestX = 0;
    for (int x = 12; x < 52; ++x) {
        // Red can stand for brightness here, as it falls from 255 in the highlight over the base's
        // 40 into the shadow.
        const int v = unpack(m.word(x, 32)).red;
        if (v > best) best = v, bestX = x;
    }
    EXPECT_GT(bestX, 32);
}

TEST(PhongCircle, RimBlendsIntoTheOldPixels) {
    MemoryContext m(40, 40, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(kBase);
    m.fill(0x80);
    m.PhongCircle(Point(20, 20), 10, 4, Point(0, 0), 1);
    // Pixel (29, 20): rho 0.9, a = (0.9 - 1 + 0.4) / 0.4 = 0.75 of the old pixel.
    Circle c{Point(20, 20), 10, 4, Point(0, 0), 1};
    uint32_t want;
    rgba colour;
    ASSERT_TRUE(circleRef(c, Colours{kBase, PixelContext::black, PixelContext::white}, 29, 20,
                          0x80808080u, want, &colour));
    EXPECT_EQ(m.word(29, 20), want);
    // About three quarters of the old byte, one quarter of the colour's.
    const rgba got = unpack(m.word(29, 20));
    // The tolerance of 1 covers the cut to an integer: the alpha below comes to 0.75 * 128 + 0.25
    // * 255 = 159.75 and is stored as 159.
    EXPECT_NEAR(got.red, 0.75 * 128 + 0.25 * colour.red, 1.0);
    EXPECT_NEAR(got.alpha, 0.75 * 128 + 0.25 * 255, 1.0);
    // rim 0: nothing is blended, the outline pixels get the plain colour.
    m.fill(0x80);
    m.PhongCircle(Point(20, 20), 10, 0, Point(0, 0), 1);
    Circle hard{Point(20, 20), 10, 0, Point(0, 0), 1};
    ASSERT_TRUE(circleRef(hard, Colours{kBase, PixelContext::black, PixelContext::white}, 29, 20,
                          0x80808080u, want, &colour));
    EXPECT_EQ(m.word(29, 20), pack(colour));
}

TEST(PhongCircle, SixteenBitWritesTheEncodedColour) {
    MemoryContext m(40, 40, 2, B_RGB16);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(kBase);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The mask clears bit 5, the lowest of the six green bits in a 5-6-5 pixel.
            const uint16_t v = uint16_t(x * 911 + y * 77) & 0xffdf;
            std::memcpy(m.bytesAt(x, y), &v, 2);
        }
    const Circle c{Point(19.5f, 20.2f), 15, 3, Point(-0.3f, 0.2f), 1};
    const Colours col{kBase, PixelContext::black, PixelContext::white};
    std::vector<uint16_t> want;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            uint16_t v;
            std::memcpy(&v, m.bytesAt(x, y), 2);
            uint32_t now;
            // Blending works on the decoded 8-bit channels and encodes once at the end. A pixel
            // outside the circle keeps its exact bits instead of going through decode and encode.
            if (circleRef(c, col, x, y, pack(decode16(v)), now)) v = encode16(unpack(now));
            want.push_back(v);
        }
    m.PhongCircle(c.centre, c.radius, c.rim, c.light, c.depth);
    int bad = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            uint16_t v;
            std::memcpy(&v, m.bytesAt(x, y), 2);
            if (v != want[size_t(y) * 40 + x] && ++bad <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") " << v << " vs " << want[y * 40 + x];
        }
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(m.guardsIntact());
}

// 8-bit memory with a grey palette: a grey setup maps grey v to index (v >> 4) * 16.
TEST(PhongCircle, EightBitWritesPaletteIndices) {
    static rgba grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255};
    MemoryContext m(40, 40, 1, B_CMAP8);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.palette = grey;
    m.palette_count = 256;
    m.setupReversePalette();
    // Base, shadow and highlight are all grey, so the ramps stay grey and the red channel alone
    // describes a pixel.
    const rgba mid{128, 128, 128, 255};
    m.SetColor(mid);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) *m.bytesAt(x, y) = uint8_t(x * 5 + y);
    const Circle c{Point(20, 20), 14, 3, Point(0.2f, 0.1f), 1};
    const Colours col{mid, PixelContext::black, PixelContext::white};
    std::vector<uint8_t> want;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t v = *m.bytesAt(x, y);
            uint32_t now;
            // Palette entry v is grey v, so the old index can be read directly as the old colour
            // for the rim blend.
            const uint32_t old = pack(rgba{v, v, v, 255});
            // Drawn pixels land on the nearest lower multiple of 16, so grey 156 becomes index
            // 144, while untouched pixels keep their index even when it is no such multiple.
            want.push_back(circleRef(c, col, x, y, old, now) ? uint8_t((unpack(now).red >> 4) * 16)
                                                             : v);
        }
    m.PhongCircle(c.centre, c.radius, c.rim, c.light, c.depth);
    int bad = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (*m.bytesAt(x, y) != want[size_t(y) * 40 + x] && ++bad <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << ")";
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(m.guardsIntact());
}

TEST(PhongCircle, ThreeByteSurfacesAreLeftAlone) {
    MemoryContext m(30, 30, 3, B_RGB24);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.fill(0x55);
    const std::vector<uint8_t> before = m.memory;
    std::vector<float> p = lensProfile(10);
    m.PhongCircle(Point(15, 15), 10, 2, Point(0, 0), 1);
    m.PhongCircle(Point(15, 15), 10, 2, Point(0, 0), p.data(), p.size());
    m.PhongIt(Point(0, 0), 0);
    EXPECT_EQ(m.memory, before);
}

TEST(PhongCircle, RefusesDegenerateArguments) {
    std::vector<float> p = lensProfile(16);
    // Each case spoils one argument and keeps the others usable, so a missing check shows up under
    // its own name. In the overflow case 1e300 / 1e-40 exceeds the largest double, so the rim
    // fraction is infinite although both arguments are finite.
    struct Bad {
        const char* what;
        Point centre;
        float radius;
        double rim;
        float* profile;
        unsigned long count;
    } cases[] = {
        {"radius 0", Point(15, 15), 0, 1, p.data(), 16},
        {"negative radius", Point(15, 15), -4, 1, p.data(), 16},
        {"NaN radius", Point(15, 15), kNaN, 1, p.data(), 16},
        {"infinite radius", Point(15, 15), HUGE_VALF, 1, p.data(), 16},
        {"negative rim", Point(15, 15), 8, -1, p.data(), 16},
        {"NaN rim", Point(15, 15), 8, std::nan(""), p.data(), 16},
        {"rim fraction overflows", Point(15, 15), 1e-40f, 1e300, p.data(), 16},
        {"NaN centre", Point(kNaN, 15), 8, 1, p.data(), 16},
        {"null profile", Point(15, 15), 8, 1, nullptr, 16},
        {"count 0", Point(15, 15), 8, 1, p.data(), 0},
    };
    for (const Bad& b : cases) {
        MemoryContext m(30, 30, 4);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.fill(0x21);
        const std::vector<uint8_t> before = m.memory;
        m.PhongCircle(b.centre, b.radius, b.rim, Point(0, 0), b.profile, b.count);
        // The dome form takes no profile. In the last two cases its remaining arguments are valid
        // and it would draw, so it is left out there.
        if (b.profile != nullptr && b.count != 0)
            m.PhongCircle(b.centre, b.radius, b.rim, Point(0, 0), 1.0f);
        EXPECT_EQ(m.memory, before) << b.what;
    }
    // A light that is not a number gives no distance: nothing drawn.
    MemoryContext m(30, 30, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.fill(0x21);
    const std::vector<uint8_t> before = m.memory;
    m.PhongCircle(Point(15, 15), 10, 2, Point(kNaN, 0), 1);
    m.PhongCircle(Point(15, 15), 10, 2, Point(0, kNaN), p.data(), p.size());
    // The fill gives each pixel a height of 0x21, so no pixel takes PhongIt's path for zero
    // heights, which writes a colour without looking at the light.
    m.PhongIt(Point(kNaN, 0), 0);
    EXPECT_EQ(m.memory, before);
    // A profile of NaN heights gives no slope: only the centre, whose q is (0, 0) by
    // definition, is lit.
    std::vector<float> nan(8, kNaN);
    // The centre's distance to this light is 0.5, and with rim 2 of radius 10 it lies well inside
    // the unblended part. The other pixels inside the circle get a NaN distance and stay as
    // filled.
    m.PhongCircle(Point(15, 15), 10, 2, Point(0.5f, 0), nan.data(), nan.size());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            if (x != 15 || y != 15) {
                EXPECT_EQ(m.word(x, y), 0x21212121u) << x << "," << y;
            }
        }
    EXPECT_NE(m.word(15, 15), 0x21212121u);
}

// Only the bounds matter here, not the colours. Centre plus or minus radius goes far beyond the
// range of int, where converting a float is undefined, so the drawn area has to be clipped to the
// surface first. Radius 0.001 is the other extreme: around (15, 10) it covers a single pixel.
TEST(PhongCircle, FarAndHugeCirclesStayInsideTheMemory) {
    MemoryContext m(30, 20, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    std::vector<float> p = lensProfile(7);
    for (Point c : {Point(1e9f, 5), Point(-3e38f, 3e38f), Point(15, 10)})
        for (float r : {1e30f, 1e6f, 0.001f}) {
            m.PhongCircle(c, r, 1, Point(0.2f, 0), 1);
            m.PhongCircle(c, r, 1, Point(0.2f, 0), p.data(), p.size());
        }
    EXPECT_TRUE(m.guardsIntact());
}

TEST(PhongSetup, CreatedFromTheForegroundOnceAndOwned) {
    MemoryContext m(30, 30, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(kBase);
    m.fill(0);
    m.PhongCircle(Point(15, 15), 10, 0, Point(0, 0), 1);
    PhongColorSetup* s = m.phong_setup;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->color, kBase);
    EXPECT_EQ(s->shadow_color, PixelContext::black);
    EXPECT_EQ(s->highlight_color, PixelContext::white);
    EXPECT_EQ(s->context, &m);
    // Colour changes do not rebuild it.
    m.SetColor(rgba{1, 2, 3, 255});
    m.PhongCircle(Point(15, 15), 10, 0, Point(0, 0), 1);
    EXPECT_EQ(m.phong_setup, s);
    EXPECT_EQ(m.word(15, 15), 0xffffffffu);
    // The surface frees it (the leak checker of the sanitizer build watches this).
}

TEST(PhongSetup, ClientSetupIsUsedAndNotDeleted) {
    auto m = std::make_unique<MemoryContext>(30, 30, 4);
    ASSERT_TRUE(m->AssertPixelInfo());
    const rgba red{200, 0, 0, 255}, green{0, 90, 0, 255}, yellow{255, 255, 0, 255};
    auto setup = std::make_unique<PhongColorSetup>(m.get(), red, green, yellow);
    m->SetPhongColorSetup(setup.get());
    m->fill(0);
    m->PhongCircle(Point(15, 15), 10, 0, Point(0, 0), 1);
    EXPECT_EQ(m->word(15, 15), pack(rgba{255, 255, 0, 255}));
    Circle c{Point(15, 15), 10, 0, Point(0, 0), 1};
    uint32_t want;
    ASSERT_TRUE(circleRef(c, Colours{red, green, yellow}, 20, 18, 0, want));
    EXPECT_EQ(m->word(20, 18), want);
    // The surface goes first, on purpose: had it deleted the setup, the read below would touch
    // freed memory and the unique_ptr would free it a second time.
    m.reset(); // the client's setup outlives the surface
    EXPECT_EQ(setup->color, red);
}

TEST(PhongSetup, WithoutASurfaceNothingIsDrawn) {
    const rgba red{200, 0, 0, 255};
    PhongColorSetup none(nullptr, red, PixelContext::black, PixelContext::white);
    EXPECT_EQ(none.context, nullptr);
    ASSERT_NE(none.shadow, nullptr);
    EXPECT_EQ(none.shadow->values32, nullptr) << "empty ramps";
    EXPECT_EQ(none.highlight->values32, nullptr);
    MemoryContext m(30, 30, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetPhongColorSetup(&none);
    // The alpha of 0x5A is not zero, so PhongIt cannot fill these pixels with the foreground and
    // must leave them because of the setup alone.
    m.fill(0x5A);
    m.PhongCircle(Point(15, 15), 10, 2, Point(0, 0), 1);
    float profile[4] = {1, 0.5f, 0.25f, 0};
    m.PhongCircle(Point(15, 15), 10, 2, Point(0, 0), profile, 4);
    m.PhongIt(Point(0, 0), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(m.word(x, y), 0x5A5A5A5Au);
    m.SetPhongColorSetup(nullptr);
}

// --- PhongIt ---

// The relief as the formulas give it from the original heights, with the carried colour.
std::vector<uint32_t> reliefRef(MemoryContext& m, Point light, const Colours& col) {
    std::vector<uint32_t> img;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) img.push_back(m.word(x, y));
    // The loop overwrites the left and upper neighbours before they are needed, so the slopes must
    // come from this untouched copy.
    const std::vector<uint32_t> heights = img;
    auto alpha = [&](size_t i) { return int(heights[i] >> 24); };
    uint32_t carried = pack(m.fg_color);
    // Starting at the second row guarantees an upper neighbour. In column 0, i - 1 is the last
    // pixel of the row above, so the horizontal slope wraps round the surface's edge.
    for (size_t i = size_t(m.width); i < img.size(); ++i) {
        const int a = alpha(i);
        if (a == 0) {
            // A zero height repeats the last computed colour, or the foreground if there has been
            // none yet, and the carried colour runs on across row ends.
            img[i] = carried;
            continue;
        }
        // Slopes are the neighbour's height minus this one's, as a fraction of 255: a left
        // neighbour of 100 beside a height of 151 gives -51 / 255 = -0.2.
        const double gx = (alpha(i - 1) - a) / 255.0, gy = (alpha(i - m.width) - a) / 255.0;
        rgba colour;
        const double ex = gx - light.x, ey = gy - light.y;
        if (!col.lookup(static_cast<float>(std::sqrt(ex * ex + ey * ey)), colour)) continue;
        img[i] = carried = pack(colour);
    }
    return img;
}

TEST(PhongIt, ZeroHeightsTakeTheForeground) {
    MemoryContext m(16, 12, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(rgba{10, 20, 30, 40});
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // The top byte is 0, so each pixel has height zero and no computed colour ever
            // replaces the foreground as the carried one.
            const uint32_t v = 0x00abcdefu + uint32_t(x);
            std::memcpy(m.bytesAt(x, y), &v, 4);
        }
    m.PhongIt(Point(0.2f, 0.1f), 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(m.word(x, 0), 0x00abcdefu + uint32_t(x)); // row 0
    for (int y = 1; y < 12; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(m.word(x, y), pack(rgba{10, 20, 30, 40}));
}

TEST(PhongIt, PlateauGetsTheColourOfTheLightsDistance) {
    MemoryContext m(16, 12, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(kBase);
    m.fill(0x64); // every alpha 100
    const Colours col{kBase, PixelContext::black, PixelContext::white};
    // Equal heights give zero slopes, so D is the light's distance from the origin. The light
    // (0.3, 0.4) gives D = 0.5 and shadow index 53; (2, 1) gives 2.236, whose index 519 wraps to
    // 7.
    for (Point light : {Point(0, 0), Point(0.3f, 0.4f), Point(2.0f, 1.0f)}) {
        // Each pass paints over the heights with the colour's own alpha, so the plateau must be
        // restored first.
        m.fill(0x64);
        m.PhongIt(light, 0);
        rgba colour;
        ASSERT_TRUE(col.lookup(
            static_cast<float>(std::sqrt(double(light.x) * light.x + double(light.y) * light.y)),
            colour));
        for (int y = 1; y < 12; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(m.word(x, y), pack(colour)) << x << "," << y;
        EXPECT_EQ(m.word(3, 0), 0x64646464u);
    }
}

TEST(PhongIt, ReliefReadsTheOriginalHeights) {
    MemoryContext m(48, 40, 4);
    ASSERT_TRUE(m.AssertPixelInfo());
    m.SetColor(kBase);
    // A height map of two bumps, a flat hole of height 0 and noise in the colour bytes.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            const double b1 = 200 * std::exp(-((x - 14) * (x - 14) + (y - 15) * (y - 15)) / 60.0);
            const double b2 = 150 * std::exp(-((x - 34) * (x - 34) + (y - 26) * (y - 26)) / 30.0);
            int a = int(30 + b1 + b2);
            // Inside the hole, columns 21 to 27 of the last rows take the colour computed for
            // column 20. Column 28 then sees a left neighbour of height 0.
            if (x > 20 && x < 28 && y > 30) a = 0;
            const rgba c{uint8_t(x * 3), uint8_t(y), uint8_t(x + y), uint8_t(a > 255 ? 255 : a)};
            std::memcpy(m.bytesAt(x, y), &c, 4);
        }
    for (Point light : {Point(0.05f, -0.1f), Point(-0.3f, 0.25f)}) {
        // PhongIt destroys the height map it reads, so each light works on its own copy, and the
        // reference is computed before the call.
        MemoryContext copy(48, 40, 4);
        ASSERT_TRUE(copy.AssertPixelInfo());
        copy.memory = m.memory;
        copy.SetColor(kBase);
        const auto want =
            reliefRef(copy, light, Colours{kBase, PixelContext::black, PixelContext::white});
        copy.PhongIt(light, 0);
        int bad = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x)
                if (copy.word(x, y) != want[size_t(y) * 48 + x] && ++bad <= 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << copy.word(x, y)
                                  << " vs " << want[size_t(y) * 48 + x];
        EXPECT_EQ(bad, 0);
        EXPECT_TRUE(copy.guardsIntact());
    }
}

TEST(PhongIt, OnlyFourBytePixelsCarryHeights) {
    for (int size : {1, 2}) {
        MemoryContext m(16, 16, size, size == 2 ? B_RGB16 : B_GRAY8);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.fill(0x3c);
        const std::vector<uint8_t> before = m.memory;
        m.PhongIt(Point(0, 0), 0);
        EXPECT_EQ(m.memory, before) << size;
    }
}

} // namespace
