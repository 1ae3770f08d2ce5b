/*
 * Checks Point's arithmetic, exact comparison, distances and construction from BPoint, with its
 * memory layout checked at compile time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "util/Point.h"

using kuv::util::Point;

// Copying a Point with memcpy is valid only while this holds.
static_assert(std::is_trivially_copyable<Point>::value, "Point is a plain pair of floats");
static_assert(sizeof(Point) == 2 * sizeof(float), "no hidden state");

TEST(Point, ArithmeticIsComponentWise) {
    Point p(1, 2);
    EXPECT_EQ(p + Point(3, 4), Point(4, 6));
    EXPECT_EQ(p - Point(3, 5), Point(-2, -3));
    p += Point(1, 1);
    EXPECT_EQ(p, Point(2, 3));
    p -= Point(0.5f, 1);
    EXPECT_EQ(p, Point(1.5f, 2));
    p *= -1;
    EXPECT_EQ(p, Point(-1.5f, -2));
    p *= 0;
    // -1.5 and -2 times 0 give negative zero, which still compares equal to 0.
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST(Point, ExactComparison) {
    EXPECT_TRUE(Point(1, 2) == Point(1, 2));
    EXPECT_TRUE(Point(1, 2) != Point(1, 2.0001f));
    // NaN equals nothing, itself included, so one NaN coordinate makes a point unequal to itself.
    Point n(NAN, 0);
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
}

TEST(Point, MeasuresInDoublePrecision) {
    EXPECT_EQ(Point(3, 4).Length(), 5);
    EXPECT_EQ(Point(1, 1).DistanceTo(Point(4, 5)), 5);
    EXPECT_EQ(Point(1, 1).SquaredDistanceTo(Point(4, 5)), 25);
    // The difference is formed in double: 2^24 + 1 is not a float, but its square root fits.
    Point big(16777216.0f, 0);
    // A float difference would round to 16777216 and square to 2^48; the double one rounds to 2^48
    // + 2^25, the next float up.
    EXPECT_EQ(big.SquaredDistanceTo(Point(-1, 0)), static_cast<float>(16777217.0 * 16777217.0));
}

TEST(Point, FromPlatformPoint) {
    Point p(BPoint(7.5f, -2));
    EXPECT_EQ(p.x, 7.5f);
    EXPECT_EQ(p.y, -2);
    p = BPoint(1, 2);
    EXPECT_EQ(p, Point(1, 2));
    Point d{};
    EXPECT_EQ(d, Point(0, 0));
}
