// Two float coordinates: the position, extent and centre type of the whole library.
#pragma once

#include "../platform/interface/Point.h"
#include "../platform/support/Export.h"

namespace kuv {
namespace util {

class KUV_EXPORT Point {
public:
    // The coordinates.
    float x;
    float y;

    // Leaves the coordinates zero so that a default point never holds garbage.
    Point() : x(0), y(0) {}
    Point(float px, float py) : x(px), y(py) {}
    Point(const Point&) = default;
    Point(const BPoint& p) : x(p.x), y(p.y) {}
    Point& operator=(const Point&) = default;
    Point& operator=(const BPoint& p) {
        x = p.x;
        y = p.y;
        return *this;
    }

    // Sums, differences and scaling, coordinate by coordinate in float.
    Point operator+(const Point& p) const { return Point(x + p.x, y + p.y); }
    Point operator-(const Point& p) const { return Point(x - p.x, y - p.y); }
    Point& operator+=(const Point& p) {
        x += p.x;
        y += p.y;
        return *this;
    }
    Point& operator-=(const Point& p) {
        x -= p.x;
        y -= p.y;
        return *this;
    }
    Point& operator*=(float f) {
        x *= f;
        y *= f;
        return *this;
    }

    // Exact float comparison; a NaN coordinate is never equal.
    bool operator==(const Point& p) const { return x == p.x && y == p.y; }
    bool operator!=(const Point& p) const { return !(*this == p); }

    // Squares and sums in double, rounded to float once at the end.
    float Length() { return static_cast<float>(__builtin_sqrt(double(x) * x + double(y) * y)); }
    // The distance to p and its square, computed the same way.
    float DistanceTo(const Point& p) const {
        return static_cast<float>(__builtin_sqrt(SquaredDistance(p)));
    }
    float SquaredDistanceTo(const Point& p) const { return static_cast<float>(SquaredDistance(p)); }

private:
    double SquaredDistance(const Point& p) const {
        const double dx = double(x) - p.x, dy = double(y) - p.y;
        return dx * dx + dy * dy;
    }
};

} // namespace util
} // namespace kuv
