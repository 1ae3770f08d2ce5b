// The colours of Phong shading: a base, a shadow and a highlight colour with two ramps.
#pragma once

#include "../platform/support/Export.h"
#include "Rgba.h"

namespace kuv {
namespace pixel {

class ColorContinuum;
class PixelContext;

class KUV_EXPORT PhongColorSetup {
public:
    ColorContinuum* shadow;      // owned: entry 0 is color, entry 255 nearly shadow_color
    ColorContinuum* highlight;   // owned: entry 0 is highlight_color, entry 255 nearly color
    rgba color;                  // base colour, logical channel order
    rgba shadow_color;           // colour of the unlit side
    rgba highlight_color;        // colour of the highlight
    const PixelContext* context; // the surface the ramps were built for; not owned

    // Builds both ramps for surface (shadow first, then highlight); without a surface both
    // ramps are empty and the Phong operations draw nothing with this setup.
    PhongColorSetup(const PixelContext* surface, rgba color, rgba shadow_color,
                    rgba highlight_color);
    ~PhongColorSetup();

    PhongColorSetup(const PhongColorSetup&) = delete;
    PhongColorSetup& operator=(const PhongColorSetup&) = delete;
};

} // namespace pixel
} // namespace kuv
