// Single-pixel shading and fading, and run fills along a row.
#include <cstdio>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

using detail::withPixelFormat;

// The single-pixel operations decide the format on each call (they are one pixel each); the
// drawing loops decide it once, through the same traits. A null pointer is no pixel.

void PixelContext::ShadePixel(void* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr) return;
    const ColorContinuum& ramp = *color_continuum;
    withPixelFormat(*this, [&](auto px) {
        // Shading without the ramp's table writes nothing rather than reading through null.
        if (px.rampTable(ramp) != nullptr) px.shade(static_cast<uint8*>(p), ramp, level);
    });
}

void PixelContext::ShadePixel8(unsigned char* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr || color_continuum->indices8 == nullptr) return;
    detail::Pixel8{*this}.shade(p, *color_continuum, level);
}

void PixelContext::ShadePixel16(unsigned short* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr || color_continuum->values16 == nullptr) return;
    detail::Pixel16{*this}.shade(reinterpret_cast<uint8*>(p), *color_continuum, level);
}

void PixelContext::ShadePixel32(rgba* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr || color_continuum->values32 == nullptr) return;
    detail::Pixel32{*this}.shade(reinterpret_cast<uint8*>(p), *color_continuum, level);
}

void PixelContext::FadePixel(void* p, unsigned char amount) const {
    if (p == nullptr) return;
    withPixelFormat(*this, [&](auto px) { px.fade(static_cast<uint8*>(p), amount); });
}

// Fading an 8-bit pixel needs the palette entry of its index; without one nothing changes.
void PixelContext::FadePixel8(unsigned char* p, unsigned char amount) const {
    if (p != nullptr) detail::Pixel8{*this}.fade(p, amount);
}

// The sized forms serve the memory's own layout where it has one.
void PixelContext::FadePixel16(unsigned short* p, unsigned char amount) const {
    if (p == nullptr) return;
    if (pixel_layout.own && pixel_size == 2)
        detail::Pixel16Layout{*this}.fade(reinterpret_cast<uint8*>(p), amount);
    else
        detail::Pixel16{*this}.fade(reinterpret_cast<uint8*>(p), amount);
}

void PixelContext::FadePixel32(rgba* p, unsigned char amount) const {
    if (p == nullptr) return;
    if (pixel_layout.own && pixel_size == 4)
        detail::Pixel32Layout{*this}.fade(reinterpret_cast<uint8*>(p), amount);
    else
        detail::Pixel32{*this}.fade(reinterpret_cast<uint8*>(p), amount);
}

void PixelContext::SetVLine(const void* p, int len) const {
    if (len < 0 || len > pixel_w) {
        kuv::detail::Print("SetVLine(): len too long or < 0: %i\n", len);
        return;
    }
    if (p == nullptr) return;
    detail::fillRun(static_cast<uint8*>(const_cast<void*>(p)), len, detail::foregroundRun(*this));
}

void PixelContext::ResetVLine(const void* p, int len) const {
    if (len < 0 || len > pixel_w || p == nullptr) return;
    detail::fillRun(static_cast<uint8*>(const_cast<void*>(p)), len, detail::backgroundRun(*this));
}

} // namespace pixel
} // namespace kuv
