// Lined regions: sizes and resets, the adding operations and their rules, union, subtraction,
// merging, the node pool and the printed aids; then random regions against a boolean grid.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/LinedRegion.h"
#include "support/MemoryContext.h"
#include "support/RegionOracle.h"

using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::util::Point;
using kuvtest::Coverage;
using kuvtest::coverageOf;
using kuvtest::printed;
using kuvtest::spansOf;
using kuvtest::treeFaults;

namespace {

using Spans = std::vector<std::pair<int, int>>;

// A region with the given spans on line y (added in order).
void addSpans(LinedRegion& r, int y, const Spans& spans) {
    // Columns travel as unsigned short, so a negative one such as -3 goes in as 65533 and comes
    // out of the region as -3 again. AddVLine prints a warning for such a value, which is why
    // tests with negative columns call this inside printed.
    for (auto& s : spans)
        r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(s.first),
                   static_cast<unsigned short>(s.second));
}

// Exact text of a union whose operands hold no negative span: one count in check_order's format
// under each of two names. It is compared whole, so a further line such as gotcha! or a missing
// count fails the test.
const char* const kAddChecks = "op: 0 items broken (negative)\nadd: 0 items broken (negative)\n";
const char* const kSubChecks = "op: 0 items broken (negative)\nsub: 0 items broken (negative)\n";

} // namespace

