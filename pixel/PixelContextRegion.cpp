// Region fill, region copy and the updating copy: a region's spans, line by line through the
// clip rectangles, each visible piece one run along a row.
#include <algorithm>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "pixel/detail/RegionOps.h"
#include "pixel/detail/RegionWalk.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

namespace {

#if defined(__SSE2__)
inline __m128i splat16(uint32 word) {
    return _mm_set1_epi32(static_cast<int>(word));
}
inline void store16(uint8* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
#endif

#if KUV_HAVE_AVX2_PATHS
// Whole words of a long run, 32 bytes a store, the last store ending at the run's end.
__attribute__((target("avx2"))) void storeWordsWide(uint8* p, size_t bytes, uint32 word) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(word));
    uint8* const last = p + bytes - 32;
    for (; p < last; p += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), v);
}
#endif

// `bytes` (a multiple of 4) of the 32-bit word repeated from p. Every store starts a whole number
// of words after p, so where two stores overlap they write the same bytes: short runs take two
// overlapping stores instead of a loop and its tail.
inline void storeWords(uint8* p, size_t bytes, uint32 word, bool wide) {
    const uint64 pattern = uint64(word) << 32 | word;
    if (bytes < 8) {
        if (bytes) detail::store<uint32>(p, word);
        return;
    }
    if (bytes <= 16) {
        detail::store<uint64>(p, pattern);
        detail::store<uint64>(p + bytes - 8, pattern);
        return;
    }
#if defined(__SSE2__)
    const __m128i v = splat16(word);
    if (bytes <= 32) {
        store16(p, v);
        store16(p + bytes - 16, v);
        return;
    }
#endif
#if defined(__GNUC__) && defined(__x86_64__)
    // Long runs go through the string store, as memset does for such sizes. The ABI keeps the
    // direction flag clear.
    if (bytes >= 4096) {
        size_t pairs = bytes / 8;
        uint8* q = p;
        asm volatile("rep stosq" : "+D"(q), "+c"(pairs) : "a"(pattern) : "memory");
        if (bytes & 4) detail::store<uint32>(p + bytes - 4, word);
        return;
    }
#endif
#if KUV_HAVE_AVX2_PATHS
    if (wide) {
        storeWordsWide(p, bytes, word);
        return;
    }
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    uint8* const last = p + bytes - 16;
    for (; p < last; p += 16) store16(p, v);
    store16(last, v);
#else
    uint8* const last = p + bytes - 8;
    for (; p < last; p += 8) detail::store<uint64>(p, pattern);
    detail::store<uint64>(last, pattern);
#endif
}

// n pixels of the run from p: its whole words, then the 16-bit half and the single byte of
// what remains of a 2- or 1-byte run, the bytes the run steps write.
inline void fillPieces(uint8* p, int32 n, const detail::RunWords& w) {
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(w.size);
    if (w.splat) {
        std::memset(p, static_cast<uint8>(w.word), bytes);
        return;
    }
    const size_t words = bytes & ~size_t(3);
    storeWords(p, words, w.word, w.wide);
    uint8* q = p + words;
    size_t left = bytes & 3;
    if (left >= 2) detail::store<uint16>(q, w.half), q += 2, left -= 2;
    if (left) *q = w.byte;
}

