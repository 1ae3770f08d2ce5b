#include "pixel/ColorContinuum.h"

#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"

namespace kuv {
namespace pixel {

ColorContinuum::ColorContinuum(const PixelContext* surface, const rgba& c1, const rgba& c2,
                               bool build)
    : color1{}, color2{}, values32(nullptr), values16(nullptr), indices8(nullptr) {
    if (build) init(surface, c1, c2);
}

ColorContinuum::~ColorContinuum() {
    delete[] indices8;
    delete[] values16;
    delete[] values32;
}

// Without a surface there is no format to build for: the ramp stays as it is (a new one empty).
void ColorContinuum::init(const PixelContext* surface, const rgba& c1, const rgba& c2) {
    if (surface == nullptr) return;
    const rgba l1 = c1, l2 = c2; // the arguments may be this ramp's own fields
    const rgba a = detail::toPixelOrder(*surface, l1);
    const rgba b = detail::toPixelOrder(*surface, l2);
    if (values32 != nullptr && a == color1 && b == color2) return;
    color1 = a;
    color2 = b;
    if (values32 == nullptr) values32 = new uint32[256]();
    if (values16 == nullptr) values16 = new uint16[256]();
    if (indices8 == nullptr) indices8 = new uint8[256]();

    // Interpolated per channel, so the stored byte order plays no part in the values. Every
    // ramp holds the 4-byte entries; the surface's format fills the table of its own size.
    const uint8* ca = &l1.red;
    const uint8* cb = &l2.red;
    rgba logical[256];
    for (int i = 0; i < 256; ++i) {
        const double t = i * 0.00390625;
        // Alpha of every entry is opaque: the end colours' alphas play no part in the blend.
        uint8 e[4] = {0, 0, 0, 255};
        for (int k = 0; k < 3; ++k) e[k] = static_cast<uint8>(t * ca[k] + (1 - t) * cb[k]);
        logical[i] = rgba{e[0], e[1], e[2], e[3]};
        values32[i] = detail::packRgba(detail::toPixelOrder(*surface, logical[i]));
    }
    detail::withPixelFormat(detail::formatOf(*surface), *surface,
                            [&](auto px) { px.fillRamp(*this, logical); });
}

} // namespace pixel
} // namespace kuv
