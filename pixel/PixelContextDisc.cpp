// Discs with soft edges (shaded through the ramp or faded towards the foreground) and faded
// rings, in memory coordinates, clipped to the memory.
//
// Arithmetic: every expression is evaluated in double (exact for the sums and products of floats
// met here) and rounded to float only where the value is kept as a float: dx, dy, dist, inner,
// the coverage f, the alpha factor. Levels are truncated toward zero, then cut to 8 bits.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"

namespace kuv {
namespace pixel {

namespace {

constexpr int kOutside = -1;
constexpr int kCore = 256;

using detail::finite;
using detail::lowByte;

// Band and core of ShadeDisc, FadeDisc and FadeDisc32: d = inner - dist against the half width.
template <bool Reciprocal> struct SoftEdge {
    float inner;
    double edge;
    double half; // 1 / (2 edge), used when exact

    // Without branches: the band's rows hold only a few pixels each, and guessing the class
    // of each costs more than computing the level for all of them.
    int operator()(float dist) const {
        const double d = double(inner) - dist;
        double q = Reciprocal ? d * half : d / (2 * edge);
        q = q > -1 ? q : -1; // leaves the band's values alone and keeps the others in range
        q = q < 1 ? q : 1;   // for the conversion
        const float f = static_cast<float>(q + 0.5);
        const int level = static_cast<int32>(255.0 * f) & 0xff;
        return d >= edge ? kCore : (-edge < d && d < edge ? level : kOutside);
    }
};

// Band and core of FadeDiscAlpha: the coverage scaled by the foreground's alpha.
struct AlphaEdge {
    float inner;
    double edge;
    float alpha; // fg alpha / 255

    int operator()(float dist) const {
        if (dist <= inner - edge) return kCore;
        if (inner - edge < dist && dist < inner + edge) {
            const double c = 0.5 * static_cast<float>((double(dist) - inner + edge) / edge);
            const float factor = static_cast<float>((1 - c) * alpha);
            return static_cast<int32>(255.0 * factor) & 0xff; // factor lies in [0, 1]
        }
        return kOutside;
    }
};

// The pixel rectangle of the walk (getRect's box as whole columns and rows) and the two
// distances that separate the classes: core up to `core`, band below `outer`, outside from
// `outer` on, for the distances the formula computes.
struct DiscBox {
    int32 x0, x1, y0, y1;
    double core, outer;
};

bool discBox(const PixelContext& c, Point centre, float radius, double edge, DiscBox& box) {
    const BRect r = c.getRect(centre, radius, radius);
    if (!(r.left <= r.right && r.top <= r.bottom)) return false;
    // The box lies inside [0, pixel_w - 1] x [0, pixel_h - 1]; x <= right for whole x is
    // x <= floor(right).
    box.x0 = static_cast<int32>(r.left);
    box.y0 = static_cast<int32>(r.top);
    box.x1 = static_cast<int32>(std::floor(r.right));
    box.y1 = static_cast<int32>(std::floor(r.bottom));
    const double inner = static_cast<float>(radius - edge);
    box.core = inner - edge;
    box.outer = inner + edge;
    return box.x0 <= box.x1 && box.y0 <= box.y1;
}

// Whole columns x with |cx - 0.5 - x| <= half, cut to [lo, hi]; empty when first > last.
// (Floor and ceiling by hand: the values are cut to the int range first, and the library
// calls would cost more than the rest of a row's set-up.)
__attribute__((always_inline)) inline void columnsWithin(double cx, double half, int32 lo, int32 hi,
                                                         int32& first, int32& last) {
    const double a = cx - 0.5 - half, b = cx - 0.5 + half;
    if (!(a <= hi)) {
        first = hi + 1;
    } else if (a <= lo) {
        first = lo;
    } else {
        const int32 t = static_cast<int32>(a); // a lies in (lo, hi]
        first = t + (t < a);
    }
    if (!(b >= lo)) {
        last = lo - 1;
    } else if (b >= hi) {
        last = hi;
    } else {
        const int32 t = static_cast<int32>(b); // b lies in [lo, hi), not negative
        last = t;
    }
}

// The correctly rounded square root, without the library call's error path.
inline double exactSqrt(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return std::sqrt(v);
#endif
}

// The distances of n gathered pixels, each as the formula computes it: dx rounded to float,
// the root of dx^2 + dy^2 rounded to float. Two lanes at a time where SSE2 is there (the same
// IEEE operations as one at a time, so the same floats).
inline void distances(const double* ex, const double* ey2, int n, float* dist) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= n; i += 2) {
        const __m128d dx = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_loadu_pd(ex + i)));
        const __m128d sum = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_loadu_pd(ey2 + i));
        const __m128 root = _mm_cvtpd_ps(_mm_sqrt_pd(sum));
        _mm_storel_pi(reinterpret_cast<__m64*>(dist + i), root);
    }