// Copies n bytes from s to d as memmove does; short pieces inline, every load before the
// stores it pairs with, so overlapping memory copies as well.
inline void copyBytes(uint8* d, const uint8* s, size_t n) {
    if (n <= 16) {
        if (n >= 8) {
            const uint64 a = detail::load<uint64>(s), b = detail::load<uint64>(s + n - 8);
            detail::store<uint64>(d, a);
            detail::store<uint64>(d + n - 8, b);
        } else if (n >= 4) {
            const uint32 a = detail::load<uint32>(s), b = detail::load<uint32>(s + n - 4);
            detail::store<uint32>(d, a);
            detail::store<uint32>(d + n - 4, b);
        } else if (n) {
            const uint8 a = s[0], b = s[n / 2], c = s[n - 1];
            d[0] = a, d[n / 2] = b, d[n - 1] = c;
        }
        return;
    }
#if defined(__SSE2__)
    auto ld = [](const uint8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    if (n <= 32) {
        const __m128i a = ld(s), b = ld(s + n - 16);
        store16(d, a);
        store16(d + n - 16, b);
        return;
    }
    if (n <= 64) {
        const __m128i a = ld(s), b = ld(s + 16), c = ld(s + n - 32), e = ld(s + n - 16);
        store16(d, a);
        store16(d + 16, b);
        store16(d + n - 32, c);
        store16(d + n - 16, e);
        return;
    }
#endif
    std::memmove(d, s, n);
}

// One line of the region in the foreground, each visible piece one run.
void fillRegionLine(uint8* row, const LNode* first, int32 xs, int32 xe, int32 pixel_w,
                    const detail::RunWords& run) {
    detail::forEachRun(first, xs, xe, [&](int32 a, int32 b) {
        const int32 n = b - a + 1;
        if (n < 0 || n > pixel_w) {
            kuv::detail::Print("SetVLine(): len too long or < 0: %i\n", n);
            return;
        }
        fillPieces(row + static_cast<intptr_t>(a) * run.size, n, run);
    });
}

inline bool copyLengthOk(int32 n, int32 pixel_w) {
    if (n < 0 || n > pixel_w) {
        kuv::detail::Print("CopyVLine(): len too long or < 0: %i\n", n);
        return false;
    }
    return true;
}

// Rows as long and as wide, pixels as large and the drawing area at the same place: one byte
// offset addresses the same window pixel in both.
bool sameLayout(const PixelContext& a, const PixelContext& b) {
    return a.pixel_size == b.pixel_size && a.bytesPerRow() == b.bytesPerRow() &&
           a.pixel_w == b.pixel_w && a.window_bounds.left == b.window_bounds.left &&
           a.window_bounds.top == b.window_bounds.top;
}

// The source (whose memory the caller checked) is read where this memory is written, as far as
// its memory reaches.
void copyAtOffsets(PixelContext& dst, const PixelContext& source, const LinedRegion& region) {
    const int64 srcBytes = static_cast<int64>(source.bytesPerRow()) * source.pixel_h;
    uint8* const base = static_cast<uint8*>(dst.pixel_ptr);
    const uint8* const src = static_cast<const uint8*>(source.pixel_ptr);
    const int64 ps = dst.pixel_size;
    const int64 stride = dst.bytesPerRow();
    const clipping_rect& wb = dst.window_bounds;
    detail::forEachVisibleLine(
        dst, region.height, &region, nullptr, [&](int32 y, int32 xs, int32 xe) {
            const LNode* first = region.FirstInLine(y);
            if (!first) return;
            const int64 rowOff = (wb.top + y) * stride + wb.left * ps;
            detail::forEachRun(first, xs, xe, [&](int32 a, int32 b) {
                const int32 n = b - a + 1;
                if (!copyLengthOk(n, dst.pixel_w)) return;
                const int64 off = rowOff + a * ps;
                int64 bytes = n * ps;
                if (off + bytes > srcBytes) bytes = off < srcBytes ? (srcBytes - off) / ps * ps : 0;
                if (bytes > 0) copyBytes(base + off, src + off, static_cast<size_t>(bytes));
            });
        });
}

// The window columns x0 .. x1 and lines y0 .. y1 of c's drawing area that lie in its memory;
// false when none do.
bool windowInMemory(const PixelContext& c, int32& x0, int32& x1, int32& y0, int32& y1) {
    const clipping_rect& w = c.window_bounds;
    const int64 left = w.left, top = w.top;
    auto narrow = [](int64 v) { return static_cast<int32>(std::min<int64>(v, INT32_MAX)); };
    x0 = narrow(left < 0 ? -left : 0);
    y0 = narrow(top < 0 ? -top : 0);
    x1 = narrow(std::min<int64>(w.right, c.pixel_w) - left - 1);
    y1 = narrow(std::min<int64>(w.bottom, c.pixel_h) - top - 1);
    return x0 <= x1 && y0 <= y1;
}

} // namespace

bool detail::readyToDraw(PixelContext& c) {
    // The member is the surfaces' own; reached through a derived class's view of it.
    struct Surface : PixelContext {
        static bool ready(PixelContext& s) { return (s.*&Surface::readyToDraw)(); }
    };
    return Surface::ready(c);
}

void detail::fillRegion(PixelContext& target, const LinedRegion& region, const RunWords& run) {
    if (run.size == 0) return;
    uint8* const base = static_cast<uint8*>(target.pixel_ptr);
    const intptr_t stride = target.bytesPerRow();
    const clipping_rect& wb = target.window_bounds;
    detail::forEachVisibleLine(
        target, region.height, &region, nullptr, [&](int32 y, int32 xs, int32 xe) {
            const LNode* first = region.FirstInLine(y);
            if (!first) return;
            uint8* row = base + (wb.top + y) * stride + static_cast<intptr_t>(wb.left) * run.size;
            fillRegionLine(row, first, xs, xe, target.pixel_w, run);
        });
}

