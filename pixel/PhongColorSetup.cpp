/*
 * Builds two heap-allocated colour ramps that meet at the base colour, and frees both on
 * destruction.
 */
#include "pixel/PhongColorSetup.h"

#include "pixel/ColorContinuum.h"

namespace kuv {
namespace pixel {

PhongColorSetup::PhongColorSetup(const PixelContext* surface, rgba c, rgba shadowColor,
                                 rgba highlightColor)
    : shadow(nullptr), highlight(nullptr), color(c), shadow_color(shadowColor),
      highlight_color(highlightColor), context(surface) {
    // Entry 0 takes the second colour passed, so rising entries run from base to shadow here and
    // from highlight to base below.
    shadow = new ColorContinuum(surface, shadow_color, color, true);
    highlight = new ColorContinuum(surface, color, highlight_color, true);
}

PhongColorSetup::~PhongColorSetup() {
    delete shadow;
    delete highlight;
}

} // namespace pixel
} // namespace kuv