// A size is cut to whole numbers and then raised to at least 1, each direction by itself: 0.5 by 0
// gives 1 by 1, 100.7 by 50.2 gives 100 by 50. A negative width and a NaN width both end at 1
// while the height beside them is kept.
TEST(LinedRegionTest, SizesAreTruncatedAndAtLeastOne) {
    struct Case {
        Point in, size;
    } cases[] = {
        {{0.5f, 0}, {1, 1}},
        {{100.7f, 50.2f}, {100, 50}},
        {{-5, 3}, {1, 3}},
        {{std::nanf(""), 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        LinedRegion r(c.in, 32);
        EXPECT_EQ(r.Size(), c.size) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.pool_size, 32768);
        EXPECT_EQ(r.pool_used, 0);
        EXPECT_EQ(r.Weight(), 0);
    }
}

TEST(LinedRegionTest, ResetKeepsOrReplacesTheLineArrayAndAlwaysThePool) {
    LinedRegion r(Point(40, 30), 32);
    LNode** buffer = r.buffer;
    LNode* pool = r.pool;
    r.AddRect(nullptr, BRect(0, 0, 9, 9));
    ASSERT_EQ(r.pool_used, 10);

    r.Reset(Point(0, 0)); // empties, keeps size and buffer
    EXPECT_EQ(r.Size(), Point(40, 30));
    EXPECT_EQ(r.buffer, buffer);
    EXPECT_EQ(r.pool_used, 0);
    EXPECT_EQ(r.Weight(), 0);

    r.AddRect(nullptr, BRect(0, 0, 9, 9));
    r.Reset(Point(40, 30)); // same size
    EXPECT_EQ(r.buffer, buffer);
    EXPECT_EQ(r.Weight(), 0);

    // After a change of size the pool's address is compared but not the line array's, as an
    // allocator may give back the old address. Each of the 20 new lines has to start empty.
    r.Reset(Point(50, 20)); // another size
    EXPECT_EQ(r.Size(), Point(50, 20));
    EXPECT_EQ(r.pool, pool);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(r.FirstInLine(y), nullptr);

    r.AddRect(nullptr, BRect(0, 0, 9, 9));
    r.DeInit();
    EXPECT_EQ(r.pool_used, 0);
    EXPECT_EQ(r.Weight(), 0);
}

// Rectangles are given as left, top, right, bottom with all four edges included, so 10 to 11
// covers two columns. Coordinates are cut to whole numbers: 2.9 to 7.9 becomes 2 to 7. A rectangle
// whose left and right are equal adds nothing, and neither does one with a NaN left edge.
TEST(LinedRegionTest, AddRectFollowsItsEdgeRules) {
    int tag = 0;
    // Top, left and bottom are clamped to the region, but the right edge is not: on a region 20
    // wide the span 15 to 90 is stored as it stands, and the huge rectangle runs to 32767, the
    // largest 16-bit column. Code that reads spans must not take their end as below the width.
    struct Case {
        const char* name;
        BRect rect;
        int firstLine, lastLine; // lines expected to hold the span, -1 for none
        int from, to;
    } cases[] = {
        {"two columns one line", BRect(10, 5, 11, 5), 5, 5, 10, 11},
        {"one column", BRect(10, 5, 10, 8), -1, -1, 0, 0},
        {"truncated", BRect(2.9f, 1.9f, 7.9f, 3.2f), 1, 3, 2, 7},
        {"above", BRect(0, -20, 10, -1), -1, -1, 0, 0},
        {"below", BRect(0, 30, 10, 40), -1, -1, 0, 0},
        {"left", BRect(-20, 0, -1, 5), -1, -1, 0, 0},
        {"over the top edge", BRect(3, -4, 8, 2), 0, 2, 3, 8},
        {"over the left edge", BRect(-5, 1, 4, 1), 1, 1, 0, 4},
        {"right edge kept", BRect(15, 0, 90, 0), 0, 0, 15, 90},
        {"over the bottom edge", BRect(0, 27, 5, 99), 27, 29, 0, 5},
        {"huge", BRect(-1e30f, -1e30f, 1e30f, 1e30f), 0, 29, 0, 32767},
        {"NaN", BRect(std::nanf(""), 0, 5, 5), -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        LinedRegion r(Point(20, 30), 32);
        EXPECT_EQ(printed([&] { r.AddRect(&tag, c.rect); }), "") << c.name;
        for (int y = 0; y < 30; ++y) {
            Spans expect;
            if (c.firstLine >= 0 && y >= c.firstLine && y <= c.lastLine)
                expect.push_back({c.from, c.to});
            EXPECT_EQ(spansOf(r, y), expect) << c.name << " line " << y;
            if (const LNode* n = r.FirstInLine(y)) {
                EXPECT_EQ(n->data, &tag);
            }
        }
    }
}

TEST(LinedRegionTest, AddPointExtendsOrAddsSpans) {
    struct Case {
        float x;
        Spans result;
    } cases[] = {
        {1.0f, {{1, 1}, {3, 5}}}, {4.9f, {{3, 5}}},         {6.0f, {{3, 6}}},
        {7.5f, {{3, 5}, {7, 7}}}, {2.0f, {{2, 2}, {3, 5}}}, {6.9f, {{3, 5}, {6, 6}}},
    };
    for (const Case& c : cases) {
        LinedRegion r(Point(20, 10), 32);
        addSpans(r, 4, {{3, 5}});
        r.AddPoint(Point(c.x, 4.5f));
        EXPECT_EQ(spansOf(r, 4), c.result) << c.x;
    }
    LinedRegion r(Point(20, 10), 32);
    r.AddPoint(Point(8.7f, 2.2f));
    EXPECT_EQ(spansOf(r, 2), (Spans{{8, 8}}));
    EXPECT_EQ(r.FirstInLine(2)->data, nullptr);
    // Lines outside the region, and coordinates without a pixel, add nothing.
    for (Point p : {Point(3, -1), Point(3, 10), Point(3, 1e30f), Point(std::nanf(""), 3),
                    Point(3, std::nanf(""))})
        r.AddPoint(p);
    EXPECT_EQ(r.Weight(), 1);
    r.AddPoint(Point(1e30f, 5)); // columns stay 16-bit
    EXPECT_EQ(spansOf(r, 5), (Spans{{32767, 32767}}));
}

// Each case lists the span expected per line, and an empty list marks a line just outside the
// disc. Spans are lopsided about a positive centre: radius 2 at column 10 covers 7 to 12, three
// columns to the left and two to the right, as 7.5 and 12.5 cut to whole numbers would. About
// column 0 cutting goes toward zero from both sides, so radius 3 gives -3 to 3. Radius 0 still
// marks two columns, 9 and 10.
TEST(LinedRegionTest, AddDiscGivesTheHalfWidthsPerLine) {
    struct Case {
        const char* name;
        Point centre;
        float radius;
        std::vector<std::pair<int, Spans>> lines;
    } cases[] = {
        {"radius 2",
         {10, 10},
         2,
         {{7, {}},
          {8, {{8, 11}}},
          {9, {{7, 12}}},
          {10, {{7, 12}}},
          {11, {{7, 12}}},
          {12, {{8, 11}}},
          {13, {}}}},
        {"radius 0", {10, 10}, 0, {{9, {}}, {10, {{9, 10}}}, {11, {}}}},
        {"at the corner",
         {0, 0},
         3,
         {{0, {{-3, 3}}}, {1, {{-3, 3}}}, {2, {{-2, 2}}}, {3, {{-1, 1}}}, {4, {}}}},
    };
    for (const Case& c : cases) {
        LinedRegion r(Point(30, 30), 32);
        EXPECT_EQ(printed([&] { r.AddDisc(c.centre, c.radius); }), "") << c.name;
        for (auto& line : c.lines) EXPECT_EQ(spansOf(r, line.first), line.second) << c.name;
    }
    // Discs without a centre or radius add nothing; a huge one covers whole lines.
    LinedRegion r(Point(30, 4), 32);
    r.AddDisc(Point(std::nanf(""), 2), 3);
    r.AddDisc(Point(2, 2), std::nanf(""));
    EXPECT_EQ(r.Weight(), 0);
    r.AddDisc(Point(2, 2), std::numeric_limits<float>::infinity());
    for (int y = 0; y < 4; ++y) EXPECT_EQ(spansOf(r, y), (Spans{{-32768, 32767}}));
}

TEST(LinedRegionTest, AddVLineWrapsLinesAndWarnsOnHugeColumns) {
    LinedRegion r(Point(20, 10), 32);
    EXPECT_EQ(printed([&] { r.AddVLine(13, 5, 9); }), "");
    EXPECT_EQ(spansOf(r, 3), (Spans{{5, 9}}));
    EXPECT_EQ(printed([&] { r.AddVLine(1, 65535, 4); }), "gotcha!\n");
    EXPECT_EQ(spansOf(r, 1), (Spans{{-1, 4}}));
    EXPECT_EQ(printed([&] { r.AddVLine(2, 30001, 40000); }), "gotcha!\ngotcha!\n");
    EXPECT_EQ(printed([&] { r.AddVLine(2, 30000, 30000); }), "");
    EXPECT_EQ(printed([&] { r.AddVLine(4, 9, 2); }), ""); // negative spans are taken here
    EXPECT_EQ(spansOf(r, 4), (Spans{{9, 2}}));
}

// AddLNode hooks in the node it is given, without a copy: Next returns the address of mine and the
// pool stays unused. A node whose start lies behind its end, such as 5 to 4, is turned away with a
// message, while AddVLine accepts such a span.
TEST(LinedRegionTest, AddLNodeTakesTheCallersNode) {
    LinedRegion r(Point(20, 10), 32);
    int tag = 0;
    LNode negative(nullptr, 5, 4);
    EXPECT_EQ(printed([&] { r.AddLNode(2, &negative); }), "trying to add negative LNode\n");
    EXPECT_EQ(r.Weight(), 0);

    LNode mine(&tag, 3, 8), second(nullptr, 1, 1);
    r.AddLNode(2, &mine);
    r.AddLNode(2, &second);
    EXPECT_EQ(spansOf(r, 2), (Spans{{1, 1}, {3, 8}}));
    EXPECT_EQ(r.FirstInLine(2)->Next(), &mine);
    EXPECT_EQ(r.pool_used, 0);

    LNode outside(nullptr, 1, 2);
    EXPECT_EQ(printed([&] {
                  r.AddLNode(-1, &outside);
                  r.AddLNode(10, &outside);
                  r.AddLNode(0, nullptr);
              }),
              "");
    EXPECT_EQ(r.Weight(), 2);
    r.DeInit(); // the caller's nodes leave the region before they go
}

TEST(LinedRegionTest, OperationsWithoutBufferPrintAndDoNothing) {
    LinedRegion r(Point(20, 10), 32);
    LNode** saved = r.buffer;
    r.buffer = nullptr;
    LNode n(nullptr, 1, 2);
    EXPECT_EQ(printed([&] { r.AddRect(nullptr, BRect(0, 0, 5, 5)); }),
              "LinedRegion::AddBlobbRect: no buffer\n");
    EXPECT_EQ(printed([&] { r.AddPoint(Point(1, 1)); }), "LinedRegion::AddPoint: no buffer\n");
    EXPECT_EQ(printed([&] { r.AddLNode(1, &n); }), "LinedRegion::AddLNode: no buffer\n");
    // Radius 0 touches a single line, so the message appears once. It names AddLNode, which shows
    // that a disc passes its spans on through that method.
    EXPECT_EQ(printed([&] { r.AddDisc(Point(5, 0), 0); }), "LinedRegion::AddLNode: no buffer\n");
    EXPECT_EQ(printed([&] { r.AddVLine(1, 2, 3); }), "");
    EXPECT_EQ(r.Weight(), 0);
    EXPECT_EQ(r.FirstInLine(0), nullptr);
    r.buffer = saved;
}

// A union adds b's spans beside a's without joining them: 0 to 9 and 5 to 14 both stay, sorted by
// start. Monochromize does the joining later and gives 0 to 14. Code that counts pixels by adding
// up span lengths has to merge first.
TEST(LinedRegionTest, UnionKeepsBothSpansUntilMerged) {
    LinedRegion a(Point(40, 4), 32), b(Point(40, 4), 32);
    addSpans(a, 1, {{0, 9}});
    addSpans(b, 1, {{5, 14}});
    addSpans(b, 2, {{3, 4}});
    EXPECT_EQ(printed([&] { a += b; }), kAddChecks);
    EXPECT_EQ(spansOf(a, 1), (Spans{{0, 9}, {5, 14}}));
    EXPECT_EQ(spansOf(a, 2), (Spans{{3, 4}}));
    EXPECT_EQ(a.FirstInLine(2)->data, nullptr);
    a.Monochromize();
    EXPECT_EQ(spansOf(a, 1), (Spans{{0, 14}}));
    EXPECT_EQ(treeFaults(a, true), "");

    // Negative columns are copied with the warning the copy gives.
    LinedRegion c(Point(40, 4), 32), d(Point(40, 4), 32);
    printed([&] { addSpans(d, 0, {{-3, 2}}); });
    const std::string out = printed([&] { c += d; });
    EXPECT_EQ(out, "op: 0 items broken (negative)\nadd: 0 items broken (negative)\ngotcha!\n");
    EXPECT_EQ(spansOf(c, 0), (Spans{{-3, 2}}));
}

namespace {

// The shape of a line's tree: keys, ends and heights in preorder.
std::string shapeOf(const LNode* n) {
    // A missing child is written as a dot, so a node with only a left child and one with only a
    // right child give different text. Equal strings thus mean the same shape, spans and stored
    // heights.
    if (!n) return ".";
    return "(" + std::to_string(n->from) + "," + std::to_string(n->to) + "h" +
           std::to_string(n->height) + " " + shapeOf(n->l) + " " + shapeOf(n->r) + ")";
}

// A snapshot of LNode's four counters. They are static and so shared by all regions; work is
// therefore measured by subtracting an earlier snapshot from a later one, which keeps the cost of
// building the regions out of the comparison.
struct Counts {
    int ins, rm, bal, util;
    bool operator==(const Counts& o) const {
        return ins == o.ins && rm == o.rm && bal == o.bal && util == o.util;
    }
    Counts operator-(const Counts& o) const {
        return Counts{ins - o.ins, rm - o.rm, bal - o.bal, util - o.util};
    }
};

Counts counts() {
    return Counts{LNode::call_ins, LNode::call_rm, LNode::call_bal, LNode::call_util};
}

} // namespace

// The union may reach its result in any way, but has to leave the same trees and the same counter
// steps as adding each span with AddVLine and then calling Reorder on the line.
TEST(LinedRegionTest, UnionGivesTheTreesOfCopiesThenReorder) {
    constexpr int W = 200, H = 24;
    // Two equal regions, built by the same steps; lines 3 and 7 get a start moved in place
    // (out of order), line 13 its last start; line 9 spans with equal starts.
    auto build = [&](LinedRegion& r) {
        for (int y = 0; y < H; ++y)
            for (int k = 0; k < 1 + y % 5; ++k)
                r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(k * 30 + y),
                           static_cast<unsigned short>(k * 30 + y + 9));
        for (int k = 0; k < 4; ++k) r.AddVLine(9, 50, static_cast<unsigned short>(60 + k));
        r.buffer[3]->First()->from = 150;
        r.buffer[7]->from = 1;
        r.buffer[13]->Last()->from = 0;
    };
    LinedRegion theirs(Point(W, H), 32);
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < 1 + (y * 7) % 4; ++k)
            theirs.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(k * 41 + 5),
                            static_cast<unsigned short>(k * 41 + 20));
    theirs.AddVLine(9, 50, 55);

    LinedRegion a(Point(W, H), 32), literal(Point(W, H), 32);
    build(a);
    build(literal);
    const Counts before = counts();
    printed([&] { a += theirs; });
    const Counts viaUnion = counts();
    for (int y = 0; y < H; ++y) {
        for (const LNode* s = theirs.FirstInLine(y); s; s = s->Next())
            literal.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(s->from),
                             static_cast<unsigned short>(s->to));
        literal.buffer[y]->Reorder();
    }
    const Counts viaSteps = counts();
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(shapeOf(a.buffer[y]), shapeOf(literal.buffer[y])) << "line " << y;
    EXPECT_EQ(viaUnion - before, viaSteps - viaUnion);
    EXPECT_GT((viaUnion - before).rm, 0); // the lines out of order were reordered
    EXPECT_EQ(treeFaults(a, true), "");
}

