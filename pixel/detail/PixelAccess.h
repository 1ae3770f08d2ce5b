// Helpers shared by the drawing sources: clip rectangles cut to the memory, the run fill, the
// runs of a surface's colours, float-to-integer conversions that stay defined for any input and
// pixel addresses. The pixel formats are in PixelFormats.h. Not part of the public API.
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

// The runs of c's foreground and background in the format its validation decided: what the
// drawing operations fill with.
inline RunWords foregroundRun(const PixelContext& c, RunKind k = RunKind::line) {
    return colourRun(c.pixel_format, c, foregroundForms(c), k);
}

inline RunWords backgroundRun(const PixelContext& c) {
    return colourRun(c.pixel_format, c, backgroundForms(c), RunKind::line);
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
