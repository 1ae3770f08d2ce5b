// How pixels described by channel masks (the surfaces of other frameworks) are drawn: in one of
// the library's own encodings, in a channel layout of their own, or not at all. Shared by the
// SDL surface contexts; not part of the public API.
#pragma once

#include "../PixelContext.h"

namespace kuv {
namespace pixel {
namespace detail {

// Lowest bit and width of a mask of contiguous bits; false for 0 or a mask with a gap.
inline bool maskBits(uint32 mask, uint8& shift, uint8& bits) {
    if (mask == 0) return false;
    int low = 0;
    while (!(mask >> low & 1)) ++low;
    const uint32 run = mask >> low;
    if ((run & (run + 1)) != 0) return false;
    int n = 0;
    while (n < 32 && (run >> n & 1)) ++n;
    shift = static_cast<uint8>(low);
    bits = static_cast<uint8>(n);
    return true;
}

enum class MaskedKind { Library, Layout, Refused };

// Decides for pixels of `bitsPerPixel` bits whose red, green, blue and alpha masks are
// masks[0..3] (alpha 0: none). 8-bit pixels are palette indices and 24-bit ones are copied
// only (both Library); 15/16-bit pixels need five or six bits a colour channel, 32-bit pixels
// whole bytes. On Library, bgr tells whether the bytes are the library's 32-bit bitmaps' order;
// on Layout, l holds the channel positions.
inline MaskedKind describeMasks(int bitsPerPixel, const uint32 masks[4],
                                PixelContext::ChannelLayout& l, bool& bgr) {
    l = PixelContext::ChannelLayout{};
    bgr = false;
    switch (bitsPerPixel) {
    case 8:
    case 24:
        return MaskedKind::Library;
    case 15:
    case 16: {
        uint32 used = 0;
        for (int k = 0; k < 4; ++k) {
            if (k == 3 && masks[k] == 0) break; // no alpha
            // Five or six bits a colour channel: the library's 16-bit precision.
            if (!maskBits(masks[k], l.shift[k], l.bits[k]) || masks[k] > 0xffff ||
                (used & masks[k]) != 0 || (k < 3 && (l.bits[k] < 5 || l.bits[k] > 6)))
                return MaskedKind::Refused;
            used |= masks[k];
        }
        l.own = true;
        return MaskedKind::Layout;
    }
    case 32: {
        // Whole bytes per channel; without an alpha mask alpha goes to the free byte.
        uint32 used = 0;
        for (int k = 0; k < 4; ++k) {
            if (k == 3 && masks[k] == 0) break;
            if (!maskBits(masks[k], l.shift[k], l.bits[k]) || l.bits[k] != 8 ||
                l.shift[k] % 8 != 0 || (used & masks[k]) != 0)
                return MaskedKind::Refused;
            used |= masks[k];
        }
        if (masks[3] == 0) {
            l.shift[3] = 0;
            while (used >> l.shift[3] & 0xff) l.shift[3] = static_cast<uint8>(l.shift[3] + 8);
        }
        l.bits[3] = 8;
        const int r = l.shift[0] / 8, g = l.shift[1] / 8, a = l.shift[3] / 8;
        if (g == 1 && a == 3 && (r == 0 || r == 2)) {
            bgr = r == 2; // the order of the library's 32-bit bitmaps
            l = PixelContext::ChannelLayout{};
            return MaskedKind::Library;
        }
        l.own = true;
        return MaskedKind::Layout;
    }
    default:
        return MaskedKind::Refused;
    }
}

// The library's colour space for a depth; B_NO_COLOR_SPACE for depths it has none of.
inline color_space spaceOfDepth(int bits) {
    switch (bits) {
    case 8:
        return B_CMAP8;
    case 15:
        return B_RGB15;
    case 16:
        return B_RGB16;
    case 24:
        return B_RGB24;
    case 32:
        return B_RGB32;
    default:
        return B_NO_COLOR_SPACE;
    }
}

} // namespace detail
} // namespace pixel
} // namespace kuv