// Subtraction gives the trees and counts of sub called from each line's first span, span after
// span, then Reorder: on lines of spans apart (cut at heads and tails, split in the middle and
// at the last span, removed whole), on lines of spans that share end columns, on lines where a
// span of the other region is negative, and on lines whose spans overlap.
TEST(LinedRegionTest, SubtractionGivesTheTreesAndCountsOfSub) {
    constexpr int W = 400, H = 40;
    kuvtest::ShapeSource rng(11, W, H);
    auto build = [&](LinedRegion& r, uint32_t seed) {
        kuvtest::ShapeSource shapes(seed, W, H);
        for (int y = 0; y < H; ++y) {
            int x = shapes.uniform(0, 10);
            const int spans = shapes.uniform(1, 12);
            for (int k = 0; k < spans && x < W - 20; ++k) {
                const int len = shapes.uniform(0, 15);
                // Every fifth line holds overlapping spans.
                r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(x),
                           static_cast<unsigned short>(x + len));
                // Lines 2, 7, ... hold spans that share their end columns.
                x += len + (y % 5 == 4 ? -3 : (y % 5 == 2 ? 0 : shapes.uniform(1, 12)));
                // A short span near column 0 can step x below zero on the overlapping lines: 0
                // with length 0 gives -3. Without the clamp the cast would turn that into 65533.
                if (x < 0) x = 0;
            }
        }
    };
    LinedRegion theirs(Point(W, H), 32);
    for (int y = 0; y < H; ++y) {
        const int spans = rng.uniform(0, 8);
        for (int k = 0; k < spans; ++k) {
            const int a = rng.uniform(0, W - 30), len = rng.uniform(0, 25);
            // Line 7 holds a negative span among the others.
            const int b = y == 7 && k == 1 ? a - 2 : a + len;
            theirs.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(a),
                            static_cast<unsigned short>(b));
        }
    }
    theirs.AddVLine(3, 0, W); // removes a whole line
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        LinedRegion a(Point(W, H), 32), literal(Point(W, H), 32);
        build(a, seed);
        build(literal, seed);
        printed([&] { a -= theirs; });
        for (int y = 0; y < H; ++y) {
            for (const LNode* s = theirs.FirstInLine(y); s && literal.buffer[y]; s = s->Next())
                literal.FirstInLine(y)->sub(*s, literal);
            if (literal.buffer[y]) literal.buffer[y]->Reorder();
        }
        // Overlapping lines that sub leaves unsorted are subtracted again on a list.
        for (int y = 0; y < H; ++y) {
            if (y % 5 == 4) continue;
            EXPECT_EQ(shapeOf(a.buffer[y]), shapeOf(literal.buffer[y]))
                << "seed " << seed << " line " << y;
        }
        EXPECT_EQ(a.buffer[3], nullptr);
        EXPECT_EQ(treeFaults(a, true), "");
    }
    // The counts too, on regions of lines apart or touching (such lines are not redone on a
    // list).
    theirs.AddVLine(0, W - 12, W - 8); // splits the last span added below
    for (uint32_t seed = 90; seed < 110; ++seed) {
        LinedRegion a(Point(W, H), 32), literal(Point(W, H), 32);
        auto apart = [&](LinedRegion& r) {
            kuvtest::ShapeSource shapes(seed, W, H);
            for (int y = 0; y < H; ++y)
                // Every third line's spans share their end columns.
                for (int x = shapes.uniform(0, 10); x < W - 20;
                     x += y % 3 ? shapes.uniform(2, 30) : 0) {
                    const int len = shapes.uniform(0, 12);
                    r.AddVLine(static_cast<unsigned short>(y), static_cast<unsigned short>(x),
                               static_cast<unsigned short>(x + len));
                    x += len;
                }
            // A split of a line's last span, after which sub visits the new piece too.
            r.AddVLine(0, W - 15, W - 5);
        };
        apart(a);
        apart(literal);
        const Counts before = counts();
        printed([&] { a -= theirs; });
        const Counts viaSubtract = counts();
        for (int y = 0; y < H; ++y) {
            for (const LNode* s = theirs.FirstInLine(y); s && literal.buffer[y]; s = s->Next())
                literal.FirstInLine(y)->sub(*s, literal);
            if (literal.buffer[y]) literal.buffer[y]->Reorder();
        }
        const Counts viaSteps = counts();
        for (int y = 0; y < H; ++y)
            EXPECT_EQ(shapeOf(a.buffer[y]), shapeOf(literal.buffer[y]))
                << "seed " << seed << " line " << y;
        EXPECT_EQ(viaSubtract - before, viaSteps - viaSubtract) << "seed " << seed;
        EXPECT_GT((viaSubtract - before).util, 0);
        EXPECT_EQ(treeFaults(a, true), "");
    }
}

