// Rectangles in memory coordinates: outline, fill, clear; clearing the drawing area and
// darkening the whole memory.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

namespace {

// Every byte b becomes b - (b >> 4), a vector of bytes at a time: the loop is bound by its
// instructions, not by memory, so wider vectors are faster.
using ByteVector = uint8 __attribute__((vector_size(32)));

// Built twice (the template parameter gives each build its own body): here for the baseline,
// in fadeBytesWide for AVX2.
template <int Build> inline void fadeBytesLoop(uint8* p, size_t n) {
    size_t i = 0;
    for (; i + sizeof(ByteVector) <= n; i += sizeof(ByteVector)) {
        ByteVector v;
        std::memcpy(&v, p + i, sizeof v);
        v -= v >> 4;
        std::memcpy(p + i, &v, sizeof v);
    }
    for (; i < n; ++i) p[i] = static_cast<uint8>(p[i] - (p[i] >> 4));
}

#if KUV_HAVE_AVX2_PATHS
__attribute__((target("avx2"))) void fadeBytesWide(uint8* p, size_t n) {
    fadeBytesLoop<1>(p, n);
}
#endif

void fadeBytes(uint8* p, size_t n) {
#if KUV_HAVE_AVX2_PATHS
    if (detail::hasAvx2()) return fadeBytesWide(p, n);
#endif
    fadeBytesLoop<0>(p, n);
}

struct PixelBox {
    int32 x0, y0, x1, y1; // inclusive memory columns and rows
};

// Orders and clamps the corners to the memory; false for a NaN coordinate (nothing to draw).
bool cornerBox(const PixelContext& c, Point a, Point b, PixelBox& box) {
    if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y)) return false;
    if (b.x < a.x) std::swap(a.x, b.x);
    if (b.y < a.y) std::swap(a.y, b.y);
    auto clampX = [&](float v) {
        return v < 0 ? 0 : (v >= c.pixel_w ? c.pixel_w - 1 : static_cast<int32>(v));
    };
    auto clampY = [&](float v) {
        return v < 0 ? 0 : (v >= c.pixel_h ? c.pixel_h - 1 : static_cast<int32>(v));
    };
    box = PixelBox{clampX(a.x), clampY(a.y), clampX(b.x), clampY(b.y)};
    return true;
}

// Byte count of the whole memory as the offscreen contexts know it, never beyond the rows.
size_t memoryPixels(const PixelContext& c) {
    const int64 rows = static_cast<int64>(c.pixel_w) * c.pixel_h;
    return static_cast<size_t>(c.pixel_count < 0 ? 0
                                                 : (c.pixel_count < rows ? c.pixel_count : rows));
}

} // namespace

// The three draw in every format that has an encoding, through its run words; 3-byte pixels
// have none and are left alone.
void PixelContext::FillRect(Point a, Point b) {
    PixelBox box;
    if (!readyToDraw() || !cornerBox(*this, a, b, box)) return;
    detail::withPixelFormat(*this, [&](auto px) {
        using Px = decltype(px);
        const detail::RunWords run =
            px.run(detail::foregroundForms(*this), detail::RunKind::rectangle);
        const int32 width = box.x1 - box.x0 + 1;
        const intptr_t pitch = bytesPerRow();
        uint8* row = detail::pixelAddress(*this, box.x0, box.y0);
        if (width == pixel_w && pitch == intptr_t(width) * Px::kSize) {
            // Whole rows are one contiguous run.
            detail::fillRun(row, int64(width) * (box.y1 - box.y0 + 1), run);
            return;
        }
        for (int32 y = box.y0; y <= box.y1; ++y, row += pitch) detail::fillRun(row, width, run);
    });
}

void PixelContext::ClearRect(Point a, Point b) {
    PixelBox box;
    if (!readyToDraw() || !cornerBox(*this, a, b, box)) return;
    detail::withPixelFormat(*this, [&](auto px) {
        const size_t bytes = static_cast<size_t>(box.x1 - box.x0 + 1) * decltype(px)::kSize;
        const intptr_t pitch = bytesPerRow();
        uint8* row = detail::pixelAddress(*this, box.x0, box.y0);
        for (int32 y = box.y0; y <= box.y1; ++y, row += pitch) std::memset(row, 0, bytes);
    });
}

void PixelContext::DrawRect(Point a, Point b) {
    PixelBox box;
    if (!readyToDraw() || !cornerBox(*this, a, b, box)) return;
    detail::withPixelFormat(*this, [&](auto px) {
        const detail::ColourForms fg = detail::foregroundForms(*this);
        const detail::RunWords run = px.run(fg, detail::RunKind::rectangle);
        const auto pixel = px.pixel(fg);
        const int32 width = box.x1 - box.x0 + 1;
        detail::fillRun(detail::pixelAddress(*this, box.x0, box.y0), width, run);
        detail::fillRun(detail::pixelAddress(*this, box.x0, box.y1), width, run);
        const intptr_t pitch = bytesPerRow();
        uint8* left = detail::pixelAddress(*this, box.x0, box.y0);
        uint8* right = detail::pixelAddress(*this, box.x1, box.y0);
        for (int32 y = box.y0; y <= box.y1; ++y, left += pitch, right += pitch) {
            px.store(left, pixel);
            px.store(right, pixel);
        }
    });
}

void PixelContext::Clear() {
    if (!readyToDraw()) return;
    if (pixel_offscreen) {
        std::memset(pixel_ptr, 0, memoryPixels(*this) * pixel_size);
        return;
    }
    const intptr_t pitch = bytesPerRow();
    for (int32 i = 0; i < clip_list_count; ++i) {
        clipping_rect r;
        if (!clipInMemory(i, r)) continue;
        const size_t bytes = static_cast<size_t>(r.right - r.left + 1) * pixel_size;
        uint8* row = detail::pixelAddress(*this, r.left, r.top);
        for (int32 y = r.top; y <= r.bottom; ++y, row += pitch) std::memset(row, 0, bytes);
    }
}

void PixelContext::FadeToBlack(unsigned long) {
    if (!readyToDraw()) return;
    if (detail::formatSize(pixel_format) != 4) {
        kuv::detail::Print(
            "PixelContext::FadeToBlack(..) implemented for 32bit contexts only, sorry\n");
        return;
    }
    fadeBytes(static_cast<uint8*>(pixel_ptr), memoryPixels(*this) * 4);
}

} // namespace pixel
} // namespace kuv
