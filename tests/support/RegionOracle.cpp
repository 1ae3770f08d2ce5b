/*
 * Models regions as a grid of bytes, to be compared with the trees of a real LinedRegion.
 * ShapeSource::add gives the same random shapes to both; coverageOf then reads the region back
 * into a second grid, and diff finds the first disagreement. Grids passed to unite and subtract
 * must have equal bounds, because their bytes are paired by index. treeFaults examines the trees'
 * structure instead of their pixels.
 */
#include "support/RegionOracle.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/MemoryContext.h"

namespace kuvtest {

Coverage::Coverage(int x0, int x1, int h)
    : x0_(x0), x1_(x1), h_(h), bits_(size_t(x1 - x0 + 1) * h, 0) {}

bool Coverage::at(int x, int y) const {
    if (x < x0_ || x > x1_ || y < 0 || y >= h_) return false;
    // Rows follow each other and columns count from x0, which may be negative: with columns -2 to
    // 3, pixel (0, 1) is at 6 + 2 = 8.
    return bits_[size_t(y) * (x1_ - x0_ + 1) + (x - x0_)] != 0;
}

void Coverage::set(int x, int y, bool on) {
    // Pixels off the grid are dropped, so shapes may hang over its edges.
    if (x < x0_ || x > x1_ || y < 0 || y >= h_) return;
    bits_[size_t(y) * (x1_ - x0_ + 1) + (x - x0_)] = on;
}

size_t Coverage::count() const {
    size_t n = 0;
    // The sum is a count because set, unite and subtract leave only 0 or 1 in a byte.
    for (uint8_t b : bits_) n += b;
    return n;
}

void Coverage::addSpan(int y, int from, int to) {
    for (int x = from; x <= to; ++x) set(x, y);
}

void Coverage::addRect(BRect r) {
    int left = int(std::trunc(r.left)), right = int(std::trunc(r.right));
    const int top = int(std::trunc(r.top)), bottom = int(std::trunc(r.bottom));
    // Width is judged after truncation and before clamping: 3.2 to 3.9 becomes 3 to 3 and covers
    // nothing, while -5 to 0 passes and keeps column 0.
    if (right - left <= 0 || right < 0) return;
    if (left < 0) left = 0;
    for (int y = std::max(top, 0); y <= std::min(bottom, h_ - 1); ++y) addSpan(y, left, right);
}

void Coverage::addDisc(Point c, float radius) {
    const float R = radius + 0.5f;
    for (int y = 0; y < h_; ++y) {
        const double dy = y - double(c.y);
        const double q = double(R) * R - dy * dy;
        if (!(q > 0)) continue;
        const float hw = float(std::sqrt(q));
        if (!(hw > 0)) continue;
        // Lines are limited by centre.y -+ (R + 0.5), which every line with q > 0 is inside.
        addSpan(y, int(std::trunc(double(c.x) - hw)), int(std::trunc(double(c.x) + hw)));
    }
}

void Coverage::addPoint(Point p) {
    set(int(std::trunc(p.x)), int(std::trunc(p.y)));
}

void Coverage::unite(const Coverage& o) {
    for (size_t i = 0; i < bits_.size(); ++i) bits_[i] |= o.bits_[i];
}

void Coverage::subtract(const Coverage& o) {
    for (size_t i = 0; i < bits_.size(); ++i) bits_[i] &= !o.bits_[i];
}

std::string Coverage::diff(const Coverage& o) const {
    // Only this grid's pixels are visited; those outside the other grid read as uncovered there.
    for (int y = 0; y < h_; ++y)
        for (int x = x0_; x <= x1_; ++x)
            if (at(x, y) != o.at(x, y)) {
                std::ostringstream s;
                s << "pixel (" << x << ", " << y << "): " << at(x, y) << " vs " << o.at(x, y);
                return s.str();
            }
    return "";
}

Coverage coverageOf(const LinedRegion& r, int x0, int x1) {
    // Parts of spans outside x0 to x1 are lost here, so choose columns wide enough for the shapes.
    Coverage c(x0, x1, r.height);
    for (int y = 0; y < r.height; ++y)
        for (const LNode* n = r.FirstInLine(y); n; n = n->Next()) c.addSpan(y, n->from, n->to);
    return c;
}

std::vector<std::pair<int, int>> spansOf(const LinedRegion& r, int y) {
    std::vector<std::pair<int, int>> out;
    for (const LNode* n = r.FirstInLine(y); n; n = n->Next()) out.emplace_back(n->from, n->to);
    return out;
}

std::string treeFaults(const LinedRegion& r, bool ordered) {
    std::ostringstream s;
    bool checked = true;
    const std::string out = printed([&] {
        for (int y = 0; y < r.height; ++y)
            if (r.buffer[y] && !r.buffer[y]->Check("line")) checked = false;
    });
    // Printed output counts as a fault even when each Check returned true.
    if (!checked || !out.empty()) s << "check: " << out;
    for (int y = 0; y < r.height; ++y) {
        const LNode* root = r.buffer[y];
        if (!root) continue;
        if (root->self_ptr != &r.buffer[y] || root->up) s << "line " << y << ": root hook\n";
        if (ordered && !root->IsOrdered()) s << "line " << y << ": out of order\n";
    }
    return s.str();
}

void ShapeSource::add(LinedRegion& region, Coverage& grid, int count) {
    for (int i = 0; i < count; ++i) {
        switch (uniform(0, 3)) {
        case 0: {
            const float l = uniformF(-20, w_ + 10), t = uniformF(-20, h_ + 10);
            // Negative sizes are drawn on purpose of range: a left edge of 5 with width -2 must
            // cover nothing in the grid.
            const BRect r(l, t, l + uniformF(-2, 40), t + uniformF(-2, 25));
            region.AddRect(nullptr, r);
            grid.addRect(r);
            break;
        }
        case 1: {
            const Point c(uniformF(-10, w_ + 10), uniformF(-10, h_ + 10));
            const float radius = uniformF(0, 18);
            region.AddDisc(c, radius);
            grid.addDisc(c, radius);
            break;
        }
        case 2: {
            // The upper limit keeps the truncated line at h - 1 or less: for h = 100, 99.99
            // becomes 99.
            const Point p(uniformF(0, w_), uniformF(0, h_ - 0.01f));
            region.AddPoint(p);
            grid.addPoint(p);
            break;
        }
        default: {
            const int y = uniform(0, h_ - 1), from = uniform(-10, w_ + 5);
            const int to = from + uniform(-3, 30);
            region.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(from),
                            static_cast<unsigned short>(to));
            // A length of -3 from column 10 ends at 7, which covers nothing. The grid takes the
            // signed columns, whereas AddVLine gets them as unsigned short, -10 becoming 65526.
            if (from <= to) grid.addSpan(y, from, to);
            break;
        }
        }
    }
}

} // namespace kuvtest