// Both ends of a cut are taken out: 5 to 24 leaves 0 to 4 of the first span and 25 to 29 of the
// second. The negative span 5 to 2 disappears although the cut 0 to 0 does not reach it, since a
// negative span met during subtraction is removed.
TEST(LinedRegionTest, SubtractionCutsSplitsAndRemoves) {
    struct Case {
        const char* name;
        Spans mine, theirs, result;
    } cases[] = {
        {"two spans minus one", {{0, 9}, {20, 29}}, {{5, 24}}, {{0, 4}, {25, 29}}},
        {"split", {{0, 9}}, {{3, 4}}, {{0, 2}, {5, 9}}},
        {"covered", {{2, 5}}, {{0, 9}}, {}},
        {"apart", {{0, 5}}, {{6, 9}}, {{0, 5}}},
        {"head", {{0, 9}}, {{-2, 3}}, {{4, 9}}},
        {"tail", {{0, 9}}, {{7, 12}}, {{0, 6}}},
        {"several", {{0, 30}}, {{2, 3}, {10, 12}, {29, 40}}, {{0, 1}, {4, 9}, {13, 28}}},
        {"negative spans go", {{5, 2}, {8, 12}}, {{0, 0}}, {{8, 12}}},
    };
    for (const Case& c : cases) {
        LinedRegion a(Point(50, 3), 32), b(Point(50, 3), 32);
        printed([&] {
            addSpans(a, 1, c.mine);
            addSpans(b, 1, c.theirs);
        });
        const std::string out = printed([&] { a -= b; });
        EXPECT_NE(out.find("sub: 0 items broken (negative)\n"), std::string::npos) << c.name;
        EXPECT_EQ(spansOf(a, 1), c.result) << c.name;
        EXPECT_EQ(treeFaults(a, true), "") << c.name;
    }
    // The right piece of a split comes from this region's pool.
    LinedRegion a(Point(50, 3), 32), b(Point(50, 3), 32);
    addSpans(a, 0, {{0, 9}});
    addSpans(b, 0, {{3, 4}});
    // The old node is shortened to 0 to 2 and stays, so a split takes one new node, for 5 to 9.
    const int used = a.pool_used;
    EXPECT_EQ(printed([&] { a -= b; }), kSubChecks);
    EXPECT_EQ(a.pool_used, used + 1);
}

