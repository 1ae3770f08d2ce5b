// Phong shading reduced to a lookup: a surface normal per pixel, its distance from a light in
// the normalised plane, and that distance as an index into a highlight or a shadow ramp.
//
// Arithmetic: expressions are evaluated in double and rounded to float where the value is kept
// as a float (nx, ny, rho, h, s, the profile form's q, a, D); indices are truncated toward zero
// and wrap modulo 256. A distance that is NaN or infinite leaves its pixel untouched.
#include <cmath>

#include "pixel/ColorContinuum.h"
#include "pixel/PhongColorSetup.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PhongMath.h"
#include "pixel/detail/PixelAccess.h"

namespace kuv {
namespace pixel {

namespace {

using detail::finite;
using detail::lowByte;

// The colour for a distance D: highlight ramp up to P, shadow ramp beyond.
struct Lookup {
    const uint32* shadow;
    const uint32* highlight;

    bool operator()(float D, uint32& colour) const {
        constexpr float P = 0.3f;
        uint8 index;
        if (D > P) {
            const float t = static_cast<float>((double(D) - P) / (1.25 - double(P)));
            if (!lowByte(255.0 * t, index)) return false;
            colour = shadow[index];
            return true;
        }
        if (!lowByte(255.0 * D / P, index)) return false; // D is NaN, or in [0, P]
        colour = highlight[index];
        return true;
    }
};

inline uint8 mix(double a, uint8 old, uint8 colour) {
    const int32 v = static_cast<int32>(a * old + (1 - a) * colour); // in (-1, 256)
    return static_cast<uint8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Writes a ramp entry (a 32-bit pixel value) in the surface's own format, replacing the pixel
// or blended over it with weight a for the old pixel, byte by byte of the colour as the format
// reads and takes it. On 4-byte pixels that is the entry itself; on 1- and 2-byte surfaces the
// entry goes through the format's encoder, which gives exactly the ramp's indices8 and values16
// entries.
template <class Px> struct PhongWriter {
    Px px;

    void set(uint8* p, uint32 colour) const { px.store(p, px.encode(detail::load<rgba>(&colour))); }
    void blend(uint8* p, uint32 colour, float a) const {
        uint8 e[4];
        std::memcpy(e, &colour, 4);
        const rgba old = px.decode(p);
        const rgba out{mix(a, old.red, e[0]), mix(a, old.green, e[1]), mix(a, old.blue, e[2]),
                       mix(a, old.alpha, e[3])};
        px.store(p, px.encode(out));
    }
};

// q of the dome form: the normal tilted by the slope of a dome of height depth.
struct Dome {
    float depth;

    bool lanes() const { return true; }
    void operator()(float nx, float ny, float rho, double& qx, double& qy) const {
        const float h = static_cast<float>(std::sqrt((1 - double(rho) * rho) * depth));
        float s = 0;
        if (rho != 0) s = static_cast<float>(1 - std::atan(double(h) / rho) / 1.5707963267948966);
        qx = double(s) * nx;
        qy = double(s) * ny;
    }
};

// q of the profile form: the drop of the radial profile over one pixel outwards.
struct Profile {
    const float* profile;
    unsigned long count;
    float radius;

    // The lanes take sample indices as int32 values.
    bool lanes() const { return count <= (1ul << 30); }
    unsigned long index(double v) const {
        // rho < 1 keeps v below count; the clamp only guards the last rounding.
        return v < double(count) ? static_cast<unsigned long>(v) : count - 1;
    }
    void operator()(float nx, float ny, float rho, double& qx, double& qy) const {
        const double n = double(count), r = radius;
        const unsigned long i1 = index(n * r * rho / (r + 1));
        const unsigned long i2 = index(n * (r * rho + 1) / (r + 1));
        const float s = static_cast<float>(std::atan(double(profile[i1]) - profile[i2]));
        if (rho == 0) {
            qx = qy = 0;
            return;
        }
        qx = static_cast<float>(r * (double(s) * nx / rho) / 25);
        qy = static_cast<float>(r * (double(s) * ny / rho) / 25);
    }
};

#if KUV_HAVE_AVX2_PATHS
// The pixels of a stretch of one row in lanes, as far as the scalar loop takes each before it
// writes: rho and the colour, or what to do instead.
struct Lanes {
    static constexpr int kCount = 64;
    enum State : uint8 { kSkip, kReady, kScalar };
    float rho[kCount];
    uint32 colour[kCount];
    uint8 state[kCount];
};

// What a row's lanes share.
struct LaneRow {
    double cx, rd, ny, ny2; // ny as the float it is, and its square
    double lx, ly;          // the light
    const Lookup* lookup;
};

// The four lanes' normal projections in the dome form, rho < 1 or not.
__attribute__((target("avx2"))) inline void wideNormal(const Dome& dome, const LaneRow& row,
                                                       __m256d nx, __m256d rho, __m256d& qx,
                                                       __m256d& qy, __m128& sure) {
    const __m256d one = _mm256_set1_pd(1);
    const __m256d h = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_mul_pd(
        _mm256_sub_pd(one, _mm256_mul_pd(rho, rho)), _mm256_set1_pd(double(dome.depth))))));
    const __m256d centre = _mm256_cmp_pd(rho, _mm256_setzero_pd(), _CMP_EQ_OQ);
    // At rho 0 the slope is 0 and sure, whatever the quotient gives.
    __m256d s = _mm256_cvtps_pd(detail::domeSlope4(h, rho, sure));
    s = _mm256_andnot_pd(centre, s);
    sure = _mm_or_ps(sure, _mm256_cvtpd_ps(centre)); // a NaN bit pattern: all ones
    qx = _mm256_mul_pd(s, nx);
    qy = _mm256_mul_pd(s, _mm256_set1_pd(row.ny));
}

// radius (s m / rho) / 25 rounded to float, 0 at the centre.
__attribute__((target("avx2"))) inline __m256d profileQ(__m256d r, __m256d s, __m256d m,
                                                        __m256d rho, __m256d centre) {
    const __m256d v = _mm256_div_pd(_mm256_mul_pd(r, _mm256_div_pd(_mm256_mul_pd(s, m), rho)),
                                    _mm256_set1_pd(25));
    return _mm256_andnot_pd(centre, _mm256_cvtps_pd(_mm256_cvtpd_ps(v)));
}

// The same in the profile form: two samples per lane, read one by one.
__attribute__((target("avx2"))) inline void wideNormal(const Profile& pr, const LaneRow& row,
                                                       __m256d nx, __m256d rho, __m256d& qx,
                                                       __m256d& qy, __m128& sure) {
    const double n = double(pr.count), r = pr.radius;
    const __m256d vn = _mm256_set1_pd(n), vr = _mm256_set1_pd(r), one = _mm256_set1_pd(1);
    const __m256d r1 = _mm256_set1_pd(r + 1), last = _mm256_set1_pd(n - 1);
    const __m256d v1 = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(vn, vr), rho), r1);
    const __m256d v2 =
        _mm256_div_pd(_mm256_mul_pd(vn, _mm256_add_pd(_mm256_mul_pd(vr, rho), one)), r1);
    // Profile::index: the whole part below count, else the last sample (NaN too).
    const __m256d w1 =
        _mm256_blendv_pd(last, _mm256_round_pd(v1, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                         _mm256_cmp_pd(v1, vn, _CMP_LT_OQ));
    const __m256d w2 =
        _mm256_blendv_pd(last, _mm256_round_pd(v2, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                         _mm256_cmp_pd(v2, vn, _CMP_LT_OQ));
    alignas(16) int32 i1[4], i2[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i1), _mm256_cvttpd_epi32(w1));
    _mm_store_si128(reinterpret_cast<__m128i*>(i2), _mm256_cvttpd_epi32(w2));
    const float* p = pr.profile;
    const __m256d p1 = _mm256_set_pd(p[i1[3]], p[i1[2]], p[i1[1]], p[i1[0]]);
    const __m256d p2 = _mm256_set_pd(p[i2[3]], p[i2[2]], p[i2[1]], p[i2[0]]);
    const __m256d s = _mm256_cvtps_pd(detail::profileSlope4(_mm256_sub_pd(p1, p2), sure));
    const __m256d centre = _mm256_cmp_pd(rho, _mm256_setzero_pd(), _CMP_EQ_OQ);
    qx = profileQ(vr, s, nx, rho, centre);
    qy = profileQ(vr, s, _mm256_set1_pd(row.ny), rho, centre);
}

