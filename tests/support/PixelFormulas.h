// The library's pixel formulas written out independently, for computing expected pixels.
#pragma once

#include <cstdint>
#include <cstring>

#include "pixel/Rgba.h"

namespace kuvtest {

using kuv::pixel::rgba;

// Entry `level` of a ramp from c2 (entry 0) towards c1, opaque.
inline rgba rampEntry(rgba c1, rgba c2, int level) {
    const double t = level / 256.0;
    auto ch = [&](uint8_t a, uint8_t b) { return static_cast<uint8_t>(t * a + (1 - t) * b); };
    return rgba{ch(c1.red, c2.red), ch(c1.green, c2.green), ch(c1.blue, c2.blue), 255};
}

inline uint32_t pack(rgba c) {
    uint32_t v;
    std::memcpy(&v, &c, 4);
    return v;
}

inline rgba unpack(uint32_t v) {
    rgba c;
    std::memcpy(&c, &v, 4);
    return c;
}

inline uint16_t encode16(rgba c) {
    return static_cast<uint16_t>((c.red >> 3) << 11 | (c.green >> 3) << 6 | (c.blue >> 3));
}

inline rgba decode16(uint16_t v) {
    return rgba{uint8_t((v >> 11) << 3), uint8_t(((v >> 5) & 0x3f) << 2), uint8_t((v & 0x1f) << 3),
                255};
}

// One channel faded towards f by a/256 (the weights add up to 255).
inline uint8_t fadeByte(uint8_t b, uint8_t f, int a) {
    return uint8_t((b * (255 - a) + f * a) >> 8);
}

} // namespace kuvtest
