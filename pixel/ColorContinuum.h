// A colour ramp: 256 colours in equal steps from color2 (entry 0) towards color1 (entry 255
// nearly reaches it), precomputed in the pixel format of one surface.
#pragma once

#include "../platform/support/Export.h"
#include "../platform/support/SupportDefs.h"
#include "Rgba.h"

namespace kuv {
namespace pixel {

class PixelContext;

class KUV_EXPORT ColorContinuum {
public:
    rgba color1;      // first end colour, in the surface's pixel byte order
    rgba color2;      // second end colour (entry 0), same byte order
    uint32* values32; // 256 four-byte pixel values; owned
    uint16* values16; // 256 16-bit values, filled for 2-byte surfaces; owned
    uint8* indices8;  // 256 palette indices, filled for 1-byte surfaces; owned

    // Without build the ramp has no tables until init() is called; without a surface it stays
    // empty (no tables) as well.
    ColorContinuum(const PixelContext* surface, const rgba& color1, const rgba& color2, bool build);
    ~ColorContinuum();

    ColorContinuum(const ColorContinuum&) = delete;
    ColorContinuum& operator=(const ColorContinuum&) = delete;

    // (Re)builds the ramp for surface between the two colours, given in logical channel order;
    // returns at once when the ramp already holds exactly these colours, and leaves the ramp as
    // it is when surface is null.
    void init(const PixelContext* surface, const rgba& color1, const rgba& color2);
};

} // namespace pixel
} // namespace kuv
