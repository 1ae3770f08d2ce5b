/*
 * Gives the byte size of pixels and builds the system palette on first request. The colours are
 * laid down first, because both lookup tables are then filled by searching them for the nearest
 * match. Later callers share the one finished map.
 */
#include "platform/interface/GraphicsDefs.h"

#include <cstdlib>

int32 bytes_per_pixel(color_space space) {
    switch (space) {
    case B_RGB32:
    case B_RGBA32:
        return 4;
    case B_RGB24:
        return 3;
    case B_RGB16:
    case B_RGB15:
    case B_RGBA15:
        return 2;
    case B_CMAP8:
    case B_GRAY8:
        return 1;
    default:
        return 0;
    }
}

namespace {

uint8 nearest(const rgb_color* list, int r, int g, int b) {
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        int dr = list[i].red - r, dg = list[i].green - g, db = list[i].blue - b;
        int d = dr * dr + dg * dg + db * db;
        // Strictly less, so of equally near colours the lowest index wins.
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return static_cast<uint8>(best);
}

color_map makeSystemColors() {
    color_map map{};
    map.id = 0;
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                map.color_list[i++] = rgb_color{uint8(r * 51), uint8(g * 51), uint8(b * 51), 255};
    // Greys fill the gaps between the cube's own grey levels.
    for (int k = 1; i < 256; ++k) {
        // k runs from 1 to 40, and the 20 rounds to nearest: the greys go from 275 / 41 = 6 to
        // 10220 / 41 = 249, so none repeats the cube's black or white.
        uint8 v = static_cast<uint8>((k * 255 + 20) / 41);
        map.color_list[i++] = rgb_color{v, v, v, 255};
    }
    for (int c = 0; c < 256; ++c) {
        const rgb_color& e = map.color_list[c];
        map.inversion_map[c] = nearest(map.color_list, 255 - e.red, 255 - e.green, 255 - e.blue);
    }
    for (int v = 0; v < 32768; ++v) {
        int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Copying the top bits into the low ones stretches five bits to the full range: 31 gives
        // 248 | 7 = 255, where the shift alone would stop at 248.
        map.index_map[v] =
            nearest(map.color_list, (r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
    }
    return map;
}

} // namespace

const color_map* system_colors() {
    static const color_map map = makeSystemColors();
    return &map;
}