// Lines with overlapping spans, where the span-by-span walk loses track of spans that its
// own cuts move (found by random search): the result is still exact and in order.
TEST(LinedRegionTest, SubtractionOfOverlappingSpansIsExactAndSorted) {
    struct Case {
        Spans mine, theirs;
    } cases[] = {
        {{{13, 18}, {16, 19}, {24, 27}, {10, 14}, {11, 21}}, {{17, 19}, {7, 13}}},
        {{{24, 24},
          {25, 30},
          {23, 23},
          {27, 27},
          {0, 11},
          {29, 36},
          {20, 25},
          {13, 18},
          {19, 27},
          {2, 12},
          {29, 37},
          {18, 21},
          {25, 34},
          {18, 26},
          {2, 6}},
         {{18, 22}, {3, 7}, {8, 19}}},
    };
    // Pixels are compared instead of spans, since overlapping spans can be cut into different
    // lists that cover the same columns. In the first case the spans cover 10 to 21 and 24 to 27;
    // taking 17 to 19 and 7 to 13 away leaves 14 to 16, 20 to 21 and 24 to 27.
    for (const Case& c : cases) {
        LinedRegion a(Point(50, 1), 32), b(Point(50, 1), 32);
        Coverage expect(-5, 55, 1), cut(-5, 55, 1);
        addSpans(a, 0, c.mine);
        addSpans(b, 0, c.theirs);
        for (auto& s : c.mine) expect.addSpan(0, s.first, s.second);
        for (auto& s : c.theirs) cut.addSpan(0, s.first, s.second);
        expect.subtract(cut);
        EXPECT_EQ(printed([&] { a -= b; }), kSubChecks);
        EXPECT_EQ(coverageOf(a, -5, 55).diff(expect), "");
        EXPECT_EQ(treeFaults(a, true), "");
    }
}

