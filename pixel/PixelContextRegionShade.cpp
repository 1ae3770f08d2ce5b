// Region shading: every pixel of a region gets a level from 0 to 255 (from a float array on
// each span, or from the bytes of a source surface) and the ramp turns it into the pixel
// value; background runs for the pixels of "cleared" or "off" regions that nothing shades.
// Regions are in window coordinates and walked through the clipping rectangles.
#include <cmath>
#include <cstdio>
#include <memory>

#include "pixel/ColorContinuum.h"
#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "pixel/detail/RegionWalk.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

namespace {

inline int32 max3(int32 a, int32 b, int32 c) {
    const int32 m = a > b ? a : b;
    return m > c ? m : c;
}

using detail::lowByte;

// The ramp's table of one pixel format, and the stores of a piece from levels in bytes (step
// bytes apart) or in floats (low 8 bits of the truncated value; NaN and infinities skipped).
template <class Px> const void* tableOf(const ColorContinuum* cc) {
    return cc == nullptr ? nullptr : Px::rampTable(*cc);
}

template <class Px>
void shadeFromBytes(uint8* d, const uint8* s, intptr_t step, int32 n, const void* table) {
    using T = typename Px::Storage;
    const T* entries = static_cast<const T*>(table);
    for (int32 i = 0; i < n; ++i, d += Px::kSize, s += step) detail::store<T>(d, entries[*s]);
}

template <class Px> void shadeFromFloats(uint8* d, const float* f, int32 n, const void* table) {
    using T = typename Px::Storage;
    const T* entries = static_cast<const T*>(table);
    for (int32 i = 0; i < n; ++i, d += Px::kSize) {
        uint8 level;
        if (lowByte(f[i], level)) detail::store<T>(d, entries[level]);
    }
}

// The shading of the context's pixel format, chosen once per operation; 3-byte pixels have no
// table, so nothing is shaded on them.
struct Shading {
    const void* (*table)(const ColorContinuum*) = [](const ColorContinuum*) -> const
        void* { return nullptr; };
    void (*fromBytes)(uint8*, const uint8*, intptr_t, int32, const void*) = nullptr;
    void (*fromFloats)(uint8*, const float*, int32, const void*) = nullptr;
};

// False, leaving s without table, for a format that cannot be drawn.
bool shadingOf(const PixelContext& c, Shading& s) {
    return detail::withPixelFormat(c, [&](auto px) {
        using Px = decltype(px);
        s.table = tableOf<Px>;
        s.fromBytes = shadeFromBytes<Px>;
        s.fromFloats = shadeFromFloats<Px>;
    });
}

// A surface read as a plane of levels: the first byte of its pixel (x, y), with its own row
// length, and only inside its memory.
struct LevelPlane {
    const uint8* base = nullptr;
    int32 w = 0, h = 0, size = 0;
    intptr_t stride = 0;

    // Cuts columns a .. b of line y to the plane; false when nothing of them lies on it.
    bool cut(int32 y, int32& a, int32& b) const {
        if (base == nullptr || y < 0 || y >= h) return false;
        if (a < 0) a = 0;
        if (b > w - 1) b = w - 1;
        return a <= b;
    }
    const uint8* at(int32 x, int32 y) const {
        return base + static_cast<intptr_t>(y) * stride + static_cast<intptr_t>(x) * size;
    }
};

// This context's memory addressed in window coordinates.
struct Target {
    uint8* base;
    intptr_t stride;
    int32 size, left, top;
    detail::RunWords background; // made once per operation