#endif
    for (; i < n; ++i) {
        const float dx = static_cast<float>(ex[i]);
        dist[i] = static_cast<float>(exactSqrt(double(dx) * dx + ey2[i]));
    }
}

// Pixels gathered for classification.
struct Batch {
    // Small enough that the rows of a batch are still in the first-level cache when their
    // band pixels are read back.
    static constexpr int kSize = 64;
    static constexpr int kGroup = 4; // pixels appended at a time
    uint8* base = nullptr;
    int pixels = 0;
    intptr_t at[kSize];           // byte offsets from base
    double ex[kSize], ey2[kSize]; // cx - x - 0.5 exactly, and dy^2 of the pixel's row
};

// Classifies and writes the gathered pixels. Everything the loop reads is a local copy: the
// pixel stores could otherwise alias it and force reloads.
// GCC cannot see that only the b.pixels entries appended so far are read and warns of the
// others; clearing them would cost more than a small disc takes to draw.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class Classify, class Writer>
__attribute__((noinline)) void flushBatch(Batch& b, const Classify classify, const Writer write) {
    float dist[Batch::kSize];
    distances(b.ex, b.ey2, b.pixels, dist);
    uint8* const base = b.base;
    for (int i = 0; i < b.pixels; ++i) write.pixel(base + b.at[i], classify(dist[i]));
    b.pixels = 0;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Walks the disc row by row. The float roundings of dx and dist change a distance by less
// than a millionth of it, so pixels whose exact distance lies that far inside the core
// threshold are core and those that far beyond the outer one are outside: per row the first
// become one run and the second are skipped; every other pixel is classified by the formula.
//
// The pixels to classify (a few per row) are gathered over a batch of rows and handled in
// one tight loop: the distance of each pixel is a long chain of dependent steps, and the
// chains of many rows overlap there where a row at a time would wait for each. The runs are
// filled as their rows come; they never share a pixel with the gathered ones.
template <int Size, class Classify, class Writer>
void walkDisc(const PixelContext& c, Point centre, const DiscBox& box, const Classify& classify,
              Writer& write) {
    const double cx = centre.x, cy = centre.y;
    auto margin = [](double t) { return 1e-6 * (std::fabs(t) + 1); };
    const double outer = box.outer + margin(box.outer), outer2 = outer * outer;
    const double core = box.core - margin(box.core), core2 = core > 0 ? core * core : -1;
    const intptr_t pitch = c.bytesPerRow();

    Batch batch;
    batch.base = static_cast<uint8*>(c.pixel_ptr);
    // Pixels go in by groups of four whatever the stretch's length (most stretches are that
    // short, so the loop below runs once, and its end is no guess); entries past the
    // stretch are overwritten by the next ones and never read. The gathering is inlined in the
    // row loop and the flush, which runs once per batch, kept out of it.
    auto classifyLater = [&](intptr_t line, int32 from, int32 to, double dy2)
        __attribute__((always_inline)) {
        for (int32 n = to - from + 1; n > 0; n -= Batch::kGroup, from += Batch::kGroup) {
            if (batch.pixels > Batch::kSize - Batch::kGroup) flushBatch(batch, classify, write);
            const int i = batch.pixels;
            for (int k = 0; k < Batch::kGroup; ++k) {
                batch.at[i + k] = line + intptr_t(from + k) * Size;
                batch.ex[i + k] = cx - (from + k) - 0.5;
                batch.ey2[i + k] = dy2;
            }
            batch.pixels += n < Batch::kGroup ? n : Batch::kGroup;
        }
    };

    // The rows' half widths a few rows at a time first, so that their square roots overlap.
    constexpr int kRows = 32;
    double dys[kRows], outerHalf[kRows], coreHalf[kRows];
    for (int32 y0 = box.y0; y0 <= box.y1; y0 += kRows) {
        const int count = box.y1 - y0 + 1 < kRows ? box.y1 - y0 + 1 : kRows;
        for (int k = 0; k < count; ++k) {
            const float dy = static_cast<float>(cy - (y0 + k) - 0.5);
            const double dy2 = double(dy) * dy, o = outer2 - dy2, i = core2 - dy2;
            dys[k] = dy2;
            outerHalf[k] = exactSqrt(o > 0 ? o : 0);
            coreHalf[k] = exactSqrt(i > 0 ? i : 0);
        }
        intptr_t row = y0 * pitch;
        for (int k = 0; k < count; ++k, row += pitch) {
            const double dy2 = dys[k];
            if (dy2 >= outer2) continue;
            int32 oa, ob;
            columnsWithin(cx, outerHalf[k], box.x0, box.x1, oa, ob);
            if (oa > ob) continue;
            int32 ca = ob + 1, cb = ob;
            if (dy2 < core2) columnsWithin(cx, coreHalf[k], oa, ob, ca, cb);
            if (ca > cb) {
                classifyLater(row, oa, ob, dy2);
                continue;
            }
            classifyLater(row, oa, ca - 1, dy2);
            classifyLater(row, cb + 1, ob, dy2);
            write.core(batch.base + row + intptr_t(ca) * Size, cb - ca + 1);
        }
    }
    flushBatch(batch, classify, write);
}

// Writers: what a band pixel and a run of core pixels become.

// Foreground runs: the bytes SetVLine writes, through the one run fill.
struct RunFill {
    detail::RunWords run;
    void operator()(uint8* p, int32 n) const { detail::fillRun(p, n, run); }
};

// A pixel of class k (kOutside, kCore or a band level) written the general way.
template <class W> inline void writeClass(const W& w, uint8* p, int k) {
    if (k == kCore)
        w.core(p, 1);
    else if (k != kOutside)
        w.band(p, uint8(k));
}

// Writers of one pixel format Px. A pixel of any class is written by selection rather than
// branching (the classes of a batch's pixels follow no pattern): core pixels get the
// foreground, band pixels their ramp entry or faded value, outside pixels their own value back.
template <class Px> struct ShadeWriter {
    Px px;
    const typename Px::Storage* table; // the ramp's entries in Px's format
    const RunFill& fill;
    typename Px::Storage fg;

    void pixel(uint8* p, int k) const {
        const auto old = px.load(p), level = table[k & 0xff];
        px.store(p, k == kCore ? fg : (k == kOutside ? old : level));
    }
    void band(uint8* p, uint8 level) const { px.store(p, table[level]); }
    void core(uint8* p, int32 n) const { fill(p, n); }
};

template <class Px> struct FadeWriter {
    Px px;
    const RunFill& fill;
    typename Px::Storage fg;

    void pixel(uint8* p, int k) const {
        if constexpr (Px::kPureFade) {
            const auto old = px.load(p);
            const auto faded = px.fade(old, unsigned(k) & 0xff);
            px.store(p, k == kCore ? fg : (k == kOutside ? old : faded));
        } else {
            writeClass(*this, p, k);
        }
    }
    void band(uint8* p, uint8 level) const { px.store(p, px.fade(px.load(p), level)); }
    void core(uint8* p, int32 n) const { fill(p, n); }
};

template <class Px> struct AlphaWriter {
    Px px;
    uint8 coreLevel;

    void pixel(uint8* p, int k) const { writeClass(*this, p, k); }
    void band(uint8* p, uint8 level) const { px.store(p, px.fade(px.load(p), level)); }
    void core(uint8* p, int32 n) const {
        for (int32 i = 0; i < n; ++i, p += Px::kSize) px.store(p, px.fade(px.load(p), coreLevel));
    }
};

enum class DiscKind { Shade, Fade, Alpha };

// Radius and half edge width the walk serves: positive finite radius, non-negative finite edge.
bool discArguments(Point centre, float radius, double edge) {
    return finite(centre) && radius > 0 && std::isfinite(radius) && edge >= 0 &&
           std::isfinite(edge);
}

template <class Px>
void drawDisc(PixelContext& c, const Px& px, DiscKind kind, Point centre, const DiscBox& box,
              float radius, double edge) {
    const float inner = static_cast<float>(radius - edge);
    switch (kind) {
    case DiscKind::Shade:
    case DiscKind::Fade: {
        const detail::ColourForms fg = detail::foregroundForms(c);
        const RunFill fill{px.run(fg, detail::RunKind::line)};
        // d / (2 edge) is d times the reciprocal when 2 edge is a power of two: the same
        // double, without the division. Edge 0 has no band, so no quotient is used there.
        int exponent;
        const bool power = edge == 0 || std::frexp(2 * edge, &exponent) == 0.5;
        auto walk = [&](auto& w) {
            if (power)
                walkDisc<Px::kSize>(c, centre, box,
                                    SoftEdge<true>{inner, edge, edge > 0 ? 0.5 / edge : 0}, w);
            else
                walkDisc<Px::kSize>(c, centre, box, SoftEdge<false>{inner, edge, 0}, w);
        };
        if (kind == DiscKind::Shade) {
            ShadeWriter<Px> w{px, px.rampTable(*c.color_continuum), fill, px.pixel(fg)};
            walk(w);
        } else {
            FadeWriter<Px> w{px, fill, px.pixel(fg)};
            walk(w);
        }
        break;
    }
    case DiscKind::Alpha: {
        const float a = static_cast<float>(detail::foregroundAlpha(c) / 255.0);
        AlphaWriter<Px> w{px, static_cast<uint8>(static_cast<int32>(255.0 * a) & 0xff)};
        walkDisc<Px::kSize>(c, centre, box, AlphaEdge{inner, edge, a}, w);
        break;
    }
    }
}

} // namespace

