// An independent model of regions for the region and transfer tests: a plain boolean grid,
// filled by the shape rules the region operations follow, and helpers that read a region's
// spans and check its trees.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"

namespace kuvtest {

using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::util::Point;

// Which pixels are covered, for columns x0 .. x1 and lines 0 .. h - 1.
class Coverage {
public:
    Coverage(int x0, int x1, int h);

    bool at(int x, int y) const;
    void set(int x, int y, bool on = true);
    int x0() const { return x0_; }
    int x1() const { return x1_; }
    int lines() const { return h_; }
    size_t count() const;

    // The shapes, by the rules of the region operations (truncation toward zero, inclusive
    // spans, the two-column minimum of rectangles, the disc's half widths).
    void addRect(BRect r);
    void addDisc(Point c, float radius);
    void addPoint(Point p);
    void addSpan(int y, int from, int to);

    void unite(const Coverage& o);
    void subtract(const Coverage& o);

    // "" when equal, else the first pixel that differs.
    std::string diff(const Coverage& o) const;

private:
    int x0_, x1_, h_;
    std::vector<uint8_t> bits_;
};

// The pixels the region covers, on the grid's columns and lines.
Coverage coverageOf(const LinedRegion& r, int x0, int x1);

// The spans of a line in walk order, as (from, to).
std::vector<std::pair<int, int>> spansOf(const LinedRegion& r, int y);

// "" when every line's tree passes LNode::Check (quietly) and, if `ordered`, is in key order
// with the line slot as the root's hook; else what is wrong.
std::string treeFaults(const LinedRegion& r, bool ordered);

// A reproducible stream of random shapes inside a w x h area with a margin around it.
class ShapeSource {
public:
    ShapeSource(uint32_t seed, int w, int h) : rng_(seed), w_(w), h_(h) {}

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    float uniformF(float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng_);
    }

    // Adds `count` random shapes to the region and the grid alike.
    void add(LinedRegion& region, Coverage& grid, int count);

private:
    std::mt19937 rng_;
    int w_, h_;
};

} // namespace kuvtest
