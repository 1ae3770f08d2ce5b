// FadeCircle with radii far larger than the surface: only the arcs that can reach the memory are
// walked, with the same samples in the same order as the whole walk, so the pixels match it
// exactly; radii of millions and more end at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/Eventually.h"
#include "support/MemoryContext.h"

namespace {

using kuv::pixel::rgba;
using kuv::util::Point;
using kuvtest::MemoryContext;

// A pattern every pixel size keeps distinct, so each fade shows.
void fillPattern(MemoryContext& m) {
    for (int32 y = 0; y < m.height; ++y)
        for (int32 x = 0; x < m.width; ++x)
            for (int32 b = 0; b < m.bytes; ++b)
                m.bytesAt(x, y)[b] = uint8_t(x * 7 + y * 13 + b * 5);
}

// The whole walk, sample after sample, as the ring is defined.
void wholeWalk(MemoryContext& m, Point c, float radius, double falloff) {
    const double step = 0.3 / radius, R = radius, exponent = 1 - falloff;
    for (double angle = 0; angle < 6.283185307179586; angle += step) {
        const double sx = std::sin(angle) * R + c.x, sy = std::cos(angle) * R + c.y;
        const double px[4] = {std::floor(sx), std::floor(sx), std::ceil(sx), std::ceil(sx)};
        const double py[4] = {std::floor(sy), std::ceil(sy), std::ceil(sy), std::floor(sy)};
        for (int i = 0; i < 4; ++i) {
            if (!(px[i] >= 0 && px[i] < m.width && py[i] >= 0 && py[i] < m.height)) continue;
            const double dist =
                std::sqrt((c.x - px[i]) * (c.x - px[i]) + (c.y - py[i]) * (c.y - py[i]));
            const double k = std::pow(falloff * std::fabs(R - dist), exponent);
            if (std::isnan(k)) continue;
            const int level = int(255 - std::fmin(k, 1.0) * 255) % 256;
            m.FadePixel(m.bytesAt(int32(px[i]), int32(py[i])), uint8_t(level));
        }
    }
}

std::vector<uint8_t> pixels(MemoryContext& m) {
    return std::vector<uint8_t>(m.guarded(), m.guarded() + size_t(m.width) * m.height * m.bytes);
}

struct Ring {
    const char* name;
    int32 w, h;
    double cx, cy;
    float radius;
    double falloff;
    bool touches; // the ring fades some pixel
};

// Circles that cross, graze or miss small surfaces from far away (the point at angle 0 lies
// below the centre, at larger y), and one a whole walk takes.
const Ring kRings[] = {
    {"through the top rows", 32, 32, 16, 16 - 2e5, 2e5f, 0.5, true},
    {"through the left columns", 32, 24, 10 - 1e5, 12, 1e5f, 0.7, true},
    {"across a corner", 40, 40, 5 - 7e4 / std::sqrt(2.0), 5 - 7e4 / std::sqrt(2.0), 7e4f, 0.4,
     true},
    {"grazing the bottom", 32, 32, 16.5, 31.6 + 5e4, 5e4f, 0.5, true},
    {"a pixel outside", 32, 32, 16, -2.4 - 1.2e5, 1.2e5f, 0.5, false},
    {"round the surface", 32, 32, 16, 16, 1.5e5f, 0.5, false},
    {"three sides of a wide one", 900, 600, 450, -3400, 3900, 0.6, true},
    {"a small ring, walked whole", 64, 64, 30, 34, 25, 0.5, true},
    {"negative centre, both edges", 48, 48, -2e4 + 30, -3e4, 3.605551e4f, 0.3, true},
};

} // namespace

TEST(FadeCircleArcs, HugeRingsMatchTheWholeWalk) {
    for (const Ring& r : kRings) {
        for (int32 size : {2, 4}) {
            SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(size) + " bytes");
            const color_space space = size == 2 ? B_RGB16 : B_RGB32;
            MemoryContext drawn(r.w, r.h, size, space), expected(r.w, r.h, size, space);
            for (MemoryContext* m : {&drawn, &expected}) {
                ASSERT_TRUE(m->AssertPixelInfo());
                m->SetColors(rgba{250, 140, 20, 255}, rgba{0, 0, 0, 255});
                fillPattern(*m);
            }
            const Point c(float(r.cx), float(r.cy));
            const std::vector<uint8_t> before = pixels(drawn);
            drawn.FadeCircle(c, r.radius, r.falloff);
            EXPECT_EQ(pixels(drawn) != before, r.touches);
            wholeWalk(expected, c, r.radius, r.falloff);
            EXPECT_EQ(pixels(drawn), pixels(expected));
            EXPECT_TRUE(drawn.guardsIntact());
        }
    }
}

// Radii whose whole walk would take minutes or hours end at once, and draw the stretch of the
// ring that crosses the surface: a faded row where the ring's lowest point passes.
TEST(FadeCircleArcs, EnormousRadiiEndAndDrawTheirStretch) {
    for (float radius : {1e7f, 1e9f, 1e11f}) {
        SCOPED_TRACE(radius);
        MemoryContext m(32, 32, 4);
        ASSERT_TRUE(m.AssertPixelInfo());
        m.SetColors(rgba{255, 255, 255, 255}, rgba{0, 0, 0, 255});
        m.fill(0);
        const Point c(16, float(16.0 - double(radius)));
        kuvtest::mustReturn("FadeCircle", [&] { m.FadeCircle(c, radius, 0.5); });
        // The ring runs along a row near y = 16 (as the float centre rounds it), so some pixel
        // there is faded, and the rows far from it are not.
        int near = 0, far = 0;
        for (int32 y = 0; y < 32; ++y)
            for (int32 x = 0; x < 32; ++x) {
                const bool faded = m.bytesAt(x, y)[0] != 0;
                const double ring = double(c.y) + radius;
                (std::fabs(y - ring) <= 2 ? near : far) += faded;
            }
        if (std::fabs(double(c.y) + radius - 16) < 14) {
            EXPECT_GT(near, 0);
        }
        EXPECT_EQ(far, 0);
        EXPECT_TRUE(m.guardsIntact());
    }
}
