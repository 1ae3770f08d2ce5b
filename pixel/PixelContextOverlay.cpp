// The overlay transfers: keeping the backdrop a copy of what the screen shows under the
// display's components, and putting frames over it.
//
// They serve one geometry: this screen's window at the memory origin with one clip rectangle,
// and a backdrop and base map with the screen's row length and pixel size and at least its
// rows. Then one byte offset is the same pixel in all three memories. Any other geometry is
// refused without touching memory: the preparation and the commit would address the
// surfaces differently there.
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

bool sharesLayout(const PixelContext& screen, const PixelContext& other) {
    // Rows of pixel_w pixels, unpadded, in all three.
    const intptr_t row = static_cast<intptr_t>(screen.pixel_w) * screen.pixel_size;
    return other.pixel_ptr && other.pixel_w == screen.pixel_w &&
           other.pixel_size == screen.pixel_size && other.pixel_h >= screen.pixel_h &&
           screen.bytesPerRow() == row && other.bytesPerRow() == row;
}

// The three memories of one overlay line, and the piece operations on them. Offsets are in
// bytes from each memory's start; `limit` is the screen's size, the smallest of the three.
struct OverlayLine {
    uint8* screen;
    uint8* backdrop;
    uint8* basemap;
    size_t row;   // offset of the line's first pixel
    size_t size;  // bytes per pixel
    size_t limit; // bytes of every memory at least
    int32 pixel_w;

    bool lengthOk(int32 a, int32 b) const {
        const int32 n = b - a + 1;
        if (n < 0 || n > pixel_w) {
            kuv::detail::Print("CopyVLine(): len too long or < 0: %i\n", n);
            return false;
        }
        return true;
    }
    size_t at(int32 a) const { return row + static_cast<size_t>(a) * size; }
    size_t bytes(int32 a, int32 b) const { return static_cast<size_t>(b - a + 1) * size; }

    // Screen into backdrop.
    void take(int32 a, int32 b) const {
        if (lengthOk(a, b)) std::memmove(backdrop + at(a), screen + at(a), bytes(a, b));
    }
    // Backdrop into base map.
    void restore(int32 a, int32 b) const {
        if (lengthOk(a, b)) std::memmove(basemap + at(a), backdrop + at(a), bytes(a, b));
    }
    // Base map (or backdrop) into screen.
    void commit(const uint8* from, int32 a, int32 b) const {
        if (lengthOk(a, b)) std::memmove(screen + at(a), from + at(a), bytes(a, b));
    }

    // One step: the 16-bit word at offset k. Where the word would pass the end of the
    // memory (1-byte pixels, last pixel) only the byte that exists is compared.
    void compareWord(size_t k) const {
        if (k + 1 < limit) {
            const uint16 s = detail::load<uint16>(screen + k);
            if (s != detail::load<uint16>(basemap + k)) detail::store<uint16>(backdrop + k, s);
        } else if (screen[k] != basemap[k]) {
            backdrop[k] = screen[k];
        }
    }

    // Compare-and-take in steps of one byte over offsets a * size .. b * size of the line.
    // Steps whose words agree do nothing, so runs of equal bytes are passed over eight steps
    // at a time.
    void compareAndTake(int32 a, int32 b) const {
        if (!lengthOk(a, b)) return;
        size_t k = at(a);
        const size_t last = at(b);
        while (k + 8 <= last && k + 9 <= limit) {
            if (detail::load<uint64>(screen + k) == detail::load<uint64>(basemap + k) &&
                screen[k + 8] == basemap[k + 8]) {
                k += 8;
                continue;
            }
            for (size_t j = 0; j < 8; ++j) compareWord(k + j);
            k += 8;
        }
        for (; k <= last; ++k) compareWord(k);
    }

    // The earlier form: one word per pixel, at the pixel's first byte.
    void compareAndTakePerPixel(int32 a, int32 b) const {
        if (!lengthOk(a, b)) return;
        for (int32 x = a; x <= b; ++x) compareWord(at(x));
    }
};

} // namespace

