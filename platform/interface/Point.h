// A position on the screen or in a bitmap, in float pixel units.
#pragma once

#include "../support/Export.h"

class KUV_EXPORT BPoint {
public:
    // The coordinates.
    float x = 0;
    float y = 0;

    // The origin, or (px, py).
    constexpr BPoint() = default;
    constexpr BPoint(float px, float py) : x(px), y(py) {}

    // Sets both coordinates; sums, differences and exact comparisons.
    void Set(float px, float py) { x = px, y = py; }
    BPoint operator+(const BPoint& p) const { return BPoint(x + p.x, y + p.y); }
    BPoint operator-(const BPoint& p) const { return BPoint(x - p.x, y - p.y); }
    BPoint& operator+=(const BPoint& p) {
        x += p.x, y += p.y;
        return *this;
    }
    BPoint& operator-=(const BPoint& p) {
        x -= p.x, y -= p.y;
        return *this;
    }
    bool operator==(const BPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const BPoint& p) const { return !(*this == p); }
};

// (0, 0).
constexpr BPoint B_ORIGIN(0, 0);
