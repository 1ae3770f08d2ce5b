// The benchmark chart's scale: every ratio and bound fits on it, so bars of different lengths
// stay different.
#include <gtest/gtest.h>

#include "docs/tools/ChartScale.h"

namespace {

struct ScaleCase {
    const char* what;
    double smallest, largest;
    double lo, hi;
};

TEST(ChartScale, ReachesTheValuesShown) {
    // The scale runs from 0.02 to 5 unless a value lies outside; then that end moves out to the
    // next mark: 5.1 gives 10, 255.73 gives 500, 0.003 gives 0.002. A value exactly on a mark,
    // such as 10, goes no further.
    const ScaleCase cases[] = {
        {"inside the usual range", 0.15, 4.8, 0.02, 5},
        {"a ratio beyond 5", 0.15, 255.73, 0.02, 500},
        {"exactly on a mark", 0.15, 10, 0.02, 10},
        {"just above a mark", 0.15, 5.1, 0.02, 10},
        {"far below 1/50", 0.003, 2, 0.002, 5},
    };
    for (const ScaleCase& c : cases) {
        const chart::Scale s = chart::scaleFor(c.smallest, c.largest);
        EXPECT_DOUBLE_EQ(s.lo, c.lo) << c.what;
        EXPECT_DOUBLE_EQ(s.hi, c.hi) << c.what;
        ASSERT_FALSE(s.marks.empty()) << c.what;
        EXPECT_DOUBLE_EQ(s.marks.front(), s.lo) << c.what;
        EXPECT_DOUBLE_EQ(s.marks.back(), s.hi) << c.what;
        EXPECT_LE(s.position(c.largest), 1.0) << c.what;
        EXPECT_GE(s.position(c.smallest), 0.0) << c.what;
        // Positions are logarithmic, 0 at lo and 1 at hi. On 0.02 to 5 the ratio 1 lies at ln 50 /
        // ln 250, about 0.71.
        EXPECT_DOUBLE_EQ(s.position(1), (std::log(1) - std::log(s.lo)) / std::log(s.hi / s.lo));
    }
}

TEST(ChartScale, LargeRatiosAreNotCutToOneLength) {
    const chart::Scale s = chart::scaleFor(0.15, 255.73);
    // On the scale 0.02 to 500, 5.1 lies at about 0.55 and 255.73 at about 0.93, which leaves room
    // above the margin of 0.3.
    EXPECT_LT(s.position(5.1), s.position(255.73) - 0.3) << "255x and 5.1x look alike";
    EXPECT_LT(s.position(255.73), 1.0);
    EXPECT_GT(s.position(255.73), s.position(200));
}

} // namespace