namespace {

// The common frame of the three transfers: validation, the size check, the geometry they
// serve, then every line of the clip rectangle on which either region has spans, with the
// first spans of current (c) and previous (p).
template <class LineFn>
void overlayFrame(PixelContext& screen, bool ready, PixelContext& backdrop, PixelContext& basemap,
                  const LinedRegion& previous, const LinedRegion& current, LineFn&& line) {
    if (!ready) return;
    const clipping_rect& wb = screen.window_bounds;
    const Point window = detail::windowSize(screen), cs = current.Size();
    if (cs != window || previous.Size() != window) {
        detail::printEraseMismatch(cs, window);
        return;
    }
    clipping_rect clip;
    if (wb.left != 0 || wb.top != 0 || screen.clip_list_count != 1 ||
        !detail::clipToMemory(screen, 0, clip) || !sharesLayout(screen, backdrop) ||
        !sharesLayout(screen, basemap))
        return;

    OverlayLine ol;
    ol.screen = static_cast<uint8*>(screen.pixel_ptr);
    ol.backdrop = static_cast<uint8*>(backdrop.pixel_ptr);
    ol.basemap = static_cast<uint8*>(basemap.pixel_ptr);
    ol.size = static_cast<size_t>(screen.pixel_size);
    ol.limit = static_cast<size_t>(screen.pixel_w) * screen.pixel_h * ol.size;
    ol.pixel_w = screen.pixel_w;
    int32 y0 = clip.top, y1 = clip.bottom;
    if (y0 < 0) y0 = 0;
    if (y1 > current.height - 1) y1 = current.height - 1;
    for (int32 y = y0; y <= y1; ++y) {
        const LNode* c = current.FirstInLine(y);
        const LNode* p = previous.FirstInLine(y);
        if (!c && !p) continue;
        ol.row = static_cast<size_t>(y) * screen.pixel_w * ol.size;
        line(ol, c, p, clip.left, clip.right);
    }
}

} // namespace

void PixelContext::CopyLinedRegionOverlay_PrepareBasemap(PixelContext& backdrop,
                                                         PixelContext& basemap,
                                                         const LinedRegion& previous,
                                                         const LinedRegion& current) {
    overlayFrame(*this, readyToDraw(), backdrop, basemap, previous, current,
                 [&](const OverlayLine& ol, const LNode* c, const LNode* p, int32 xs, int32 xe) {
                     detail::forEachPreparePiece(
                         c, p, xs, xe,
                         [&](int32 a, int32 b) {
                             ol.take(a, b);
                             ol.restore(a, b);
                         },
                         [&](int32 a, int32 b) {
                             ol.compareAndTake(a, b);
                             ol.restore(a, b);
                         },
                         [&](int32 a, int32 b) { ol.compareAndTake(a, b); });
                 });
}

void PixelContext::CopyLinedRegionOverlay_Commit(PixelContext& backdrop, PixelContext& basemap,
                                                 const LinedRegion& previous,
                                                 const LinedRegion& current) {
    overlayFrame(*this, readyToDraw(), backdrop, basemap, previous, current,
                 [&](const OverlayLine& ol, const LNode* c, const LNode* p, int32 xs, int32 xe) {
                     auto fromBasemap = [&](int32 a, int32 b) { ol.commit(ol.basemap, a, b); };
                     detail::forEachUnionPiece(
                         c, p, xs, xe, fromBasemap, fromBasemap,
                         [&](int32 a, int32 b) { ol.commit(ol.backdrop, a, b); });
                 });
}

void PixelContext::CopyLinedRegionOverlay_PrepareBasemap_old(PixelContext& backdrop,
                                                             PixelContext& basemap,
                                                             const LinedRegion& previous,
                                                             const LinedRegion& current) {
    overlayFrame(*this, readyToDraw(), backdrop, basemap, previous, current,
                 [&](const OverlayLine& ol, const LNode* c, const LNode* p, int32 xs, int32 xe) {
                     auto take = [&](int32 a, int32 b) { ol.take(a, b); };
                     detail::forEachUnionPiece(
                         c, p, xs, xe, [&](int32 a, int32 b) { ol.compareAndTakePerPixel(a, b); },
                         take, take);
                 });
}

} // namespace pixel
} // namespace kuv