TEST(LinedRegionTest, SubOnNodesCarriesData) {
    int tag = 0;
    LinedRegion r(Point(50, 3), 32);
    LNode* n = r.new_node();
    n->SetVals(&tag, 0, 9);
    r.AddLNode(0, n);
    LNode cut(nullptr, 3, 4);
    LNode::ResetCallCounts();
    r.FirstInLine(0)->sub(cut, r);
    EXPECT_EQ(LNode::call_util, 2); // the split piece is visited too
    r.buffer[0]->Reorder();
    EXPECT_EQ(spansOf(r, 0), (Spans{{0, 2}, {5, 9}}));
    EXPECT_EQ(r.FirstInLine(0)->Next()->data, &tag);

    LNode all(nullptr, 0, 9);
    LinedRegion s(Point(50, 3), 32);
    addSpans(s, 0, {{2, 5}});
    s.FirstInLine(0)->sub(all, s);
    EXPECT_EQ(s.FirstInLine(0), nullptr);
}

TEST(LinedRegionTest, OperandsWithFewerLinesAndSelfOperands) {
    LinedRegion big(Point(30, 20), 32), small(Point(30, 5), 32);
    addSpans(small, 2, {{1, 4}});
    addSpans(big, 2, {{0, 9}});
    addSpans(big, 15, {{0, 9}});
    printed([&] { big += small; });
    EXPECT_EQ(spansOf(big, 2), (Spans{{0, 9}, {1, 4}}));
    printed([&] { big -= small; });
    EXPECT_EQ(spansOf(big, 2), (Spans{{0, 0}, {5, 9}}));
    EXPECT_EQ(spansOf(big, 15), (Spans{{0, 9}}));
    printed([&] { small += big; }); // only small's lines are touched
    EXPECT_EQ(spansOf(small, 2), (Spans{{0, 0}, {1, 4}, {5, 9}}));
    EXPECT_EQ(treeFaults(small, true), "");

    // A region added to itself doubles every span; subtracted from itself it is empty.
    LinedRegion self(Point(30, 5), 32);
    // One span is there twice, so the line holds four. The union reads and extends this same line;
    // eight spans afterwards show that the added copies are not copied in turn.
    addSpans(self, 1, {{4, 6}, {1, 2}, {4, 6}, {8, 8}});
    EXPECT_EQ(printed([&] { self += self; }), kAddChecks);
    EXPECT_EQ(spansOf(self, 1),
              (Spans{{1, 2}, {1, 2}, {4, 6}, {4, 6}, {4, 6}, {4, 6}, {8, 8}, {8, 8}}));
    for (const LNode* n = self.FirstInLine(1); n; n = n->Next()) EXPECT_EQ(n->data, nullptr);
    EXPECT_EQ(treeFaults(self, true), "");
    EXPECT_EQ(printed([&] { self -= self; }), kSubChecks);
    EXPECT_EQ(self.Weight(), 0);
}