// Region pixel (x, y) takes the source's pixel (x, y) of its own drawing area, where that lies
// in the source's memory; the rest stays as it is.
void detail::copyRegion(PixelContext& dst, const PixelContext& source, const LinedRegion& region,
                        CopyRowFn row) {
    int32 sx0, sx1, sy0, sy1;
    if (!windowInMemory(source, sx0, sx1, sy0, sy1)) return;
    if (!row && source.pixel_size != dst.pixel_size) return;
    uint8* const base = static_cast<uint8*>(dst.pixel_ptr);
    const uint8* const src = static_cast<const uint8*>(source.pixel_ptr);
    const int64 ps = dst.pixel_size, sps = source.pixel_size;
    const int64 stride = dst.bytesPerRow(), srcStride = source.bytesPerRow();
    const clipping_rect &wb = dst.window_bounds, &swb = source.window_bounds;
    const int32 lines = region.height < sy1 + 1 ? region.height : sy1 + 1;
    detail::forEachVisibleLine(dst, lines, &region, nullptr, [&](int32 y, int32 xs, int32 xe) {
        if (y < sy0) return;
        if (xs < sx0) xs = sx0;
        if (xe > sx1) xe = sx1;
        const LNode* first = region.FirstInLine(y);
        if (!first || xs > xe) return;
        uint8* const dstRow = base + (wb.top + y) * stride + wb.left * ps;
        const uint8* const srcRow = src + (swb.top + y) * srcStride + swb.left * sps;
        detail::forEachRun(first, xs, xe, [&](int32 a, int32 b) {
            const int32 n = b - a + 1;
            if (!copyLengthOk(n, dst.pixel_w)) return;
            if (row)
                row(source, srcRow + a * sps, dst, dstRow + a * ps, n);
            else
                copyBytes(dstRow + a * ps, srcRow + a * sps, static_cast<size_t>(n * ps));
        });
    });
}

void PixelContext::SetLinedRegion(const LinedRegion& region) {
    if (!readyToDraw()) return;
    const Point rs = region.Size(), window = detail::windowSize(*this);
    if (window != rs) {
        detail::printShadeMismatch(rs, window);
        return;
    }
    // Runs of 3-byte pixels have no fill.
    detail::RunWords run;
    if (!detail::withPixelFormat(*this, [&](auto px) {
            run = px.run(detail::foregroundForms(*this), detail::RunKind::region);
        }))
        return;
    detail::fillRegion(*this, region, run);
}

void PixelContext::CopyLinedRegion(PixelContext& source, const LinedRegion& region) {
    if (!readyToDraw()) return;
    const Point rs = region.Size(), window = detail::windowSize(*this);
    if (window != rs) {
        detail::printShadeMismatch(rs, window);
        return;
    }
    if (!source.describesMemory()) return;
    if (!sameLayout(source, *this))
        detail::copyRegion(*this, source, region,
                           source.pixel_size == pixel_size ? nullptr
                                                           : detail::copyRowFor(source, *this));
    else if (source.pixel_ptr != pixel_ptr)
        copyAtOffsets(*this, source, region);
}

void PixelContext::CopyLinedRegionUpdating(PixelContext& source, const LinedRegion& current,
                                           const LinedRegion& previous) {
    if (!readyToDraw()) return;
    const Point window = detail::windowSize(*this), ps = previous.Size();
    if (ps != window || current.Size() != window) {
        detail::printEraseMismatch(ps, window);
        return;
    }
    // The source is addressed in window coordinates with its own row length; pixels of
    // another size could not be copied, and nothing outside its memory is read.
    if (!source.describesMemory() || source.pixel_size != pixel_size) return;

    const intptr_t size = pixel_size;
    uint8* const base = static_cast<uint8*>(pixel_ptr);
    const uint8* const src = static_cast<const uint8*>(source.pixel_ptr);
    const intptr_t stride = bytesPerRow(), srcStride = source.bytesPerRow();
    const int32 lines = previous.height < source.pixel_h ? previous.height : source.pixel_h;
    detail::forEachVisibleLine(*this, lines, &previous, &current, [&](int32 y, int32 xs, int32 xe) {
        if (xs < 0) xs = 0;
        if (xe > source.pixel_w - 1) xe = source.pixel_w - 1;
        if (xs > xe) return;
        const LNode* p = previous.FirstInLine(y);
        const LNode* c = current.FirstInLine(y);
        if (!p && !c) return;
        uint8* dstRow = base + (window_bounds.top + y) * stride + window_bounds.left * size;
        const uint8* srcRow = src + y * srcStride;
        // Pieces follow each other without gaps where the regions meet; all come from the
        // same source, so neighbouring pieces are copied as one.
        int32 ra = 0, rb = -2;
        auto flush = [&] {
            const int32 n = rb - ra + 1;
            if (n <= 0 || !copyLengthOk(n, pixel_w)) return;
            copyBytes(dstRow + ra * size, srcRow + ra * size, static_cast<size_t>(n) * size);
        };
        auto copy = [&](int32 a, int32 b) {
            if (a == rb + 1) {
                rb = b;
                return;
            }
            flush();
            ra = a;
            rb = b;
        };
        detail::forEachUnionPiece(p, c, xs, xe, copy, copy, copy);
        flush();
    });
}

} // namespace pixel
} // namespace kuv
