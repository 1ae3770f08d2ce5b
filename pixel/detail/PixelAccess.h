// Helpers shared by the drawing sources: pixel encodings, unaligned loads and stores, run fills
// and float-to-integer conversions that stay defined for any input. Not part of the public API.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pixel/PixelContext.h"
#include "pixel/detail/PixelFormats.h"

namespace kuv {
namespace pixel {
namespace detail {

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

// Clip rectangle `index` of c cut to c's memory; false when there is no such rectangle or
// nothing of it is left.
inline bool clipToMemory(const PixelContext& c, int32 index, clipping_rect& out) {
    if (c.clip_list == nullptr || index < 0 || index >= c.clip_list_count) return false;
    const clipping_rect& r = c.clip_list[index];
    out.left = r.left < 0 ? 0 : r.left;
    out.top = r.top < 0 ? 0 : r.top;
    out.right = r.right > c.pixel_w - 1 ? c.pixel_w - 1 : r.right;
    out.bottom = r.bottom > c.pixel_h - 1 ? c.pixel_h - 1 : r.bottom;
    return out.left <= out.right && out.top <= out.bottom;
}

// A loop built twice, for the baseline and (in a target("avx2") function) for AVX2: the
// template parameter gives each build its own copy of the body, so that the AVX2 one is
// compiled for AVX2 rather than calling the baseline code.
template <int Build> inline void fillPairsLoop(uint8* p, size_t count, uint64 pattern) {
    for (size_t i = 0; i < count; ++i) store<uint64>(p + 8 * i, pattern);
}

#if KUV_HAVE_AVX2_PATHS
__attribute__((target("avx2"))) inline void fillPairsWide(uint8* p, size_t count, uint64 pattern) {
    fillPairsLoop<1>(p, count, pattern);
}
#endif

// The words a run of one colour is written with, as the run steps have it: whole 32-bit words
// (the pixel, two 2-byte pixels or four indices), then the 16-bit half and the single byte of
// what remains of a 2- or 1-byte run. Made once per operation, with the choice of loops.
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

// The run of one colour encoded for each pixel size (3-byte pixels have none: size 0).
inline RunWords colourRun(const PixelContext& c, const rgba& color, uint32 color16x2,
                          uint16 color16, uint32 index4, uint8 index) {
    switch (c.pixel_size) {
    case 4:
        return runWords(4, packRgba(color), 0, 0);
    case 2:
        return runWords(2, color16x2, color16, 0);
    case 1:
        return runWords(1, index4, static_cast<uint16>(index4), index);
    default:
        return runWords(0, 0, 0, 0);
    }
}

// The foreground and background runs of c's pixel size.
inline RunWords foregroundRun(const PixelContext& c) {
    return colourRun(c, c.fg_color, c.fg_color16x2, c.fg_color16, c.fg_index4, c.fg_index);
}

// The rectangle operations write the foreground index itself in every 1-byte pixel.
inline RunWords rectangleRun(const PixelContext& c) {
    if (c.pixel_size != 1) return foregroundRun(c);
    return runWords(1, 0x01010101u * c.fg_index, static_cast<uint16>(0x0101u * c.fg_index),
                    c.fg_index);
}

inline RunWords backgroundRun(const PixelContext& c) {
    return colourRun(c, c.bg_color, c.bg_color16x2, c.bg_color16, c.bg_index4, c.bg_index);
}

// The one run fill: n pixels of w along memory from p, at any alignment. Pairs of words go
// out as one 8-byte store, the same bytes as word after word.
inline void fillRun(uint8* p, int64 n, const RunWords& w) {
    if (n <= 0 || w.size == 0) return;
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(w.size);
    if (w.splat) {
        std::memset(p, static_cast<uint8>(w.word), bytes);
        return;
    }
    const size_t words = bytes / 4;
    size_t pairs = words / 2;
    const uint64 pattern = uint64(w.word) << 32 | w.word;
    uint8* q = p + 8 * pairs;
#if defined(__GNUC__) && defined(__x86_64__)
    // Long runs go through the string store, as memset does for such sizes. The ABI keeps the
    // direction flag clear.
    if (pairs >= 256) {
        asm volatile("rep stosq" : "+D"(p), "+c"(pairs) : "a"(pattern) : "memory");
        pairs = 0;
    }
#endif
#if KUV_HAVE_AVX2_PATHS
    if (w.wide && pairs >= 4)
        fillPairsWide(p, pairs, pattern);
    else
#endif
        fillPairsLoop<0>(p, pairs, pattern);
    if (words & 1) store<uint32>(q, w.word), q += 4;
    size_t left = bytes & 3;
    if (left >= 2) store<uint16>(q, w.half), q += 2, left -= 2;
    if (left) *q = w.byte;
}

// Truncates v toward zero into out; false when that is not representable (NaN, infinities,
// values beyond the int32 range), leaving out unchanged.
inline bool truncToInt(double v, int32& out) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
    out = static_cast<int32>(v);
    return true;
}

// The low 8 bits of v truncated toward zero (levels and ramp indices wrap modulo 256); false for
// NaN and infinities, which draw nothing.
inline bool lowByte(double v, uint8& out) {
    if (v > -2147483648.0 && v < 2147483648.0) {
        out = static_cast<uint8>(static_cast<int32>(v) & 0xff);
        return true;
    }
    if (!std::isfinite(v)) return false;
    double m = std::fmod(std::trunc(v), 256.0);
    if (m < 0) m += 256.0;
    out = static_cast<uint8>(m);
    return true;
}

inline bool finite(const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

inline int32 clampInt(int32 v, int32 lo, int32 hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The address of memory pixel (x, y).
inline uint8* pixelAddress(const PixelContext& c, int32 x, int32 y) {
    return static_cast<uint8*>(c.pixel_ptr) + static_cast<intptr_t>(y) * c.bytesPerRow() +
           static_cast<intptr_t>(x) * c.pixel_size;
}

} // namespace detail
} // namespace pixel
} // namespace kuv
