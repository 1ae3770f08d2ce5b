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
        for (int32 x = xa; x <= xb; ++x) {
            const float nx = static_cast<float>((cx - x) / rd);
            const float rho = static_cast<float>(std::sqrt(double(nx) * nx + double(ny) * ny));
            if (!(rho < 1)) continue;
            double qx, qy;
            normal(nx, ny, rho, qx, qy);
            const double ex = qx - light.x, ey2 = qy - light.y;
            const float D = static_cast<float>(std::sqrt(ex * ex + ey2 * ey2));
            uint32 colour;
            if (!lookup(D, colour)) continue;
            uint8* p = row + intptr_t(x) * Px::kSize;
            if (rho > rim)
                write.blend(p, colour, static_cast<float>((rho - 1 + u) / u));
            else
                write.set(p, colour);
        }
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
