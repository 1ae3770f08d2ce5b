// Region fill, region copy and the updating copy: a region's spans, line by line through the
// clip rectangles, each visible piece one run along a row.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "pixel/detail/RegionWalk.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

namespace {

// One line of the region in the foreground, each visible piece one run.
void fillRegionLine(uint8* row, const LNode* first, int32 xs, int32 xe, int32 pixel_w,
                    const detail::RunWords& run) {
    detail::forEachRun(first, xs, xe, [&](int32 a, int32 b) {
        const int32 n = b - a + 1;
        if (n < 0 || n > pixel_w) {
            kuv::detail::Print("SetVLine(): len too long or < 0: %i\n", n);
            return;
        }
        detail::fillRun(row + static_cast<intptr_t>(a) * run.size, n, run);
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
                if (bytes > 0) std::memmove(base + off, src + off, static_cast<size_t>(bytes));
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

// CopyRect takes float coordinates, exact up to 2^24.
bool floatExact(const PixelContext& c) {
    return c.pixel_w <= (1 << 24) && c.pixel_h <= (1 << 24);
}

// Region pixel (x, y) takes the source's pixel (x, y) of its own drawing area, where that lies
// in the source's memory; the rest stays as it is. Pixels of another size are converted as
// CopyRect converts them, run by run.
void copyByWindow(PixelContext& dst, PixelContext& source, const LinedRegion& region) {
    int32 sx0, sx1, sy0, sy1;
    if (!windowInMemory(source, sx0, sx1, sy0, sy1)) return;
    const bool convert = source.pixel_size != dst.pixel_size;
    if (convert && !(floatExact(dst) && floatExact(source))) return;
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
        const int32 dy = wb.top + y, sy = swb.top + y;
        const int64 dstOff = dy * stride + wb.left * ps, srcOff = sy * srcStride + swb.left * sps;
        detail::forEachRun(first, xs, xe, [&](int32 a, int32 b) {
            const int32 n = b - a + 1;
            if (!copyLengthOk(n, dst.pixel_w)) return;
            if (convert)
                dst.CopyRectAnyColorSpace(Point(float(swb.left + a), float(sy)),
                                          Point(float(wb.left + a), float(dy)), Point(float(n), 1),
                                          &source);
            else
                std::memmove(base + dstOff + a * ps, src + srcOff + a * sps,
                             static_cast<size_t>(n * ps));
        });
    });
}

} // namespace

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

    uint8* const base = static_cast<uint8*>(pixel_ptr);
    const intptr_t stride = bytesPerRow();
    detail::forEachVisibleLine(
        *this, region.height, &region, nullptr, [&](int32 y, int32 xs, int32 xe) {
            const LNode* first = region.FirstInLine(y);
            if (!first) return;
            uint8* row = base + (window_bounds.top + y) * stride +
                         static_cast<intptr_t>(window_bounds.left) * pixel_size;
            fillRegionLine(row, first, xs, xe, pixel_w, run);
        });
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
        copyByWindow(*this, source, region);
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
            std::memmove(dstRow + ra * size, srcRow + ra * size, static_cast<size_t>(n) * size);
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