// Lanes from column x on: nx and rho.
__attribute__((target("avx2"), always_inline)) inline void laneRho(const LaneRow& row, double x,
                                                                   __m256d& nx, __m256d& rho) {
    const __m256d xs = _mm256_add_pd(_mm256_set1_pd(x), _mm256_set_pd(3, 2, 1, 0));
    nx = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_div_pd(_mm256_sub_pd(_mm256_set1_pd(row.cx), xs), _mm256_set1_pd(row.rd))));
    rho = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(nx, nx), _mm256_set1_pd(row.ny2)))));
}

// D from the normal's projection, the lookup's level and table, and the lanes' states; stores
// the first m lanes at lane j of out.
__attribute__((target("avx2"), always_inline)) inline void laneColour(const LaneRow& row,
                                                                      __m256d rho, __m256d qx,
                                                                      __m256d qy, __m128 sure,
                                                                      int j, int m, Lanes& out) {
    const __m256d P = _mm256_set1_pd(double(0.3f)), span = _mm256_set1_pd(1.25 - double(0.3f));
    const __m256d full = _mm256_set1_pd(255.0), limit = _mm256_set1_pd(2147483648.0);
    const __m256d ex = _mm256_sub_pd(qx, _mm256_set1_pd(row.lx));
    const __m256d ey = _mm256_sub_pd(qy, _mm256_set1_pd(row.ly));
    const __m256d D = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey)))));
    // One quotient per lane: (D - P) / (1.25 - P) past P, 255 D / P up to it. Levels outside
    // the int32 range (and NaN) go the scalar way, which wraps or refuses them.
    const __m256d shadow = _mm256_cmp_pd(D, P, _CMP_GT_OQ);
    const __m256d q =
        _mm256_div_pd(_mm256_blendv_pd(_mm256_mul_pd(full, D), _mm256_sub_pd(D, P), shadow),
                      _mm256_blendv_pd(P, span, shadow));
    const __m256d level =
        _mm256_blendv_pd(q, _mm256_mul_pd(full, _mm256_cvtps_pd(_mm256_cvtpd_ps(q))), shadow);
    const __m256d inRange =
        _mm256_and_pd(_mm256_cmp_pd(level, _mm256_sub_pd(_mm256_setzero_pd(), limit), _CMP_GT_OQ),
                      _mm256_cmp_pd(level, limit, _CMP_LT_OQ));
    alignas(16) int32 index[4];
    alignas(16) float rhos[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm256_cvttpd_epi32(_mm256_and_pd(level, inRange)));
    _mm_store_ps(rhos, _mm256_cvtpd_ps(rho));
    const int shadowBits = _mm256_movemask_pd(shadow);
    const int insideBits = _mm256_movemask_pd(_mm256_cmp_pd(rho, _mm256_set1_pd(1), _CMP_LT_OQ));
    const int goodBits = _mm256_movemask_pd(inRange) & _mm_movemask_ps(sure);
    for (int k = 0; k < m; ++k) {
        out.rho[j + k] = rhos[k];
        const uint32* table = shadowBits >> k & 1 ? row.lookup->shadow : row.lookup->highlight;
        out.colour[j + k] = table[index[k] & 0xff];
        out.state[j + k] = !(insideBits >> k & 1) ? Lanes::kSkip
                           : goodBits >> k & 1    ? Lanes::kReady
                                                  : Lanes::kScalar;
    }
}

