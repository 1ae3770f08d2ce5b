// Colours, colour spaces, integer clipping rectangles and the system palette.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"

// Four bytes: red, green, blue, alpha (255 is opaque).
struct rgb_color {
    // The channels.
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;

    // All four channels equal, or not.
    bool operator==(const rgb_color& c) const {
        return red == c.red && green == c.green && blue == c.blue && alpha == c.alpha;
    }
    bool operator!=(const rgb_color& c) const { return !(*this == c); }
};

// Integer rectangle, inclusive on all four sides when used for clipping.
struct clipping_rect {
    // The edges.
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

// Pixel formats. The low byte tells the pixel size (see bytes_per_pixel()).
enum color_space {
    B_NO_COLOR_SPACE = 0x0000,
    B_GRAY1 = 0x0001,
    B_GRAY8 = 0x0002,
    B_RGB24 = 0x0003,
    B_CMAP8 = 0x0004,
    B_RGB16 = 0x0005,
    B_RGB32 = 0x0008,
    B_RGB15 = 0x0010,
    B_RGBA15 = 0x2010,
    B_RGBA32 = 0x2008,
};

// Bytes of one pixel of a colour space, 0 for spaces without whole-byte pixels or unknown ones.
KUV_EXPORT int32 bytes_per_pixel(color_space space);

// The system palette: 256 colours, and for each 15-bit colour (5 bits each of red, green and
// blue, red highest) the nearest palette index.
struct color_map {
    // Which map this is (0 for the system palette); its colours; for each index the index nearest
    // its inverse colour; for each 15-bit colour the nearest index.
    int32 id;
    rgb_color color_list[256];
    uint8 inversion_map[256];
    uint8 index_map[32768];
};

// The fixed system palette: a 6 x 6 x 6 colour cube (index 36 r + 6 g + b, levels 0, 51, ... 255)
// followed by 40 greys between black and white. Never null.
KUV_EXPORT const color_map* system_colors();
