/*
 * Works out what is left of a set of inclusive rectangles once others are cut away, as overlapping
 * windows need. Subtract() slices the plane into horizontal bands at the top and bottom edges of
 * both sets, cuts each band as one-dimensional spans, and merges neighbouring bands that came out
 * equal. Its result is disjoint and ordered by top, then left, so equal regions give equal lists
 * and SameRects() can compare them item by item. Nothing is kept between calls.
 */
#include "platform/server/detail/ClipList.h"

#include <algorithm>
#include <cstdint>

namespace kuv {
namespace platform {

namespace {

// Half-open spans in 64 bits, so that right + 1 never overflows.
struct Span {
    int64_t from;
    int64_t to;
    bool operator==(const Span& o) const { return from == o.from && to == o.to; }
};

// Sorts spans and joins those that overlap or touch.
void normalize(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    // Compacts in place: out never runs ahead of the span being read, so no unread span is
    // overwritten. [0,10) and [10,15) touch and become [0,15).
    size_t out = 0;
    for (const Span& s : spans) {
        if (out > 0 && s.from <= spans[out - 1].to) {
            spans[out - 1].to = std::max(spans[out - 1].to, s.to);
        } else {
            spans[out++] = s;
        }
    }
    spans.resize(out);
}

// a minus b; both sorted and disjoint.
void subtractSpans(const std::vector<Span>& a, const std::vector<Span>& b, std::vector<Span>& out) {
    out.clear();
    size_t j = 0;
    for (Span s : a) {
        while (j < b.size() && b[j].to <= s.from) ++j;
        // k leaves j where it is, since one cut span can reach over several spans of a. Taking
        // [3,5) from [0,10) emits [0,3) here and leaves [5,10) for the push after the loop.
        for (size_t k = j; k < b.size() && b[k].from < s.to; ++k) {
            if (b[k].from > s.from) out.push_back(Span{s.from, b[k].from});
            s.from = std::max(s.from, b[k].to);
            if (s.from >= s.to) break;
        }
        if (s.from < s.to) out.push_back(s);
    }
}

void collect(const std::vector<clipping_rect>& rects, std::vector<clipping_rect>& out,
             std::vector<int64_t>& edges) {
    for (const clipping_rect& r : rects) {
        if (IsEmpty(r)) continue;
        out.push_back(r);
        edges.push_back(r.top);
        edges.push_back(int64_t(r.bottom) + 1);
    }
}

// The spans of the rectangles that cover the band starting at y (bands never cross an edge).
void spansAt(const std::vector<clipping_rect>& rects, int64_t y, std::vector<Span>& out) {
    out.clear();
    for (const clipping_rect& r : rects)
        if (r.top <= y && y <= r.bottom) out.push_back(Span{r.left, int64_t(r.right) + 1});
    normalize(out);
}

void emit(const std::vector<Span>& spans, int64_t top, int64_t bottom,
          std::vector<clipping_rect>& out) {
    for (const Span& s : spans)
        out.push_back(clipping_rect{int32(s.from), int32(top), int32(s.to - 1), int32(bottom - 1)});
}

} // namespace

bool IsEmpty(const clipping_rect& r) {
    return r.right < r.left || r.bottom < r.top;
}

// Rectangles that do not meet give an inverted result, which IsEmpty() recognises: columns 0 to 9
// and 20 to 29 give left 20, right 9.
clipping_rect Intersection(const clipping_rect& a, const clipping_rect& b) {
    return clipping_rect{std::max(a.left, b.left), std::max(a.top, b.top),
                         std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool SameRect(const clipping_rect& a, const clipping_rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameRects(const std::vector<clipping_rect>& a, const std::vector<clipping_rect>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameRect);
}

// Cutting {3,3,5,5} out of {0,0,9,9} gives edges 0, 3, 6 and 10, and four pieces: the full rows 0
// to 2, the two sides of rows 3 to 5, and the full rows 6 to 9.
std::vector<clipping_rect> Subtract(const std::vector<clipping_rect>& pieces,
                                    const std::vector<clipping_rect>& cut) {
    std::vector<clipping_rect> keep, take;
    std::vector<int64_t> edges;
    collect(pieces, keep, edges);
    if (keep.empty()) return {};
    collect(cut, take, edges);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<clipping_rect> out;
    std::vector<Span> have, minus, band, open;
    int64_t openTop = 0, openBottom = 0;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        spansAt(keep, edges[i], have);
        spansAt(take, edges[i], minus);
        subtractSpans(have, minus, band);
        // A band that repeats the one just above grows it instead of starting a new one.
        if (!open.empty() && openBottom == edges[i] && band == open) {
            openBottom = edges[i + 1];
            continue;
        }
        // open is empty on the first pass and after a band with nothing left; emit() then adds
        // nothing.
        emit(open, openTop, openBottom, out);
        open.swap(band);
        openTop = edges[i];
        openBottom = edges[i + 1];
    }
    emit(open, openTop, openBottom, out);
    return out;
}

std::vector<clipping_rect> VisiblePieces(const clipping_rect& frame, const clipping_rect& screen,
                                         const std::vector<clipping_rect>& inFront) {
    return Subtract({Intersection(frame, screen)}, inFront);
}

clipping_rect BoundingBox(const std::vector<clipping_rect>& pieces) {
    if (pieces.empty()) return clipping_rect{0, 0, -1, -1};
    clipping_rect box = pieces.front();
    for (const clipping_rect& r : pieces) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

} // namespace platform
} // namespace kuv
