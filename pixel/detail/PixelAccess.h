// Helpers shared by the drawing sources: pixel encodings, unaligned loads and stores, run fills
// and float-to-integer conversions that stay defined for any input. Not part of the public API.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "pixel/PixelContext.h"

namespace kuv {
namespace pixel {
namespace detail {

// Whether the processor has AVX2, for loops built twice (baseline and AVX2) and picked at run
// time; asked here rather than through an ifunc, which would run before a sanitizer's runtime.
#if defined(__GNUC__) && defined(__x86_64__)
#define KUV_HAVE_AVX2_PATHS 1
inline bool hasAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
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

// The library's 16-bit encoding: five bits per channel, red at 11, green at 6, bit 5 clear.
inline uint16 encode16(const rgba& c) {
    return static_cast<uint16>((c.red >> 3) << 11 | (c.green >> 3) << 6 | (c.blue >> 3));
}

// Decoding reads six bits of green.
inline rgba decode16(uint16 v) {
    return rgba{static_cast<uint8>((v >> 11) << 3), static_cast<uint8>(((v >> 5) & 0x3f) << 2),
                static_cast<uint8>((v & 0x1f) << 3), 255};
}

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

// Writes count copies of an 8-byte pattern from p on, at any alignment.
inline void fillPattern64(uint8* p, size_t count, uint64 pattern) {
#if defined(__GNUC__) && defined(__x86_64__)
    // Long runs go through the string store, as memset does for such sizes: twice as fast
    // as vector stores on current processors. The ABI keeps the direction flag clear.
    if (count >= 256) {
        asm volatile("rep stosq" : "+D"(p), "+c"(count) : "a"(pattern) : "memory");
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) store<uint64>(p + 8 * i, pattern);
}

// Writes n pixels of a replicated colour along a row: whole 32-bit words, then the rest.
// word32 is the pixel for 4-byte pixels, two pixels for 2-byte and four for 1-byte pixels.
// Pairs of words go out as one 8-byte store: the same bytes as word after word.
inline void fillRun(uint8* p, int64 n, int32 size, uint32 word32, uint16 pixel16, uint8 index) {
    if (n <= 0) return;
    const uint64 pattern = uint64(word32) << 32 | word32;
    switch (size) {
    case 4: {
        const size_t pairs = static_cast<size_t>(n) / 2;
        fillPattern64(p, pairs, pattern);
        if (n & 1) store<uint32>(p + 8 * pairs, word32);
        break;
    }
    case 2: {
        const size_t quads = static_cast<size_t>(n) / 4;
        fillPattern64(p, quads, pattern);
        uint8* q = p + 8 * quads;
        if (n & 2) store<uint32>(q, word32), q += 4;
        if (n & 1) store<uint16>(q, pixel16);
        break;
    }
    case 1:
        // Every byte of word32 holds the index, so one memset writes the same bytes.
        std::memset(p, index, static_cast<size_t>(n));
        break;
    default:
        break;
    }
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
    return static_cast<uint8*>(c.pixel_ptr) +
           (static_cast<intptr_t>(y) * c.pixel_w + x) * c.pixel_size;
}

} // namespace detail
} // namespace pixel
} // namespace kuv