// Lanes for the n pixels from column x of the row (n at most Lanes::kCount), in three passes
// over all of them (rho, the normal, the colour): each pixel is a long chain of dependent
// steps, and a pass's short loop lets the chains of many lanes overlap.
template <class Normal>
__attribute__((target("avx2"))) void computeLanes(const Normal& normal, const LaneRow& row, int32 x,
                                                  int n, Lanes& out) {
    constexpr int kGroups = Lanes::kCount / 4;
    __m256d nx[kGroups], rho[kGroups], qx[kGroups], qy[kGroups];
    __m128 sure[kGroups];
    const int groups = (n + 3) / 4;
    for (int g = 0; g < groups; ++g) laneRho(row, double(x + 4 * g), nx[g], rho[g]);
    for (int g = 0; g < groups; ++g) wideNormal(normal, row, nx[g], rho[g], qx[g], qy[g], sure[g]);
    for (int g = 0; g < groups; ++g)
        laneColour(row, rho[g], qx[g], qy[g], sure[g], 4 * g, n - 4 * g < 4 ? n - 4 * g : 4, out);
}
#endif

template <class Px, class Normal>
void phongCircle(const PixelContext& c, Point centre, float radius, double u, Point light,
                 const Lookup& lookup, const Normal& normal) {
    const BRect r = c.getRect(centre, radius, radius);
    if (!(r.left <= r.right && r.top <= r.bottom)) return;
    // Inside [0, pixel_w - 1] x [0, pixel_h - 1]; x <= right for whole x is x <= floor(right).
    const int32 x0 = static_cast<int32>(r.left), y0 = static_cast<int32>(r.top);
    const int32 x1 = static_cast<int32>(std::floor(r.right));
    const int32 y1 = static_cast<int32>(std::floor(r.bottom));
    const double cx = centre.x, cy = centre.y, rd = radius;
    // Pixels farther than this from the centre have rho > 1 whatever the rounding.
    const double reach = rd * (1 + 1e-5);
    const double rim = 1 - u;
    const PhongWriter<Px> write{Px{c}};
    const bool wide = detail::hasAvx2() && normal.lanes();
    const intptr_t pitch = c.bytesPerRow();
    uint8* row = detail::pixelAddress(c, 0, y0);
    for (int32 y = y0; y <= y1; ++y, row += pitch) {
        const double ey = cy - y;
        if (std::fabs(ey) >= reach) continue;
        const double half = std::sqrt(reach * reach - ey * ey);
        const double lo = std::floor(cx - half), hi = std::ceil(cx + half);
        const int32 xa = lo > x0 ? (lo > x1 ? x1 + 1 : int32(lo)) : x0;
        const int32 xb = hi < x1 ? (hi < x0 ? x0 - 1 : int32(hi)) : x1;
        const float ny = static_cast<float>(ey / rd);
        auto pixel = [&](int32 x, float rho, uint32 colour) {
            uint8* p = row + intptr_t(x) * Px::kSize;
            if (rho > rim)
                write.blend(p, colour, static_cast<float>((rho - 1 + u) / u));
            else
                write.set(p, colour);
        };
        auto scalar = [&](int32 x) {
            const float nx = static_cast<float>((cx - x) / rd);
            const float rho = static_cast<float>(std::sqrt(double(nx) * nx + double(ny) * ny));
            if (!(rho < 1)) return;
            double qx, qy;
            normal(nx, ny, rho, qx, qy);
            const double ex = qx - light.x, ey2 = qy - light.y;
            const float D = static_cast<float>(std::sqrt(ex * ex + ey2 * ey2));
            uint32 colour;
            if (lookup(D, colour)) pixel(x, rho, colour);
        };
#if KUV_HAVE_AVX2_PATHS
        if (wide) {
            const LaneRow lr{cx, rd, double(ny), double(ny) * ny, light.x, light.y, &lookup};
            Lanes lanes;
            for (int32 x = xa; x <= xb; x += Lanes::kCount) {
                const int n = xb - x + 1 < Lanes::kCount ? xb - x + 1 : Lanes::kCount;
                computeLanes(normal, lr, x, n, lanes);
                for (int k = 0; k < n; ++k) {
                    if (lanes.state[k] == Lanes::kReady)
                        pixel(x + k, lanes.rho[k], lanes.colour[k]);
                    else if (lanes.state[k] == Lanes::kScalar)
                        scalar(x + k);
                }
            }
            continue;
        }
#endif
        for (int32 x = xa; x <= xb; ++x) scalar(x);
    }
}

} // namespace

