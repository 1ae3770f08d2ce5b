// The span walks shared by the region transfers: which columns of one line of one clip
// rectangle each transfer touches, and in which role. Callers turn the pieces into memory
// runs. Not part of the public API.
//
// Every walk takes the clip rectangle's window columns xs .. xe and hands out pieces a .. b
// with xs <= a <= b <= xe, in ascending order, never overlapping. Spans with to < from are
// passed over. Lines are in key order, so a span starting beyond xe ends the walk.
#pragma once

#include "pixel/LNode.h"
#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "platform/support/Messages.h"
#include "platform/support/SupportDefs.h"

namespace kuv {
namespace pixel {
namespace detail {

// Width and height of a surface's drawing area, as the regions drawn on it must have.
inline Point windowSize(const PixelContext& c) {
    return Point(static_cast<float>(c.window_bounds.right - c.window_bounds.left),
                 static_cast<float>(c.window_bounds.bottom - c.window_bounds.top));
}

// The lines the transfers print when a region does not fit the surface.
inline void printShadeMismatch(const Point& region, const Point& window) {
    kuv::detail::Print("ShadeLinedRegionMono: size mismatch (%f/%f),(%f/%f)\n", region.x, region.y,
                       window.x, window.y);
}

inline void printEraseMismatch(const Point& region, const Point& window) {
    kuv::detail::Print("eraselinedregion size mismatch (%f/%f),(%f/%f)\n", region.x, region.y,
                       window.x, window.y);
}

// Walking a line chases pointers through nodes spread over the pool. Lines ahead the trees
// are fetched level by level, each level's nodes having arrived since it was asked for, so
// that the walk of a line finds its upper nodes in the cache. A line's walk takes less time
// than a fetch from the shared cache (where the frame's writes push the pool), hence a few
// lines between the levels.
inline void prefetchNode(const LNode* n) {
    if (n) __builtin_prefetch(n);
}

inline void prefetchChildren(const LNode* n) {
    if (n) {
        prefetchNode(n->l);
        prefetchNode(n->r);
    }
}

inline void warmLines(const LinedRegion* region, int32 y, int32 last) {
    if (!region) return;
    LNode* const* lines = region->buffer;
    constexpr int32 kLead = 3; // lines between the levels
    if (y + 4 * kLead <= last) prefetchNode(lines[y + 4 * kLead]);
    if (y + 3 * kLead <= last) prefetchChildren(lines[y + 3 * kLead]);
    if (y + 2 * kLead <= last)
        if (const LNode* n = lines[y + 2 * kLead]) {
            prefetchChildren(n->l);
            prefetchChildren(n->r);
        }
    if (y + kLead <= last)
        if (const LNode* n = lines[y + kLead]) {
            // The left spine, where the walk starts, one level further.
            if (const LNode* c = n->l) {
                prefetchChildren(c->l);
                if (c->r) prefetchNode(c->r->l);
            }
            if (const LNode* c = n->r) prefetchChildren(c->l);
        }
}

// Every window line of every clip rectangle of c (cut to the memory) that holds region lines:
// line(y, xs, xe) with the rectangle's window columns xs .. xe.
template <class LineFn>
inline void forEachVisibleLine(const PixelContext& c, int32 lines, const LinedRegion* a,
                               const LinedRegion* b, LineFn&& line) {
    const clipping_rect& window = c.window_bounds;
    for (int32 i = 0; i < c.clip_list_count; ++i) {
        clipping_rect r;
        if (!clipToMemory(c, i, r)) continue;
        const int32 xs = r.left - window.left, xe = r.right - window.left;
        int32 y0 = r.top - window.top, y1 = r.bottom - window.top;
        if (y0 < 0) y0 = 0;
        if (y1 > lines - 1) y1 = lines - 1;
        for (int32 y = y0; y <= y1; ++y) {
            warmLines(a, y, y1);
            warmLines(b, y, y1);
            line(y, xs, xe);
        }
    }
}

inline const LNode* liveFrom(const LNode* n) {
    while (n && n->to < n->from) n = n->Next();
    return n;
}

inline int32 min3(int32 a, int32 b, int32 c) {
    const int32 m = a < b ? a : b;
    return m < c ? m : c;
}

// The columns a region covers on one line, as maximal runs: overlapping and touching spans
// come out as one run. (Fill and copy: which span a column came from does not matter.)
template <class Run> inline void forEachRun(const LNode* n, int32 xs, int32 xe, Run&& run) {
    int32 ra = 0, rb = xs - 1; // pending run, empty while rb < ra
    bool pending = false;
    for (; n; n = n->Next()) {
        const int32 from = n->from, to = n->to;
        if (to < from) continue;
        if (from > xe) break;
        const int32 a = from > xs ? from : xs;
        const int32 b = to < xe ? to : xe;
        if (b < a) continue;
        if (pending && a <= rb + 1) {
            if (b > rb) rb = b;
            continue;
        }
        if (pending) run(ra, rb);
        ra = a;
        rb = b;
        pending = true;
    }
    if (pending) run(ra, rb);
}

// The piece of span n from column x on, cut to xe: piece(a, b) when it is not empty, and x
// moves past it. False when n starts beyond xe, where the line goes on only outside the
// rectangle.
template <class Piece> inline bool takePiece(const LNode* n, int32& x, int32 xe, Piece&& piece) {
    const int32 a = n->from > x ? n->from : x;
    if (a > xe) return false;
    const int32 e = n->to < xe ? n->to : xe;
    if (a <= e) {
        piece(a, e);
        x = e + 1;
    }
    return true;
}

// The union of two lines, each column once. `lead` and `other` are the two lines' first
// spans. While spans of `lead` are left, the earlier-starting span gives the next piece (a tie
// goes to `lead`), and a span of `other` only up to the column before the next `lead` span:
// onLead(a, b) and onOther(a, b). What `other` covers after the last `lead` span comes out
// as onOtherRest(a, b).
template <class Lead, class Other, class Rest>
inline void forEachUnionPiece(const LNode* lead, const LNode* other, int32 xs, int32 xe,
                              Lead&& onLead, Other&& onOther, Rest&& onOtherRest) {
    int32 x = xs;
    const LNode* p = liveFrom(lead);
    const LNode* c = liveFrom(other);
    while (p && x <= xe) {
        const int32 ps = p->from > x ? p->from : x;
        if (!c || ps <= (c->from > x ? c->from : x)) {
            if (!takePiece(p, x, xe, onLead)) return; // both lines go on only beyond xe
            p = liveFrom(p->Next());
        } else {
            // c starts before p and p after x: inside the rectangle this piece is empty only
            // when c ended before x, and the skip below moves c on.
            const int32 cs = c->from > x ? c->from : x;
            if (cs > xe) return;
            const int32 e = min3(c->to, xe, p->from - 1);
            if (cs <= e) {
                onOther(cs, e);
                x = e + 1;
            }
        }
        while (c && c->to < x) c = liveFrom(c->Next());
    }
    for (; c && x <= xe; c = liveFrom(c->Next()))
        if (!takePiece(c, x, xe, onOtherRest)) return;
}

// The overlay preparation's walk over the current line c and the previous line p, piece by
// piece: onTakeRestore(a, b) for columns of c before the next p span, onCompareRestore(a, b)
// for columns of p before the next c span and for the overlap of the two, onCompare(a, b) for
// what p covers after the line's last c span.
template <class TakeRestore, class CompareRestore, class Compare>
inline void forEachPreparePiece(const LNode* current, const LNode* previous, int32 xs, int32 xe,
                                TakeRestore&& onTakeRestore, CompareRestore&& onCompareRestore,
                                Compare&& onCompare) {
    int32 x = xs;
    const LNode* c = liveFrom(current);
    const LNode* p = liveFrom(previous);
    while (x <= xe) {
        if (c && p) {
            const int32 start = c->from < p->from ? c->from : p->from;
            if (start > x) x = start;
            if (x > xe) return;
            if (c->from <= p->from) {
                const int32 e = min3(c->to, p->from - 1, xe);
                if (x <= e) {
                    onTakeRestore(x, e);
                    x = e + 1;
                }
            } else {
                const int32 e = min3(p->to, c->from - 1, xe);
                if (x <= e) {
                    onCompareRestore(x, e);
                    x = e + 1;
                }
            }
            const int32 e = min3(c->to, p->to, xe);
            if (x <= e) {
                onCompareRestore(x, e);
                x = e + 1;
            }
            const bool cEnds = c->to == e, pEnds = p->to == e;
            if (cEnds) c = liveFrom(c->Next());
            if (pEnds) p = liveFrom(p->Next());
            // Neither ends only when e is xe: then x has passed xe or nothing was left there.
            if (!cEnds && !pEnds) return;
        } else if (c) {
            if (!takePiece(c, x, xe, onTakeRestore)) return;
            c = liveFrom(c->Next());
        } else if (p) {
            if (!takePiece(p, x, xe, onCompare)) return;
            p = liveFrom(p->Next());
        } else {
            return;
        }
    }
}

} // namespace detail
} // namespace pixel
} // namespace kuv
