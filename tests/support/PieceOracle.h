// A pixel-grid oracle for visible pieces: the pieces must cover each visible pixel of a window
// exactly once and nothing else.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

#include "platform/interface/GraphicsDefs.h"

namespace kuvtest {

// All four edges belong to the rectangle, so (3, 3, 3, 3) holds one pixel.
inline bool inside(const clipping_rect& r, int64_t x, int64_t y) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

inline std::string describe(const clipping_rect& r) {
    std::ostringstream o;
    o << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    return o.str();
}

// pieces against the pixels of frame that lie on screen and in none of inFront.
inline testing::AssertionResult coversVisiblePixels(const std::vector<clipping_rect>& pieces,
                                                    const clipping_rect& frame,
                                                    const clipping_rect& screen,
                                                    const std::vector<clipping_rect>& inFront) {
    // The part of the frame on screen: columns 10 to 30 on a screen of 0 to 19 leave 10 to 19.
    // Without overlap, right ends up below left or bottom above top.
    const clipping_rect area{std::max(frame.left, screen.left), std::max(frame.top, screen.top),
                             std::min(frame.right, screen.right),
                             std::min(frame.bottom, screen.bottom)};
    // This pass must precede the counting, which indexes the grid without checking bounds.
    for (const clipping_rect& p : pieces) {
        if (p.right < p.left || p.bottom < p.top)
            return testing::AssertionFailure() << "empty piece " << describe(p);
        if (p.left < area.left || p.top < area.top || p.right > area.right ||
            p.bottom > area.bottom)
            return testing::AssertionFailure()
                   << "piece " << describe(p) << " outside " << describe(area);
    }
    // Returning here keeps w and h at 1 or more below.
    if (area.right < area.left || area.bottom < area.top) {
        if (pieces.empty()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "pieces for a window off the screen";
    }
    // Widened before subtracting, so that far-apart edges cannot overflow; the 1 is added because
    // edges are inclusive.
    const int64_t w = int64_t(area.right) - area.left + 1, h = int64_t(area.bottom) - area.top + 1;
    // Counters instead of flags, so that overlapping pieces show. With area (10, 5, 19, 9), pixel
    // (12, 6) has index 1 * 10 + 2 = 12.
    std::vector<uint8_t> count(size_t(w * h), 0);
    for (const clipping_rect& p : pieces)
        for (int64_t y = p.top; y <= p.bottom; ++y)
            for (int64_t x = p.left; x <= p.right; ++x)
                ++count[size_t((y - area.top) * w + x - area.left)];
    for (int64_t y = area.top; y <= area.bottom; ++y) {
        for (int64_t x = area.left; x <= area.right; ++x) {
            bool visible = true;
            for (const clipping_rect& f : inFront)
                if (inside(f, x, y)) visible = false;
            const int c = count[size_t((y - area.top) * w + x - area.left)];
            // Catches three errors: 0 on a visible pixel is a gap, 2 an overlap, and 1 on a hidden
            // pixel a piece under a window in front.
            if (c != (visible ? 1 : 0))
                return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") covered "
                                                   << c << " times, visible " << visible;
        }
    }
    return testing::AssertionSuccess();
}

} // namespace kuvtest
