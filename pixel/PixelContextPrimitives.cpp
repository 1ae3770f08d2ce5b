// Single-pixel shading and fading, and run fills along a row.
#include <cstdio>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

using detail::load;
using detail::store;

void PixelContext::ShadePixel(void* p, unsigned char level) const {
    switch (pixel_size) {
    case 1:
        ShadePixel8(static_cast<unsigned char*>(p), level);
        break;
    case 2:
        ShadePixel16(static_cast<unsigned short*>(p), level);
        break;
    case 4:
        ShadePixel32(static_cast<rgba*>(p), level);
        break;
    default:
        break;
    }
}

// Shading without a ramp writes nothing rather than reading through a null table.
void PixelContext::ShadePixel8(unsigned char* p, unsigned char level) const {
    if (color_continuum == nullptr || color_continuum->indices8 == nullptr) return;
    *p = color_continuum->indices8[level];
}

void PixelContext::ShadePixel16(unsigned short* p, unsigned char level) const {
    if (color_continuum == nullptr || color_continuum->values16 == nullptr) return;
    store<uint16>(p, color_continuum->values16[level]);
}

void PixelContext::ShadePixel32(rgba* p, unsigned char level) const {
    if (color_continuum == nullptr || color_continuum->values32 == nullptr) return;
    store<uint32>(p, color_continuum->values32[level]);
}

void PixelContext::FadePixel(void* p, unsigned char amount) const {
    switch (pixel_size) {
    case 1:
        FadePixel8(static_cast<unsigned char*>(p), amount);
        break;
    case 2:
        FadePixel16(static_cast<unsigned short*>(p), amount);
        break;
    case 4:
        FadePixel32(static_cast<rgba*>(p), amount);
        break;
    default:
        break;
    }
}

namespace {

inline uint8 blend(uint8 b, uint8 f, unsigned a) {
    return static_cast<uint8>((b * (255 - a) + f * a) >> 8);
}

} // namespace

// Fading an 8-bit pixel needs the palette entry of its index; without one nothing changes.
void PixelContext::FadePixel8(unsigned char* p, unsigned char amount) const {
    if (palette == nullptr || *p >= palette_count) return;
    const rgba& c = palette[*p];
    rgba out = c;
    out.red = blend(c.red, fg_color.red, amount);
    out.green = blend(c.green, fg_color.green, amount);
    out.blue = blend(c.blue, fg_color.blue, amount);
    *p = ReversePaletteLookup(out);
}

void PixelContext::FadePixel16(unsigned short* p, unsigned char amount) const {
    const unsigned v = load<uint16>(p);
    const unsigned a = amount;
    const unsigned r = (((v >> 11) & 0x1f) << 3) * (255 - a) + fg_color.red * a;
    const unsigned g = (((v >> 6) & 0x1f) << 3) * (255 - a) + fg_color.green * a;
    const unsigned b = ((v & 0x1f) << 3) * (255 - a) + fg_color.blue * a;
    store<uint16>(p, static_cast<uint16>((r >> 11) << 11 | (g >> 11) << 6 | (b >> 11)));
}

void PixelContext::FadePixel32(rgba* p, unsigned char amount) const {
    uint8 bytes[4];
    std::memcpy(bytes, p, 4);
    bytes[0] = blend(bytes[0], fg_color.red, amount);
    bytes[1] = blend(bytes[1], fg_color.green, amount);
    bytes[2] = blend(bytes[2], fg_color.blue, amount);
    std::memcpy(p, bytes, 4);
}

void PixelContext::SetVLine(const void* p, int len) const {
    if (len < 0 || len > pixel_w) {
        kuv::detail::Print("SetVLine(): len too long or < 0: %i\n", len);
        return;
    }
    detail::fillRun(static_cast<uint8*>(const_cast<void*>(p)), len, pixel_size,
                    pixel_size == 4 ? detail::packRgba(fg_color) : fg_color16x2, fg_color16,
                    fg_index);
}

void PixelContext::ResetVLine(const void* p, int len) const {
    if (len < 0 || len > pixel_w) return;
    detail::fillRun(static_cast<uint8*>(const_cast<void*>(p)), len, pixel_size,
                    pixel_size == 4 ? detail::packRgba(bg_color) : bg_color16x2, bg_color16,
                    bg_index);
}

} // namespace pixel
} // namespace kuv