namespace {

void disc(PixelContext& c, DiscKind kind, Point centre, float radius, double edge) {
    c.initCC();
    DiscBox box;
    if (!discArguments(centre, radius, edge) || !discBox(c, centre, radius, edge, box)) return;
    detail::withPixelFormat(
        c, [&](const auto& px) { drawDisc(c, px, kind, centre, box, radius, edge); });
}

} // namespace

void PixelContext::ShadeDisc(Point centre, float radius, double edge) {
    if (readyToDraw()) disc(*this, DiscKind::Shade, centre, radius, edge);
}

void PixelContext::FadeDisc(Point centre, float radius, double edge) {
    if (readyToDraw()) disc(*this, DiscKind::Fade, centre, radius, edge);
}

// On 4-byte pixels the band's FadePixel32 and the core's SetPixel32 are FadeDisc's writes; on
// other pixel sizes the disc is drawn as FadeDisc draws it, in the surface's own format.
void PixelContext::FadeDisc32(Point centre, float radius, double edge) {
    if (readyToDraw()) disc(*this, DiscKind::Fade, centre, radius, edge);
}

void PixelContext::FadeDiscAlpha(Point centre, float radius, double edge) {
    if (readyToDraw()) disc(*this, DiscKind::Alpha, centre, radius, edge);
}