    uint8* at(int32 x, int32 y) const {
        return base + static_cast<intptr_t>(top + y) * stride +
               static_cast<intptr_t>(left + x) * size;
    }
};

Target targetOf(const PixelContext& c) {
    return Target{static_cast<uint8*>(c.pixel_ptr),
                  c.bytesPerRow(),
                  c.pixel_size,
                  c.window_bounds.left,
                  c.window_bounds.top,
                  detail::backgroundRun(c)};
}

using detail::printEraseMismatch;
using detail::windowSize;

// Background for window columns a .. b of line y; a piece never exceeds one row.
void resetPiece(const PixelContext& c, const Target& t, int32 a, int32 b, int32 y) {
    const int32 len = b - a + 1;
    if (len < 0 || len > c.pixel_w) {
        kuv::detail::Print("ShadeVLine(): len too long or < 0: %i\n", len);
        return;
    }
    detail::fillRun(t.at(a, y), len, t.background); // ResetVLine's run
}

// Columns a .. b of window line y shaded with levels from the plane at the same window
// position; only what lies on the plane is shaded.
void shadeFromPlane(const Shading& shading, const LevelPlane& plane, const Target& t,
                    const void* table, int32 a, int32 b, int32 y) {
    if (table == nullptr || !plane.cut(y, a, b)) return;
    shading.fromBytes(t.at(a, y), plane.at(a, y), plane.size, b - a + 1, table);
}

} // namespace

void PixelContext::ShadeLinedRegionUCharArray(const LinedRegion& region) {
    if (!readyToDraw()) return;
    const Point window = windowSize(*this), size = region.Size();
    if (size != window) {
        printEraseMismatch(size, window);
        return;
    }
    // Without a ramp, or on 3-byte pixels, there is nothing to write.
    Shading shading;
    if (!shadingOf(*this, shading)) return;
    const void* table = shading.table(color_continuum);
    if (table == nullptr) return;
    const Target t = targetOf(*this);
    detail::forEachVisibleLine(
        *this, region.height, &region, nullptr, [&](int32 y, int32 xs, int32 xe) {
            int32 g = xs;
            for (const LNode* n = region.FirstInLine(y); n; n = n->Next()) {
                if (n->to < n->from || n->data == nullptr) continue; // no pixels or no levels
                if (n->from > xe) break; // the later spans start further right still
                // Every piece lies within xs .. xe, also after a cursor moved back. Pixel
                // from + k takes element k, so a gradient stays in place when a clip
                // rectangle or an earlier span cuts its start.
                const int32 start = max3(n->from, g, xs);
                const int32 end = n->to < xe ? n->to : xe;
                if (start <= end)
                    shading.fromFloats(t.at(start, y),
                                       static_cast<const float*>(n->data) + (start - n->from),
                                       end - start + 1, table);
                g = end + 1;
            }
        });
}

void PixelContext::ShadeLinedRegionUpdating(PixelContext& source, const LinedRegion& cleared,
                                            const LinedRegion& shaded) {
    if (!readyToDraw()) return;
    const Point window = windowSize(*this), size = shaded.Size();
    if (size != window || cleared.Size() != window) {
        printEraseMismatch(size, window);
        return;
    }
    Shading shading;
    if (!shadingOf(*this, shading)) return;
    const void* table = shading.table(color_continuum);
    LevelPlane plane;
    if (source.readyToDraw())
        plane = LevelPlane{static_cast<const uint8*>(source.pixel_ptr), source.pixel_w,
                           source.pixel_h, source.pixel_size, source.bytesPerRow()};
    const Target t = targetOf(*this);
    detail::forEachVisibleLine(
        *this, shaded.height, &shaded, &cleared, [&](int32 y, int32 xs, int32 xe) {
            const LNode* s = shaded.FirstInLine(y);
            const LNode* c = cleared.FirstInLine(y);
            if (!s && !c) return;
            auto shade = [&](int32 a, int32 b) {
                shadeFromPlane(shading, plane, t, table, a, b, y);
            };
            auto reset = [&](int32 a, int32 b) { resetPiece(*this, t, a, b, y); };
            detail::forEachUnionPiece(s, c, xs, xe, shade, reset, reset);
        });
}

