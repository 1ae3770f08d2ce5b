// What the drawing loops know of a pixel: one traits type per pixel size and encoding (its
// storage, encode, decode, shade and fade), and the dispatcher that picks the type once per
// operation, before the loops. Not part of the public API.
//
// encode takes and decode gives a colour as SetPixel(p, c) and RGBAt take and give it: the
// stored byte order for 4-byte pixels, the colour itself for the encoded sizes.
#pragma once

#include <cstring>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "platform/interface/PixelEncoding.h"

namespace kuv {
namespace pixel {
namespace detail {

using Layout = PixelContext::ChannelLayout;

template <typename T> inline T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> inline void store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

inline uint32 packRgba(const rgba& c) {
    return load<uint32>(&c);
}

// The library's 16-bit encoding (B_RGB16 and B_RGB15 memory).
inline uint16 encode16(const rgba& c) {
    return encode_rgb16(c.red, c.green, c.blue);
}

inline rgba decode16(uint16 v) {
    return rgba::from(decode_rgb16(v));
}

// The weights of a fade add up to 255: amount 0 lowers a non-zero channel by one.
inline uint8 blend(uint8 b, uint8 f, unsigned a) {
    return static_cast<uint8>((b * (255 - a) + f * a) >> 8);
}

// The 16-bit fade: each channel's five stored bits widened, blended, and its top five bits kept.
inline uint16 fade16(unsigned v, const rgba& fg, unsigned a) {
    const unsigned r = (((v >> 11) & 0x1f) << 3) * (255 - a) + fg.red * a;
    const unsigned g = (((v >> 6) & 0x1f) << 3) * (255 - a) + fg.green * a;
    const unsigned b = ((v & 0x1f) << 3) * (255 - a) + fg.blue * a;
    return static_cast<uint16>((r >> 11) << 11 | (g >> 11) << 6 | (b >> 11));
}

inline uint8 channel(const rgba& c, int k) {
    return (&c.red)[k];
}

// A 2-byte pixel of a layout: each channel's top bits at its place; no alpha channel, no bits.
inline uint16 encodeLayout16(const Layout& l, const rgba& c) {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k)
        if (l.bits[k] != 0) v |= unsigned(channel(c, k) >> (8 - l.bits[k])) << l.shift[k];
    return static_cast<uint16>(v);
}

// Channels widened to eight bits by repeating their top bits (the full value reads as 255).
inline rgba decodeLayout16(const Layout& l, unsigned v) {
    uint8 out[4] = {0, 0, 0, 255};
    for (int k = 0; k < 4; ++k) {
        const int n = l.bits[k];
        if (n == 0) continue;
        const unsigned x = (v >> l.shift[k]) & ((1u << n) - 1);
        out[k] = static_cast<uint8>(n >= 8   ? x
                                    : n >= 4 ? (x << (8 - n) | x >> (2 * n - 8))
                                             : x * 255 / ((1u << n) - 1));
    }
    return rgba{out[0], out[1], out[2], out[3]};
}

// The 16-bit fade on a layout: as fade16, per channel at its own width; alpha bits are kept.
inline uint16 fadeLayout16(const Layout& l, unsigned v, const rgba& fg, unsigned a) {
    unsigned out = 0;
    for (int k = 0; k < 3; ++k) {
        const int n = l.bits[k];
        if (n == 0) continue;
        const unsigned mask = (1u << n) - 1;
        const unsigned x = ((v >> l.shift[k]) & mask) << (8 - n);
        out |= ((x * (255 - a) + channel(fg, k) * a) >> (16 - n)) << l.shift[k];
    }
    if (l.bits[3] != 0) out |= v & (((1u << l.bits[3]) - 1) << l.shift[3]);
    return static_cast<uint16>(out);
}

// The memory byte of each channel of a 4-byte layout.
inline int byteOf(const Layout& l, int k) {
    return l.shift[k] >> 3;
}

// A colour from logical order (red, green, blue, alpha) into the stored byte order, and back.
inline rgba toPixelOrder(const PixelContext& c, const rgba& v) {
    if (c.pixel_size == 4 && c.pixel_layout.own) {
        uint8 b[4] = {};
        for (int k = 0; k < 4; ++k) b[byteOf(c.pixel_layout, k)] = channel(v, k);
        return rgba{b[0], b[1], b[2], b[3]};
    }
    return c.pixel_bgr ? v.swappedRB() : v;
}

inline rgba toLogicalOrder(const PixelContext& c, const rgba& v) {
    if (c.pixel_size == 4 && c.pixel_layout.own) {
        const Layout& l = c.pixel_layout;
        return rgba{channel(v, byteOf(l, 0)), channel(v, byteOf(l, 1)), channel(v, byteOf(l, 2)),
                    channel(v, byteOf(l, 3))};
    }
    return c.pixel_bgr ? v.swappedRB() : v;
}

// The foreground's alpha, wherever the stored order keeps it.
inline uint8 foregroundAlpha(const PixelContext& c) {
    return c.pixel_size == 4 && c.pixel_layout.own ? channel(c.fg_color, byteOf(c.pixel_layout, 3))
                                                   : c.fg_color.alpha;
}

// --- Traits ---

struct Pixel8 {
    static constexpr int kSize = 1;
    using Storage = uint8;
    const PixelContext& c;