namespace {

// FadeCircle's angles are a running sum, angle += step, from 0. skipTo moves angle on to the
// first value of that sum at or past limit, as the sum itself would get there but without taking
// every step: within a binade all sums are multiples of its ulp, and from the second step on each
// step adds the same multiple (the first may round a tie the other way), so whole runs of steps
// are one exact product.
void skipTo(double& angle, double step, double limit) {
    while (angle < limit) {
        if (angle == 0) {
            angle = step;
            continue;
        }
        int e = 0;
        std::frexp(angle, &e);
        const double top = std::fmin(std::ldexp(1.0, e), limit); // the binade ends at 2^e
        const double a1 = angle + step;
        const double a2 = a1 + step;
        const double a3 = a2 + step;
        if (!(a3 < top) || a3 - a2 != a2 - a1) {
            angle = a1;
            continue;
        }
        const double delta = a2 - a1;
        const double runs = std::floor((top - a2) / delta) - 1;
        angle = runs > 0 ? a2 + runs * delta : a1;
    }
}

// The arcs of [a, b] whose samples can touch a pixel of the memory, in order, merged: an arc is
// left out when its midpoint's distance to the columns -1 .. w and rows -1 .. h (the sample
// pixels lie within one of the sample) passes half its length and the rounding slack.
struct Arcs {
    double cx, cy, R, w, h, slack;
    double leaf; // arcs this long are not split further
    double (*ranges)[2];
    int count, capacity;

