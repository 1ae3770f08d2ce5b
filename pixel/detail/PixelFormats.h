// What the drawing loops know of a pixel: one traits type per pixel format (its storage, how a
// colour is encoded, stored and read back, the words of a run, the ramp table, the fade of one
// pixel value), the one decision of the format from a surface's description, and the
// dispatcher that hands the loops the traits of a format. Not part of the public API.
//
// encode takes and decode gives a colour as SetPixel(p, c) and RGBAt take and give it: the
// stored byte order for 4-byte pixels, the colour itself for the encoded sizes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <utility>

#include "pixel/ColorContinuum.h"
#include "pixel/PixelContext.h"
#include "platform/interface/PixelEncoding.h"

namespace kuv {
namespace pixel {
namespace detail {

using Layout = PixelContext::ChannelLayout;
using PixelFormat = PixelContext::PixelFormat;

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

// --- The one decision ---

// The format of c's description as it stands: the size of its pixels and whether they follow
// a channel layout of their own. Sizes without an encoding (3 bytes, none yet) have none.
inline PixelFormat formatOf(const PixelContext& c) {
    switch (c.pixel_size) {
    case 4:
        return c.pixel_layout.own ? PixelFormat::layout32 : PixelFormat::rgb32;
    case 2:
        return c.pixel_layout.own ? PixelFormat::layout16 : PixelFormat::rgb16;
    case 1:
        return PixelFormat::index8;
    default:
        return PixelFormat::none;
    }
}

// Bytes of one pixel of a format; 0 for none.
inline int formatSize(PixelFormat f) {
    switch (f) {
    case PixelFormat::rgb32:
    case PixelFormat::layout32:
        return 4;
    case PixelFormat::rgb16:
    case PixelFormat::layout16:
        return 2;
    case PixelFormat::index8:
        return 1;
    default:
        return 0;
    }
}

// --- Encodings ---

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

// The 4-byte fade of a pixel value, byte i at bits 8 i (the library's memory order): every byte
// but `keep` (alpha's) blended with the foreground's byte at the same place.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte i of a pixel at bits 8 i");
inline uint32 fade32(uint32 old, const rgba& fg, unsigned a, int keep) {
    uint32 out = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32 b =
            k == keep ? uint8(old >> (8 * k)) : blend(uint8(old >> (8 * k)), channel(fg, k), a);
        out |= b << (8 * k);
    }
    return out;
}

// A colour from logical order (red, green, blue, alpha) into the stored byte order, and back.
inline rgba toPixelOrder(const PixelContext& c, const rgba& v) {
    if (formatOf(c) == PixelFormat::layout32) {
        uint8 b[4] = {};
        for (int k = 0; k < 4; ++k) b[byteOf(c.pixel_layout, k)] = channel(v, k);
        return rgba{b[0], b[1], b[2], b[3]};
    }
    return c.pixel_bgr ? v.swappedRB() : v;
}

inline rgba toLogicalOrder(const PixelContext& c, const rgba& v) {
    if (formatOf(c) == PixelFormat::layout32) {
        const Layout& l = c.pixel_layout;
        return rgba{channel(v, byteOf(l, 0)), channel(v, byteOf(l, 1)), channel(v, byteOf(l, 2)),
                    channel(v, byteOf(l, 3))};
    }
    return c.pixel_bgr ? v.swappedRB() : v;
}

// The byte of a pixel that holds alpha, in the format c's validation decided: only 4-byte
// pixels have one (-1 for the others).
inline int alphaByte(const PixelContext& c) {
    switch (c.pixel_format) {
    case PixelFormat::layout32:
        return byteOf(c.pixel_layout, 3);
    case PixelFormat::rgb32:
        return 3;
    default:
        return -1;
    }
}

// The foreground's alpha, wherever the stored order keeps it.
inline uint8 foregroundAlpha(const PixelContext& c) {
    const int a = alphaByte(c);
    return a >= 0 ? channel(c.fg_color, a) : c.fg_color.alpha;
}

// --- Runs ---

// Whether the loops built for AVX2 run: the processor has it and KUV_BASELINE_LOOPS (read
// once) does not ask for the baseline loops, which are then tested on this machine too. Asked
// here rather than through an ifunc, which would run before a sanitizer's runtime.
#if defined(__GNUC__) && defined(__x86_64__)
#define KUV_HAVE_AVX2_PATHS 1
inline bool baselineLoopsForced() {
    static const bool forced = [] {
        const char* v = std::getenv("KUV_BASELINE_LOOPS");
        return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
    }();
    return forced;
}
inline bool hasAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && !baselineLoopsForced();
    }();
    return yes;
}
#else
#define KUV_HAVE_AVX2_PATHS 0
inline bool hasAvx2() {
    return false;
}
#endif

// The words a run of one colour is written with: whole 32-bit words (the pixel, two 2-byte
// pixels or four indices), then the 16-bit word and the single byte of what remains of a 2- or
// 1-byte run. Made once per operation, with the choice of loops.
struct RunWords {
    uint32 word;
    uint16 half;
    uint8 byte;
    int32 size;
    bool splat; // every byte the same: memset writes the same bytes
    bool wide;  // the AVX2 loop
};

