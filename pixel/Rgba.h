// The library's colour value: four bytes red, green, blue, alpha, laid out as rgb_color.
#pragma once

#include "../platform/interface/GraphicsDefs.h"

namespace kuv {
namespace pixel {

struct rgba {
    // The channels, in this order in memory.
    unsigned char red;
    unsigned char green;
    unsigned char blue;
    unsigned char alpha;

    // The same four channels as a platform colour, and back.
    static rgba from(const rgb_color& c) { return rgba{c.red, c.green, c.blue, c.alpha}; }
    rgb_color toRgbColor() const { return rgb_color{red, green, blue, alpha}; }
    // Red and blue exchanged: the memory order of 32-bit bitmaps and back.
    rgba swappedRB() const { return rgba{blue, green, red, alpha}; }

    // All four channels equal, or not.
    bool operator==(const rgba& c) const {
        return red == c.red && green == c.green && blue == c.blue && alpha == c.alpha;
    }
    bool operator!=(const rgba& c) const { return !(*this == c); }
};

static_assert(sizeof(rgba) == 4 && sizeof(rgb_color) == 4, "colours are four bytes");

} // namespace pixel
} // namespace kuv