void PixelContext::ShadeMultiLinedRegionOnOff(LinedRegion** on, PixelContext** sources,
                                              long on_count, LinedRegion** off, long off_count,
                                              ColorContinuum** ramps, long ramp_count) {
    if (!readyToDraw()) return;
    if (sources == nullptr || sources[0] == nullptr) return;
    // Missing lists, or no ramp to choose from: nothing is drawn.
    if (on_count < 0 || off_count < 0 || (on_count > 0 && on == nullptr) ||
        (off_count > 0 && off == nullptr) || ramps == nullptr || ramp_count < 1)
        return;
    Shading shading;
    if (!shadingOf(*this, shading)) return;
    const long count = on_count + off_count;
    if (count == 0) return;

    // One cursor per region; only more than a few dozen regions need the heap.
    constexpr long kLocal = 64;
    const LNode* local[kLocal];
    std::unique_ptr<const LNode*[]> heap;
    const LNode** cursor = local;
    if (count > kLocal) {
        heap.reset(new (std::nothrow) const LNode*[count]);
        if (!heap) return;
        cursor = heap.get();
    }
    auto regionAt = [&](long k) -> const LinedRegion* {
        return k < on_count ? on[k] : off[k - on_count];
    };

    const Target t = targetOf(*this);
    for (int32 i = 0; i < clip_list_count; ++i) {
        clipping_rect r;
        if (!clipInMemory(i, r)) continue;
        const int32 xs = r.left - window_bounds.left, xe = r.right - window_bounds.left;
        for (int32 y = r.top - window_bounds.top; y <= r.bottom - window_bounds.top; ++y) {
            bool any = false;
            for (long k = 0; k < count; ++k) {
                const LinedRegion* region = regionAt(k);
                cursor[k] = region ? region->FirstInLine(y) : nullptr;
                any = any || cursor[k];
            }
            int32 x = xs;
            while (any && x <= xe) {
                // Choice: the on-span starting first (ties: the one ending first), unless an
                // off-span starts before it. B is the chosen span's own start.
                long chosen = -1;
                int32 B = 10000, T = 10000;
                for (long k = 0; k < on_count; ++k) {
                    const LNode* n = cursor[k];
                    if (!n) continue;
                    const int32 s = n->from > x ? n->from : x;
                    if (s < B || (s == B && n->to < T)) chosen = k, B = n->from, T = n->to;
                }
                for (long k = on_count; k < count; ++k) {
                    const LNode* n = cursor[k];
                    if (n && (n->from > x ? n->from : x) < B) chosen = k, B = n->from, T = n->to;
                }
                if (chosen < 0) break; // what is left starts at column 10000 or beyond
                const LNode* n = cursor[chosen];
                const int32 a = n->from > x ? n->from : x;
                // The chosen piece starts first: nothing else starts inside the rectangle.
                if (a > xe) break;
                const bool isOn = chosen < on_count;
                const long index = isOn ? chosen : chosen - on_count;
                UseColorContinuum(ramps[index % ramp_count]);
                x = a;
                int32 b = n->to < xe ? n->to : xe;
                if (!isOn)
                    for (long k = 0; k < on_count; ++k)
                        if (cursor[k] && cursor[k]->from <= b) b = cursor[k]->from - 1;
                if (a <= b) {
                    if (isOn) {
                        LevelPlane plane;
                        PixelContext* src = sources[index];
                        if (src && src->readyToDraw())
                            plane =
                                LevelPlane{static_cast<const uint8*>(src->pixel_ptr), src->pixel_w,
                                           src->pixel_h, src->pixel_size, src->bytesPerRow()};
                        shadeFromPlane(shading, plane, t, shading.table(color_continuum), a, b, y);
                    } else {
                        resetPiece(*this, t, a, b, y);
                    }
                    x = b + 1;
                }
                // Every cursor moves past the spans that end at or before the piece's end.
                any = false;
                for (long k = 0; k < count; ++k) {
                    while (cursor[k] && cursor[k]->to <= b) cursor[k] = cursor[k]->Next();
                    any = any || cursor[k];
                }
            }
        }
    }
}

} // namespace pixel
} // namespace kuv