TEST(LinedRegionTest, StructuralFaultsEndUnionAndSubtraction) {
    LinedRegion a(Point(30, 5), 32), b(Point(30, 5), 32);
    addSpans(a, 1, {{0, 3}, {6, 8}});
    addSpans(b, 1, {{2, 7}});
    // Two spans make a tree of height 2, so 9 is a mismatch. The counts are printed first, then
    // the structure check fails and names the operand, self here and to_sub below, and the
    // operation ends before it changes a.
    a.buffer[1]->height = 9;
    EXPECT_EQ(printed([&] { a += b; }),
              std::string(kAddChecks) + "unknown: LNode::Check(): height mismatch (9!=2)\nself");
    a.buffer[1]->height = 2;
    b.buffer[1]->height = 4;
    EXPECT_EQ(printed([&] { a -= b; }),
              std::string(kSubChecks) + "unknown: LNode::Check(): height mismatch (4!=1)\nto_sub");
    EXPECT_EQ(spansOf(a, 1), (Spans{{0, 3}, {6, 8}}));
}

TEST(LinedRegionTest, CheckOrderReportsTheFirstBadLine) {
    LinedRegion r(Point(30, 5), 32);
    addSpans(r, 1, {{2, 4}, {7, 8}});
    addSpans(r, 2, {{5, 3}, {6, 9}}); // one negative span with a successor
    // A negative span is counted, yet the result stays true: the return value speaks of the order
    // of starts.
    EXPECT_EQ(printed([&] { EXPECT_TRUE(r.check_order("x")); }), "x: 1 items broken (negative)\n");
    r.FirstInLine(1)->from = 9;
    r.FirstInLine(1)->to = 10;
    EXPECT_EQ(printed([&] { EXPECT_FALSE(r.check_order("x")); }),
              "9 > 7\nx items out of order !!!\n(w=2)[9-10] [7-8] \n9\n  r: 7\n"
              "x: 0 items broken (negative)\n");
}

TEST(LinedRegionTest, PrintedAids) {
    LinedRegion r(Point(30, 12), 32);
    EXPECT_EQ(r.Weight(), 0);
    EXPECT_EQ(printed([&] { r.PrintInfo(); }), "complete weight: 0 LNodes\n");
    addSpans(r, 3, {{2, 4}, {7, 7}});
    addSpans(r, 11, {{1, 1}, {3, 3}, {5, 5}});
    EXPECT_EQ(printed([&] { r.PrintLine(r.buffer[3]); }), "(w=2)[2-4] [7-7] \n");
    EXPECT_EQ(printed([&] { r.PrintLine(nullptr); }), "empty\n");
    EXPECT_EQ(printed([&] { r.PrintInfo(); }),
              "003: weight: 002 height: 002\n011: weight: 003 height: 002\n"
              "complete weight: 5 LNodes\n");
    EXPECT_EQ(r.Weight(), 5);
}

