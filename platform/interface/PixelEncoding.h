// The encodings of 2-byte pixels, shared by the screen and every client that draws into its
// memory: one definition, so that what one side writes the other reads back alike.
#pragma once

#include "GraphicsDefs.h"

// B_RGB16 and B_RGB15 memory: five bits per channel, red at bit 11, green at bit 6, blue at
// bit 0; bit 5 stays clear.
inline uint16 encode_rgb16(uint8 red, uint8 green, uint8 blue) {
    return static_cast<uint16>((red >> 3) << 11 | (green >> 3) << 6 | (blue >> 3));
}

// Reads six bits of green (the clear bit 5 is its lowest); alpha is opaque.
inline rgb_color decode_rgb16(uint16 v) {
    return rgb_color{static_cast<uint8>((v >> 11) << 3), static_cast<uint8>(((v >> 5) & 0x3f) << 2),
                     static_cast<uint8>((v & 0x1f) << 3), 255};
}

// A 15-bit colour: five bits each of red (highest), green and blue; the index of the system
// palette's colour map (color_map::index_map).
inline uint16 encode_rgb15(uint8 red, uint8 green, uint8 blue) {
    return static_cast<uint16>((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
}

// A 15-bit value back to a colour: each channel's five bits shifted up, alpha 255.
inline rgb_color decode_rgb15(uint16 v) {
    return rgb_color{static_cast<uint8>(((v >> 10) & 0x1f) << 3),
                     static_cast<uint8>(((v >> 5) & 0x1f) << 3),
                     static_cast<uint8>((v & 0x1f) << 3), 255};
}