inline RunWords runWords(int32 size, uint32 word, uint16 half, uint8 byte) {
    RunWords w{word, half, byte, size, false, hasAvx2()};
    const uint8 b0 = static_cast<uint8>(word);
    w.splat = word == b0 * 0x01010101u && (size == 4 || half == b0 * 0x0101u) &&
              (size != 1 || byte == b0);
    return w;
}

// One colour in every form SetColor encodes it into (the foreground's or the background's
// fields).
struct ColourForms {
    rgba color;
    uint16 color16;
    uint8 index;
    uint32 index4;
    uint32 color16x2;
};

inline ColourForms foregroundForms(const PixelContext& c) {
    return ColourForms{c.fg_color, c.fg_color16, c.fg_index, c.fg_index4, c.fg_color16x2};
}

inline ColourForms backgroundForms(const PixelContext& c) {
    return ColourForms{c.bg_color, c.bg_color16, c.bg_index, c.bg_index4, c.bg_color16x2};
}

// Who writes a run decides the words of a 1-byte run's last pair: SetVLine and ResetVLine two
// bytes of the index, the region fill the lower half of the replicated word, the rectangles the
// index itself throughout. With the fields SetColor sets they are the same bytes.
enum class RunKind { line, region, rectangle };

// --- Traits ---

struct Pixel8 {
    static constexpr int kSize = 1;
    static constexpr bool kOwnLayout = false;
    // The fade of a value looks up the reverse palette (and may print): only for band pixels.
    static constexpr bool kPureFade = false;
    using Storage = uint8;
    const PixelContext& c;
    explicit Pixel8(const PixelContext& context) : c(context) {}

    static uint8 load(const uint8* p) { return *p; }
    static void store(uint8* p, uint8 v) { *p = v; }
    uint8 encode(const rgba& v) const { return c.ReversePaletteLookup(v); }
    rgba decode(const uint8* p) const {
        const uint8 v = *p;
        if (c.pixel_type == B_GRAY8) return rgba{v, v, v, 255};
        // A palette too short for the index reads as black rather than past its end.
        if (c.palette == nullptr || v >= c.palette_count) return PixelContext::black;
        return c.palette[v];
    }
    static uint8 pixel(const ColourForms& f) { return f.index; }
    static RunWords run(const ColourForms& f, RunKind k) {
        switch (k) {
        case RunKind::line:
            return runWords(1, f.index4, static_cast<uint16>(0x0101u * f.index), f.index);
        case RunKind::region:
            return runWords(1, f.index4, static_cast<uint16>(f.index4), f.index);
        default:
            return runWords(1, 0x01010101u * f.index, static_cast<uint16>(0x0101u * f.index),
                            f.index);
        }
    }
    static const uint8* rampTable(const ColorContinuum& r) { return r.indices8; }
    // Entries from the ramp's colours (in logical order), through the reverse palette.
    void fillRamp(ColorContinuum& r, const rgba* logical) const {
        for (int i = 0; i < 256; ++i)
            r.indices8[i] = c.ReversePaletteLookup(toPixelOrder(c, logical[i]));
    }
    // Blends the palette entry of the index; without one the index stays.
    uint8 fade(uint8 v, unsigned a) const {
        if (c.palette == nullptr || v >= c.palette_count) return v;
        const rgba& e = c.palette[v];
        rgba out = e;
        out.red = blend(e.red, c.fg_color.red, a);
        out.green = blend(e.green, c.fg_color.green, a);
        out.blue = blend(e.blue, c.fg_color.blue, a);
        return c.ReversePaletteLookup(out);
    }
    // The colour forms of c in this format: its index through the reverse palette.
    void encodeColour(const rgba&, ColourForms& f) const {
        f.index = c.ReversePaletteLookup(f.color);
    }
};

// What every 2-byte format shares: 16-bit values, runs of pairs.
struct Pixel16Base {
    static constexpr int kSize = 2;
    static constexpr bool kPureFade = true;
    using Storage = uint16;

    static uint16 load(const uint8* p) { return detail::load<uint16>(p); }
    static void store(uint8* p, uint16 v) { detail::store<uint16>(p, v); }
    static uint16 pixel(const ColourForms& f) { return f.color16; }
    static RunWords run(const ColourForms& f, RunKind) {
        return runWords(2, f.color16x2, f.color16, 0);
    }
    static const uint16* rampTable(const ColorContinuum& r) { return r.values16; }
};

// The library's 16-bit encoding.
struct Pixel16 : Pixel16Base {
    static constexpr bool kOwnLayout = false;
    const PixelContext& c;
    explicit Pixel16(const PixelContext& context) : c(context) {}

    uint16 encode(const rgba& v) const { return encode16(v); }
    rgba decode(const uint8* p) const { return decode16(load(p)); }
    void fillRamp(ColorContinuum& r, const rgba* logical) const {
        for (int i = 0; i < 256; ++i) r.values16[i] = encode16(toPixelOrder(c, logical[i]));
    }
    uint16 fade(uint16 v, unsigned a) const { return fade16(v, c.fg_color, a); }
    void encodeColour(const rgba&, ColourForms&) const {}
};

