// An axis-aligned rectangle in float coordinates; right and bottom are inclusive pixel edges,
// so a rectangle (0, 0, 9, 9) covers 10 x 10 pixels. The default rectangle is invalid.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"
#include "Point.h"

// (The compiler's own float functions keep the maths header out of every includer.)
class KUV_EXPORT BRect {
public:
    // The edges, inclusive; the default rectangle (0, 0, -1, -1) is invalid.
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;

    // An invalid rectangle, or one of the given edges or corners.
    constexpr BRect() = default;
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    // Sets the edges; the corners.
    void Set(float l, float t, float r, float b) { left = l, top = t, right = r, bottom = b; }
    BPoint LeftTop() const { return BPoint(left, top); }
    BPoint RightBottom() const { return BPoint(right, bottom); }
    BPoint LeftBottom() const { return BPoint(left, bottom); }
    BPoint RightTop() const { return BPoint(right, top); }

    // right - left and bottom - top: one less than the pixels spanned.
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    // Whole pixels spanned minus one, as the kit counts them.
    int32 IntegerWidth() const { return static_cast<int32>(__builtin_ceilf(right - left)); }
    int32 IntegerHeight() const { return static_cast<int32>(__builtin_ceilf(bottom - top)); }
    bool IsValid() const { return left <= right && top <= bottom; }

    // Moves by (dx, dy) or to a new left-top corner; insets every edge (negative values outset);
    // the Copy forms leave this rectangle as it is.
    void OffsetBy(float dx, float dy) { left += dx, right += dx, top += dy, bottom += dy; }
    void OffsetBy(BPoint d) { OffsetBy(d.x, d.y); }
    void OffsetTo(float x, float y) { OffsetBy(x - left, y - top); }
    void OffsetTo(BPoint p) { OffsetTo(p.x, p.y); }
    void InsetBy(float dx, float dy) { left += dx, right -= dx, top += dy, bottom -= dy; }
    BRect OffsetByCopy(float dx, float dy) const {
        BRect r(*this);
        r.OffsetBy(dx, dy);
        return r;
    }
    BRect InsetByCopy(float dx, float dy) const {
        BRect r(*this);
        r.InsetBy(dx, dy);
        return r;
    }

    // Whether p or r lies wholly inside; whether two valid rectangles share a pixel.
    bool Contains(BPoint p) const {
        return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    }
    bool Contains(const BRect& r) const {
        return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
    }
    bool Intersects(const BRect& r) const {
        return IsValid() && r.IsValid() && r.left <= right && r.right >= left && r.top <= bottom &&
               r.bottom >= top;
    }
    // Intersection; invalid when the two do not meet.
    BRect operator&(const BRect& r) const {
        return BRect(__builtin_fmaxf(left, r.left), __builtin_fmaxf(top, r.top),
                     __builtin_fminf(right, r.right), __builtin_fminf(bottom, r.bottom));
    }
    // Smallest rectangle holding both.
    BRect operator|(const BRect& r) const {
        return BRect(__builtin_fminf(left, r.left), __builtin_fminf(top, r.top),
                     __builtin_fmaxf(right, r.right), __builtin_fmaxf(bottom, r.bottom));
    }
    bool operator==(const BRect& r) const {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const BRect& r) const { return !(*this == r); }
};