    void encode(uint8* p, const rgba& v) const { *p = c.ReversePaletteLookup(v); }
    rgba decode(const uint8* p) const {
        const uint8 v = *p;
        if (c.pixel_type == B_GRAY8) return rgba{v, v, v, 255};
        // A palette too short for the index reads as black rather than past its end.
        if (c.palette == nullptr || v >= c.palette_count) return PixelContext::black;
        return c.palette[v];
    }
    void shade(uint8* p, const ColorContinuum& r, uint8 level) const { *p = r.indices8[level]; }
    static const uint8* rampTable(const ColorContinuum& r) { return r.indices8; }
    // Blends the palette entry of the index; without one nothing changes.
    void fade(uint8* p, unsigned a) const {
        if (c.palette == nullptr || *p >= c.palette_count) return;
        const rgba& e = c.palette[*p];
        rgba out = e;
        out.red = blend(e.red, c.fg_color.red, a);
        out.green = blend(e.green, c.fg_color.green, a);
        out.blue = blend(e.blue, c.fg_color.blue, a);
        *p = c.ReversePaletteLookup(out);
    }
};

// The library's 16-bit encoding.
struct Pixel16 {
    static constexpr int kSize = 2;
    using Storage = uint16;
    const PixelContext& c;

    void encode(uint8* p, const rgba& v) const { store<uint16>(p, encode16(v)); }
    rgba decode(const uint8* p) const { return decode16(load<uint16>(p)); }
    void shade(uint8* p, const ColorContinuum& r, uint8 level) const {
        store<uint16>(p, r.values16[level]);
    }
    static const uint16* rampTable(const ColorContinuum& r) { return r.values16; }
    void fade(uint8* p, unsigned a) const {
        store<uint16>(p, fade16(load<uint16>(p), c.fg_color, a));
    }
};

// 2-byte pixels of a channel layout of their own.
struct Pixel16Layout {
    static constexpr int kSize = 2;
    using Storage = uint16;
    const PixelContext& c;

    void encode(uint8* p, const rgba& v) const {
        store<uint16>(p, encodeLayout16(c.pixel_layout, v));
    }
    rgba decode(const uint8* p) const { return decodeLayout16(c.pixel_layout, load<uint16>(p)); }
    void shade(uint8* p, const ColorContinuum& r, uint8 level) const {
        store<uint16>(p, r.values16[level]);
    }
    static const uint16* rampTable(const ColorContinuum& r) { return r.values16; }
    void fade(uint8* p, unsigned a) const {
        store<uint16>(p, fadeLayout16(c.pixel_layout, load<uint16>(p), c.fg_color, a));
    }
};

// 4-byte pixels, the colour in bytes 0 to 2 and alpha in byte 3.
struct Pixel32 {
    static constexpr int kSize = 4;
    using Storage = uint32;
    const PixelContext& c;

    void encode(uint8* p, const rgba& v) const { store<rgba>(p, v); }
    rgba decode(const uint8* p) const { return load<rgba>(p); }
    void shade(uint8* p, const ColorContinuum& r, uint8 level) const {
        store<uint32>(p, r.values32[level]);
    }
    static const uint32* rampTable(const ColorContinuum& r) { return r.values32; }
    static constexpr uint32 alphaMask(const PixelContext&) { return 0xff000000u; }
    void fade(uint8* p, unsigned a) const {
        uint8 b[4];
        std::memcpy(b, p, 4);
        b[0] = blend(b[0], c.fg_color.red, a);
        b[1] = blend(b[1], c.fg_color.green, a);
        b[2] = blend(b[2], c.fg_color.blue, a);
        std::memcpy(p, b, 4);
    }
};

// 4-byte pixels whose alpha lies in another byte: every byte but that one is blended.
struct Pixel32Layout : Pixel32 {
    static uint32 alphaMask(const PixelContext& c) {
        return 0xffu << (8 * byteOf(c.pixel_layout, 3));
    }
    void fade(uint8* p, unsigned a) const {
        uint8 b[4];
        std::memcpy(b, p, 4);
        const int keep = byteOf(c.pixel_layout, 3);
        for (int k = 0; k < 4; ++k)
            if (k != keep) b[k] = blend(b[k], channel(c.fg_color, k), a);
        std::memcpy(p, b, 4);
    }
};

// Calls f with the traits of c's pixels; 3-byte and unknown sizes have none and call nothing.
// The one place that decides the pixel format: every operation does so before its loops.
template <class F> inline void withPixelFormat(const PixelContext& c, F&& f) {
    switch (c.pixel_size) {
    case 4:
        if (c.pixel_layout.own)
            f(Pixel32Layout{c});
        else
            f(Pixel32{c});
        break;
    case 2:
        if (c.pixel_layout.own)
            f(Pixel16Layout{c});
        else
            f(Pixel16{c});
        break;
    case 1:
        f(Pixel8{c});
        break;
    default:
        break;
    }
}

} // namespace detail
} // namespace pixel
} // namespace kuv