// 2-byte pixels of a channel layout of their own.
struct Pixel16Layout : Pixel16Base {
    static constexpr bool kOwnLayout = true;
    const PixelContext& c;
    explicit Pixel16Layout(const PixelContext& context) : c(context) {}

    uint16 encode(const rgba& v) const { return encodeLayout16(c.pixel_layout, v); }
    rgba decode(const uint8* p) const { return decodeLayout16(c.pixel_layout, load(p)); }
    void fillRamp(ColorContinuum& r, const rgba* logical) const {
        for (int i = 0; i < 256; ++i) r.values16[i] = encodeLayout16(c.pixel_layout, logical[i]);
    }
    uint16 fade(uint16 v, unsigned a) const {
        return fadeLayout16(c.pixel_layout, v, c.fg_color, a);
    }
    // The 16-bit form from the colour itself, at the layout's places.
    void encodeColour(const rgba& logical, ColourForms& f) const {
        f.color16 = encodeLayout16(c.pixel_layout, logical);
    }
};

// What every 4-byte format shares: the pixel is the four stored bytes.
struct Pixel32Base {
    static constexpr int kSize = 4;
    static constexpr bool kPureFade = true;
    using Storage = uint32;

    static uint32 load(const uint8* p) { return detail::load<uint32>(p); }
    static void store(uint8* p, uint32 v) { detail::store<uint32>(p, v); }
    static uint32 encode(const rgba& v) { return packRgba(v); }
    static rgba decode(const uint8* p) { return detail::load<rgba>(p); }
    static uint32 pixel(const ColourForms& f) { return packRgba(f.color); }
    static RunWords run(const ColourForms& f, RunKind) {
        return runWords(4, packRgba(f.color), 0, 0);
    }
    static const uint32* rampTable(const ColorContinuum& r) { return r.values32; }
    // values32, which every ramp holds, is the table.
    static void fillRamp(ColorContinuum&, const rgba*) {}
    static void encodeColour(const rgba&, ColourForms&) {}
};

// 4-byte pixels, the colour in bytes 0 to 2 and alpha in byte 3.
struct Pixel32 : Pixel32Base {
    static constexpr bool kOwnLayout = false;
    const PixelContext& c;
    explicit Pixel32(const PixelContext& context) : c(context) {}

    uint32 fade(uint32 v, unsigned a) const { return fade32(v, c.fg_color, a, 3); }
};

// 4-byte pixels whose alpha lies in another byte: every byte but that one is blended.
struct Pixel32Layout : Pixel32Base {
    static constexpr bool kOwnLayout = true;
    const PixelContext& c;
    explicit Pixel32Layout(const PixelContext& context) : c(context) {}

    uint32 fade(uint32 v, unsigned a) const {
        return fade32(v, c.fg_color, a, byteOf(c.pixel_layout, 3));
    }
};

// Calls f with the traits of format `format` (of c); returns false, calling nothing, for a
// format that cannot be drawn (3-byte pixels, none yet). Drawing operations pass the format
// their validation decided (c.pixel_format); the primitives and encoders, which work on the
// description as it stands, pass formatOf(c).
template <class F> inline bool withPixelFormat(PixelFormat format, const PixelContext& c, F&& f) {
    switch (format) {
    case PixelFormat::rgb32:
        f(Pixel32{c});
        return true;
    case PixelFormat::layout32:
        f(Pixel32Layout{c});
        return true;
    case PixelFormat::rgb16:
        f(Pixel16{c});
        return true;
    case PixelFormat::layout16:
        f(Pixel16Layout{c});
        return true;
    case PixelFormat::index8:
        f(Pixel8{c});
        return true;
    default:
        return false;
    }
}

// The format c's validation decided: what every validating operation draws with.
template <class F> inline bool withPixelFormat(const PixelContext& c, F&& f) {
    return withPixelFormat(c.pixel_format, c, std::forward<F>(f));
}

// The traits of a size the caller names (the sized primitives, FadePixel16 and FadePixel32):
// the memory's own format where it has that size, else the library's encoding of it.
template <int Size, class F> inline void withSizedFormat(const PixelContext& c, F&& f) {
    const PixelFormat format = formatOf(c);
    if (formatSize(format) == Size) {
        withPixelFormat(format, c, [&](auto px) {
            if constexpr (decltype(px)::kSize == Size) f(px);
        });
    } else if constexpr (Size == 4) {
        f(Pixel32{c});
    } else if constexpr (Size == 2) {
        f(Pixel16{c});
    } else {
        f(Pixel8{c});
    }
}

// The words of a run of one colour, in format `format` of c; none (size 0) for formats that
// cannot be drawn.
inline RunWords colourRun(PixelFormat format, const PixelContext& c, const ColourForms& f,
                          RunKind k) {
    RunWords w = runWords(0, 0, 0, 0);
    withPixelFormat(format, c, [&](auto px) { w = px.run(f, k); });
    return w;
}

} // namespace detail
} // namespace pixel
} // namespace kuv