// The setup made here belongs to the surface, which deletes it.
static PhongColorSetup* ensureSetup(PixelContext& c, bool& owned) {
    if (c.phong_setup == nullptr) {
        const rgba fg = detail::toLogicalOrder(c, c.fg_color);
        c.phong_setup = new PhongColorSetup(&c, fg, PixelContext::black, PixelContext::white);
        owned = true;
    }
    return c.phong_setup;
}

namespace {

bool usableSetup(const PhongColorSetup* s) {
    return s != nullptr && s->shadow != nullptr && s->highlight != nullptr &&
           s->shadow->values32 != nullptr && s->highlight->values32 != nullptr;
}

// Positive finite radius, non-negative finite rim (and a finite rim fraction).
bool circleArguments(Point centre, float radius, double rim) {
    return finite(centre) && radius > 0 && std::isfinite(radius) && rim >= 0 &&
           std::isfinite(rim) && std::isfinite(rim / radius);
}

template <class Px, class Normal>
void drawPhong(const PixelContext& c, Point centre, float radius, double rim, Point light,
               const Normal& normal) {
    const Lookup lookup{c.phong_setup->shadow->values32, c.phong_setup->highlight->values32};
    phongCircle<Px>(c, centre, radius, rim / radius, light, lookup, normal);
}

} // namespace