TEST(LinedRegionTest, PoolGrowsWithoutMovingNodesAndIsReused) {
    LinedRegion r(Point(100, 1000), 32);
    // The second round runs on the pool that Reset emptied and has to behave the same, down to the
    // message.
    for (int round = 0; round < 2; ++round) {
        std::string out = printed([&] {
            for (int i = 0; i < 32767; ++i) r.new_node();
        });
        EXPECT_EQ(out, "");
        LNode* last = nullptr;
        // This is node 32768, the last slot of the first block, at index 32767. The message comes
        // out when it is taken, yet the node is usable.
        out = printed([&] { last = r.new_node(); });
        EXPECT_EQ(out, "FATAL, will crash, lazy coding\n") << round;
        EXPECT_EQ(last, r.pool + 32767);
        // Past the first block: further nodes are valid, earlier ones stay where they are.
        last->SetVals(nullptr, 1, 2);
        out = printed([&] {
            for (int i = 0; i < 50000; ++i) {
                LNode* n = r.new_node();
                ASSERT_NE(n, nullptr);
                n->SetVals(nullptr, short(i % 90), short(i % 90 + 3));
                r.AddLNode(i % 1000, n);
            }
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(last->from, 1);
        EXPECT_EQ(last->to, 2);
        EXPECT_EQ(r.Weight(), 50000);
        EXPECT_EQ(treeFaults(r, true), "");
        r.Reset(Point(100, 1000));
        EXPECT_EQ(r.pool_used, 0);
    }
}

// Random regions against the grid: every operation keeps the trees sound and covers exactly
// the pixels the grid says.
class RegionProperty : public testing::TestWithParam<uint32_t> {};

TEST_P(RegionProperty, OperationsMatchTheGrid) {
    // The grid reaches 64 columns past both sides, because stored spans may run beyond the
    // region's columns, as discs do on the left and rectangles on the right.
    constexpr int W = 120, H = 70, X0 = -64, X1 = W + 64;
    kuvtest::ShapeSource shapes(GetParam(), W, H);
    for (int round = 0; round < 6; ++round) {
        LinedRegion a(Point(W, H), 32), b(Point(W, H), 32);
        Coverage ga(X0, X1, H), gb(X0, X1, H);
        printed([&] {
            shapes.add(a, ga, shapes.uniform(1, 40));
            shapes.add(b, gb, shapes.uniform(1, 40));
        });
        ASSERT_EQ(coverageOf(a, X0, X1).diff(ga), "") << "build, round " << round;
        ASSERT_EQ(treeFaults(a, true), "");
        ASSERT_EQ(treeFaults(b, true), "");

        const bool merged = shapes.uniform(0, 1) == 1;
        if (merged) {
            a.Monochromize();
            b.Monochromize();
            ASSERT_EQ(coverageOf(a, X0, X1).diff(ga), "") << "merge, round " << round;
            for (int y = 0; y < H; ++y) {
                Spans s = spansOf(a, y);
                // Equal is allowed: merging joins a span whose start is less than the end before
                // it, so 0 to 5 and 5 to 8 stay apart.
                for (size_t i = 1; i < s.size(); ++i)
                    ASSERT_GE(s[i].first, s[i - 1].second) << "line " << y;
            }
        }

        if (shapes.uniform(0, 1) == 0) {
            printed([&] { a += b; });
            ga.unite(gb);
            ASSERT_EQ(coverageOf(a, X0, X1).diff(ga), "") << "union, round " << round;
        } else {
            printed([&] { a -= b; });
            ga.subtract(gb);
            ASSERT_EQ(coverageOf(a, X0, X1).diff(ga), "")
                << "difference, round " << round << (merged ? " merged" : " raw");
        }
        ASSERT_EQ(treeFaults(a, true), "") << round;
        a.Monochromize();
        ASSERT_EQ(coverageOf(a, X0, X1).diff(ga), "") << "final merge, round " << round;
        ASSERT_EQ(treeFaults(a, true), "");
    }
}

// Range leaves out its end, so the seeds are 1 to 40, and each appears in its test's name so that
// one can be run again alone.
INSTANTIATE_TEST_SUITE_P(Seeds, RegionProperty, testing::Range(1u, 41u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return "Seed" + std::to_string(info.param);
                         });
