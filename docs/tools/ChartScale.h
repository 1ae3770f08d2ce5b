// The benchmark chart's log scale: from 1/50 to 5 at least, widened to the next mark of the
// 1-2-5 series that holds the smallest and the largest value shown, so that no bar is cut.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace chart {

struct Scale {
    double lo, hi;             // the ends of the axis
    std::vector<double> marks; // grid lines, lo and hi included

    // Where v lies on the axis, from 0 (lo) to 1 (hi); values outside are held at the ends.
    double position(double v) const {
        const double c = std::min(std::max(v, lo), hi);
        return (std::log(c) - std::log(lo)) / (std::log(hi) - std::log(lo));
    }
};

// The series 1, 2, 5, 10, 20, 50... and its fractions 0.5, 0.2, 0.1... (0.25 in place of 0.2
// between 0.1 and 0.5, as the chart has always drawn it).
inline std::vector<double> series(double from, double to) {
    std::vector<double> out;
    for (double decade = 1e-6; decade <= 1e9; decade *= 10)
        for (double step : {1.0, 2.0, 5.0}) {
            double m = step * decade;
            if (decade == 0.1 && step == 2.0) m = 0.25;
            if (m >= from * 0.999 && m <= to * 1.001) out.push_back(m);
        }
    return out;
}

// The scale for values between smallest and largest (positive; others are ignored).
inline Scale scaleFor(double smallest, double largest) {
    Scale s{0.02, 5.0, {}};
    const std::vector<double> all = series(1e-6, 1e9);
    if (smallest > 0 && smallest < s.lo)
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (*it <= smallest) {
                s.lo = *it;
                break;
            }
    if (largest > s.hi)
        for (double m : all)
            if (m >= largest) {
                s.hi = m;
                break;
            }
    s.marks = series(s.lo, s.hi);
    return s;
}

} // namespace chart
