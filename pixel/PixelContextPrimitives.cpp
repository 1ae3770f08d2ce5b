// Single-pixel shading and fading, and run fills along a row.
#include <cstdio>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

using detail::formatOf;
using detail::withPixelFormat;

// The single-pixel operations decide the format on each call from the description as it
// stands (they are one pixel each and do not validate); the drawing loops use the format their
// validation decided, through the same traits. A null pointer is no pixel.

void PixelContext::ShadePixel(void* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr) return;
    const ColorContinuum& ramp = *color_continuum;
    withPixelFormat(formatOf(*this), *this, [&](auto px) {
        // Shading without the ramp's table writes nothing rather than reading through null.
        const auto* table = px.rampTable(ramp);
        if (table != nullptr) px.store(static_cast<uint8*>(p), table[level]);
    });
}

void PixelContext::ShadePixel8(unsigned char* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr || color_continuum->indices8 == nullptr) return;
    detail::Pixel8::store(p, color_continuum->indices8[level]);
}

void PixelContext::ShadePixel16(unsigned short* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr || color_continuum->values16 == nullptr) return;
    detail::Pixel16::store(reinterpret_cast<uint8*>(p), color_continuum->values16[level]);
}

void PixelContext::ShadePixel32(rgba* p, unsigned char level) const {
    if (p == nullptr || color_continuum == nullptr || color_continuum->values32 == nullptr) return;
    detail::Pixel32::store(reinterpret_cast<uint8*>(p), color_continuum->values32[level]);
}

namespace {

template <class Px> inline void fadeAt(const Px& px, void* at, unsigned amount) {
    uint8* p = static_cast<uint8*>(at);
    px.store(p, px.fade(px.load(p), amount));
}

} // namespace

void PixelContext::FadePixel(void* p, unsigned char amount) const {
    if (p == nullptr) return;
    withPixelFormat(formatOf(*this), *this, [&](auto px) { fadeAt(px, p, amount); });
}

// Fading an 8-bit pixel needs the palette entry of its index; without one nothing changes.
void PixelContext::FadePixel8(unsigned char* p, unsigned char amount) const {
    if (p != nullptr) fadeAt(detail::Pixel8{*this}, p, amount);
}

// The sized forms serve the memory's own layout where it has one.
void PixelContext::FadePixel16(unsigned short* p, unsigned char amount) const {
    if (p != nullptr) detail::withSizedFormat<2>(*this, [&](auto px) { fadeAt(px, p, amount); });
}

void PixelContext::FadePixel32(rgba* p, unsigned char amount) const {
    if (p != nullptr) detail::withSizedFormat<4>(*this, [&](auto px) { fadeAt(px, p, amount); });
}

void PixelContext::SetVLine(const void* p, int len) const {
    if (len < 0 || len > pixel_w) {
        kuv::detail::Print("SetVLine(): len too long or < 0: %i\n", len);
        return;
    }
    if (p == nullptr) return;
    detail::fillRun(static_cast<uint8*>(const_cast<void*>(p)), len,
                    detail::colourRun(formatOf(*this), *this, detail::foregroundForms(*this),
                                      detail::RunKind::line));
}

void PixelContext::ResetVLine(const void* p, int len) const {
    if (len < 0 || len > pixel_w || p == nullptr) return;
    detail::fillRun(static_cast<uint8*>(const_cast<void*>(p)), len,
                    detail::colourRun(formatOf(*this), *this, detail::backgroundForms(*this),
                                      detail::RunKind::line));
}

} // namespace pixel
} // namespace kuv