    void collect(double a, double b, int depth) {
        const double mid = 0.5 * (a + b);
        const double px = std::sin(mid) * R + cx, py = std::cos(mid) * R + cy;
        const double dx = std::fmax(std::fmax(-1 - px, px - w), 0.0);
        const double dy = std::fmax(std::fmax(-1 - py, py - h), 0.0);
        const double half = 0.5 * (b - a) * R;
        if (std::sqrt(dx * dx + dy * dy) > half + slack) return;
        if (half * 2 > leaf && depth < 64) {
            collect(a, mid, depth + 1);
            collect(mid, b, depth + 1);
            return;
        }
        if (count > 0 && ranges[count - 1][1] >= a) {
            ranges[count - 1][1] = b;
        } else if (count < capacity) {
            ranges[count][0] = a;
            ranges[count][1] = b;
            count++;
        } else {
            ranges[count - 1][1] = b; // out of room: the last arc reaches on, walking more
        }
    }
};

} // namespace

void PixelContext::FadeCircle(Point centre, float radius, double falloff) {
    if (!readyToDraw()) return;
    // Without a positive finite radius there is no angle step to walk the circle with.
    if (!finite(centre) || !(radius > 0) || !std::isfinite(radius) || std::isnan(falloff)) return;
    const double step = 0.3 / radius;
    const double R = radius, exponent = 1 - falloff;
    const double twoPi = 6.283185307179586;
    // A step this small would no longer move the angle on (and no sample lands anywhere new).
    if (!(step > 1e-12)) return;

    // Every sampled pixel lies within a pixel and a half of the circle: a circle that passes
    // the memory by more than that touches nothing.
    const double cx = centre.x, cy = centre.y;
    const double slack = 2 + 1e-6 * (R + std::fabs(cx) + std::fabs(cy));
    const double nx = std::fmin(std::fmax(cx, 0.0), pixel_w - 1.0) - cx;
    const double ny = std::fmin(std::fmax(cy, 0.0), pixel_h - 1.0) - cy;
    const double fx = std::fmax(std::fabs(cx), std::fabs(pixel_w - 1.0 - cx));
    const double fy = std::fmax(std::fabs(cy), std::fabs(pixel_h - 1.0 - cy));
    if (std::sqrt(nx * nx + ny * ny) > R + slack || std::sqrt(fx * fx + fy * fy) < R - slack)
        return;

    const double w = pixel_w, h = pixel_h;
    detail::withPixelFormat(*this, [&](auto px) {
        auto touch = [&](double X, double Y) {
            if (!(X >= 0 && X < w && Y >= 0 && Y < h)) return;
            const double dist = std::sqrt((cx - X) * (cx - X) + (cy - Y) * (cy - Y));
            const double k = std::pow(falloff * std::fabs(R - dist), exponent);
            if (std::isnan(k)) return; // a negative base: no level, nothing drawn
            uint8 level;
            if (!lowByte(255 - std::fmin(k, 1.0) * 255, level)) return;
            uint8* p = detail::pixelAddress(*this, int32(X), int32(Y));
            px.store(p, px.fade(px.load(p), level));
        };
        auto sample = [&](double angle) {
            const double sx = std::sin(angle) * R + cx, sy = std::cos(angle) * R + cy;
            const double lx = std::floor(sx), hx = std::ceil(sx);
            const double ly = std::floor(sy), hy = std::ceil(sy);
            touch(lx, ly);
            touch(lx, hy);
            touch(hx, hy);
            touch(hx, ly);
        };
        // A circle of a few thousand samples is walked whole. A larger one only along the arcs
        // that can reach the memory: the same samples there, in the same order, the others
        // skipped.
        constexpr double kWholeWalk = 65536;
        if (twoPi / step <= kWholeWalk) {
            for (double angle = 0; angle < twoPi; angle += step) sample(angle);
            return;
        }
        // The arcs' own slack covers the rounding of a sample's position (a few ulps of R and
        // of the centre) many times over.
        const double arcSlack = 2 + 1e-9 * (R + std::fabs(cx) + std::fabs(cy));
        double ranges[256][2];
        Arcs arcs{cx, cy, R, w, h, arcSlack, 256.0, ranges, 0, 256};
        for (int part = 0; part < 8; part++)
            arcs.collect(twoPi * part / 8, twoPi * (part + 1) / 8, 0);
        double angle = 0;
        for (int i = 0; i < arcs.count; i++) {
            skipTo(angle, step, ranges[i][0]);
            const double end = std::fmin(ranges[i][1], twoPi);
            for (; angle < end; angle += step) sample(angle);
        }
    });
}

} // namespace pixel
} // namespace kuv