// Surfaces of every format with an encoding get the colours in their own format (a setup is
// made only for them); 3-byte surfaces nothing.
void PixelContext::PhongCircle(Point centre, float radius, double rim, Point light, float depth) {
    if (!readyToDraw()) return;
    detail::withPixelFormat(*this, [&](auto px) {
        if (!usableSetup(ensureSetup(*this, owns_phong_setup))) return;
        if (!circleArguments(centre, radius, rim)) return;
        drawPhong<decltype(px)>(*this, centre, radius, rim, light, Dome{depth});
    });
}

// profile must hold count samples.
void PixelContext::PhongCircle(Point centre, float radius, double rim, Point light, float* profile,
                               unsigned long count) {
    if (!readyToDraw()) return;
    detail::withPixelFormat(*this, [&](auto px) {
        if (!usableSetup(ensureSetup(*this, owns_phong_setup))) return;
        if (profile == nullptr || count == 0 || !circleArguments(centre, radius, rim)) return;
        drawPhong<decltype(px)>(*this, centre, radius, rim, light, Profile{profile, count, radius});
    });
}

// Heights are the alpha bytes as they were before the call: the rows are lit from the bottom
// up, so the row above and the pixel before still hold their heights when they are read, and a
// second pass in memory order spreads the carried colour over the pixels of height 0. The
// ramp entries are opaque, so a lit pixel never reads as height 0 in that pass.
void PixelContext::PhongIt(Point light, float) {
    // Only 4-byte pixels carry an alpha byte to read heights from; a light that is not finite
    // gives no distance.
    if (!readyToDraw()) return;
    // The height is the alpha byte, wherever the memory's layout keeps it.
    const int h = detail::alphaByte(*this);
    if (h < 0) return;
    if (!usableSetup(ensureSetup(*this, owns_phong_setup)) || !finite(light)) return;
    const Lookup lookup{phong_setup->shadow->values32, phong_setup->highlight->values32};
    const intptr_t pitch = bytesPerRow();
    uint8* const base = static_cast<uint8*>(pixel_ptr);
    for (int32 y = pixel_h - 1; y >= 1; --y) {
        uint8* p = base + y * pitch;
        const uint8* up = p - pitch;
        int32 before = up[intptr_t(pixel_w - 1) * 4 + h]; // the last pixel of the row above
        for (int32 x = 0; x < pixel_w; ++x, p += 4, up += 4) {
            const int32 a = p[h];
            const int32 prev = before;
            before = a;
            if (a == 0) continue;
            const double gx = (prev - a) / 255.0, gy = (up[h] - a) / 255.0;
            const double ex = gx - light.x, ey = gy - light.y;
            uint32 colour;
            if (lookup(static_cast<float>(std::sqrt(ex * ex + ey * ey)), colour))
                detail::store<uint32>(p, colour);
        }
    }
    uint32 carried = detail::packRgba(fg_color);
    for (int32 y = 1; y < pixel_h; ++y) {
        uint8* p = base + y * pitch;
        for (int32 x = 0; x < pixel_w; ++x, p += 4) {
            if (p[h] == 0)
                detail::store<uint32>(p, carried);
            else
                carried = detail::load<uint32>(p);
        }
    }
}

} // namespace pixel
} // namespace kuv
