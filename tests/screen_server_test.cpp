// The screen server: visible pieces against a pixel grid, the notifications a direct window gets
// and their order, the wait for DirectConnected, painting, and saving the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/DirectPixelContext.h"
#include "pixel/PngFile.h"
#include "platform/game/DirectWindow.h"
#include "platform/interface/Window.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"
#include "platform/server/detail/ClipList.h"
#include "platform/support/Autolock.h"
#include "support/DirectRecorder.h"
#include "support/Eventually.h"
#include "support/MemoryContext.h"
#include "support/PieceOracle.h"

// Checks the window system from two sides: the lists of visible rectangles it computes, and the
// pixels it leaves in the frame buffer. Pure functions are tried first on fixed and random
// rectangles, then windows are driven through a server that the fixture's tests share, so each
// test has to close what it opens. Recording windows keep the notices that reach them on threads
// of their own; a test takes these after an operation returns and compares them with worked
// coordinates or with a model. Later tests cover the record of changed areas and the frame buffer
// lock. The last one starts this same program again as a child process for each further screen
// mode. Rectangles include their right and bottom edges throughout.
extern char** environ;

// Stays outside the anonymous namespace, as does the comparison below: gtest and std::vector find
// them by argument-dependent lookup, which searches the namespace of clipping_rect and not this
// file's inner one.
static void PrintTo(const clipping_rect& r, std::ostream* o) {
    *o << kuvtest::describe(r);
}
// Lets whole lists be compared with EXPECT_EQ. Such a comparison is ordered, so two lists with the
// same rectangles in another order count as different.
static bool operator==(const clipping_rect& a, const clipping_rect& b) {
    return kuv::platform::SameRect(a, b);
}

namespace {

using kuv::platform::ScreenServer;
using kuv::platform::Subtract;
using kuv::platform::VisiblePieces;
using kuvtest::coversVisiblePixels;
using kuvtest::DirectRecorder;
using kuvtest::Gate;
using kuvtest::mustReturn;
using kuvtest::Notice;
using Rects = std::vector<clipping_rect>;

constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kBlue = {0, 0, 255, 255};
constexpr rgb_color kGreen = {0, 255, 0, 255};
constexpr rgb_color kGrey = {216, 216, 216, 255};
constexpr rgb_color kWhite = {255, 255, 255, 255};

// Leaves alpha out, so comparisons made through it look at red, green and blue only. Where alpha
// matters, as in the off-screen checks, the tests read that field directly.
std::string text(const rgb_color& c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// --- Visible pieces on their own ---

struct PieceCase {
    const char* name;
    // Edges are inclusive: {10, 10, 29, 19} is 20 pixels wide and 10 high, and {7, 7, 7, 7} is one
    // pixel. A right edge left of the left edge, as in {5, 5, 4, 4}, makes the rectangle empty.
    clipping_rect frame;
    Rects inFront;
    // In the order the function must give: bands from top to bottom, and from left to right inside
    // a band. The hole at 3..5 in a 10 by 10 frame gives the full band of rows 0..2, then the
    // parts 0..2 and 6..9 of rows 3..5, then the full band of rows 6..9.
    Rects expected;
};

TEST(VisiblePieces, Cases) {
    const clipping_rect screen{0, 0, 99, 79};
    const PieceCase cases[] = {
        {"alone", {10, 10, 29, 19}, {}, {{10, 10, 29, 19}}},
        {"cut to the screen", {-5, 70, 120, 90}, {}, {{0, 70, 99, 79}}},
        {"off the screen", {100, 0, 120, 10}, {}, {}},
        {"covered whole", {10, 10, 29, 19}, {{0, 0, 50, 50}}, {}},
        {"hole in the middle",
         {0, 0, 9, 9},
         {{3, 3, 5, 5}},
         {{0, 0, 9, 2}, {0, 3, 2, 5}, {6, 3, 9, 5}, {0, 6, 9, 9}}},
        {"left half covered", {0, 0, 9, 9}, {{-3, -3, 4, 20}}, {{5, 0, 9, 9}}},
        {"corner covered", {0, 0, 9, 9}, {{5, 5, 20, 20}}, {{0, 0, 9, 4}, {0, 5, 4, 9}}},
        {"two side by side leave a strip",
         {0, 0, 9, 9},
         {{0, 0, 3, 9}, {7, 0, 9, 9}},
         {{4, 0, 6, 9}}},
        {"touching occluders merge", {0, 0, 9, 9}, {{0, 0, 4, 9}, {5, 0, 9, 9}}, {}},
        {"empty occluder changes nothing", {0, 0, 9, 9}, {{5, 5, 4, 4}}, {{0, 0, 9, 9}}},
        {"one pixel", {7, 7, 7, 7}, {}, {{7, 7, 7, 7}}},
    };
    for (const PieceCase& c : cases) {
        const Rects got = VisiblePieces(c.frame, screen, c.inFront);
        // Pins the exact list, including how the area is split. The check after it tests the same
        // list against the pixels, so a wrong entry in the table would show up too.
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_TRUE(coversVisiblePixels(got, c.frame, screen, c.inFront)) << c.name;
    }
}

// Both sides get 1 to w / 2 + 1 pixels, the height as well, since one distribution serves both.
// The result is therefore never empty, but it may lie partly or wholly outside the w by h area
// because the corner ranges from -10 to 10 past the far edge.
clipping_rect randomRect(std::mt19937& rng, int32 w, int32 h) {
    std::uniform_int_distribution<int32> x(-10, w + 10), y(-10, h + 10), size(0, w / 2);
    const int32 l = x(rng), t = y(rng);
    return clipping_rect{l, t, l + size(rng), t + size(rng)};
}

// Random stacks of windows on a small screen, each window's pieces against the pixel grid, and
// the canonical form: the same pixels given another way give the same list.
TEST(VisiblePieces, RandomStacksMatchThePixelGrid) {
    const clipping_rect screen{0, 0, 63, 47};
    // The fixed seed repeats the same stacks on each run with the same standard library, so the
    // round and window in a failure message lead back to the same case.
    std::mt19937 rng(8);
    for (int round = 0; round < 300; ++round) {
        // One to eight windows, front first: window i is covered by the frames with a smaller
        // index, so window 0 has nothing in front of it.
        Rects frames(1 + rng() % 8);
        for (clipping_rect& f : frames) f = randomRect(rng, 64, 48);
        for (size_t i = 0; i < frames.size(); ++i) {
            const Rects inFront(frames.begin(), frames.begin() + long(i));
            const Rects got = VisiblePieces(frames[i], screen, inFront);
            ASSERT_TRUE(coversVisiblePixels(got, frames[i], screen, inFront))
                << "round " << round << " window " << i;
            // Split the frame in two overlapping halves and the occluders in reverse order.
            const clipping_rect f = kuv::platform::Intersection(frames[i], screen);
            // A frame wholly off the screen has no halves to build, so the only thing to check is
            // that no piece came back for it.
            if (kuv::platform::IsEmpty(f)) {
                ASSERT_TRUE(got.empty());
                continue;
            }
            // The halves share columns mid and mid + 1. For a frame from 10 to 19, mid is 14 and
            // the halves are 10..15 and 14..19. The min keeps a frame one pixel wide from growing:
            // both halves are then that same column.
            const int32 mid = f.left + (f.right - f.left) / 2;
            const Rects halves = {{f.left, f.top, std::min(mid + 1, f.right), f.bottom},
                                  {mid, f.top, f.right, f.bottom}};
            const Rects reversed(inFront.rbegin(), inFront.rend());
            // Subtract is given no screen, which is why the halves are built from the frame
            // already cut to it. Overlap in the input and the order of the occluders must leave no
            // trace in the result.
            ASSERT_EQ(Subtract(halves, reversed), got) << "round " << round << " window " << i;
        }
    }
}

TEST(VisiblePieces, ExtremeCoordinatesStayDefined) {
    // The width of this rectangle does not fit in an int32, and one past its right or bottom edge
    // would overflow. Code that computes right + 1 or right - left in 32 bits would run into
    // undefined behaviour here.
    const clipping_rect all{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    const Rects got = Subtract({all}, {{0, 0, INT32_MAX, INT32_MAX}});
    // The occluder takes the quarter from (0, 0) onward. What remains is the whole width above row
    // 0, ending at row -1, and below that the columns up to -1.
    const Rects expected = {{INT32_MIN, INT32_MIN, INT32_MAX, -1}, {INT32_MIN, 0, -1, INT32_MAX}};
    EXPECT_EQ(got, expected);
}

// --- The server ---

class Screen : public testing::Test {
protected:
    // One server serves all tests of this fixture, so its windows and colours outlive a single
    // test. It is declared before the screen rectangle because members are initialised in that
    // order and the rectangle is read from it.
    ScreenServer& server = ScreenServer::Get();
    clipping_rect screen = server.ScreenRect();

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
        // frame buffer or with windows from an earlier test in the stack.
        ASSERT_TRUE(server.HasFrameBuffer());
        ASSERT_EQ(server.CountWindows(), 0) << "a test before left windows behind";
        // Set again for each test, because the server keeps the colour and several tests compare
        // uncovered pixels with it.
        server.SetDesktopColor({51, 102, 152, 255});
    }
    void TearDown() override { EXPECT_EQ(server.CountWindows(), 0) << "windows left behind"; }

    // Quit is called with the window locked and destroys it, so the pointer is dead afterwards.
    // Going through mustReturn ties the call to a check that it comes back at all.
    static void close(BWindow* w) {
        mustReturn("Quit", [w] {
            w->Lock();
            w->Quit();
        });
    }
    // Straight from the frame buffer, without the server lock.
    rgb_color pixel(int32 x, int32 y) const {
        const uint8* p = server.Bits() + size_t(y) * server.BytesPerRow() + size_t(x) * 4;
        return rgb_color{p[2], p[1], p[0], 255};
    }
};

// Besides being short, a call keeps its commas in parentheses. A braced rectangle would be cut at
// its commas inside an EXPECT macro, which is also why lists of several rectangles stand in an
// extra pair of parentheses below.
clipping_rect R(int32 l, int32 t, int32 r, int32 b) {
    return clipping_rect{l, t, r, b};
}

TEST_F(Screen, NotificationSequence) {
    auto* d = new DirectRecorder(BRect(100, 50, 739, 529));
    EXPECT_TRUE(d->IsHidden());
    EXPECT_EQ(d->count(), 0u);

    d->Show();
    // Taking the notices also empties the recorder, so each later count or take sees only what the
    // operation in between caused.
    std::vector<Notice> n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].mode(), uint32(B_DIRECT_START));
    EXPECT_EQ(n[0].bounds, R(100, 50, 739, 529));
    EXPECT_EQ(n[0].clips, Rects{R(100, 50, 739, 529)});
    EXPECT_EQ(n[0].bits, server.Bits());
    EXPECT_EQ(n[0].bytesPerRow, server.BytesPerRow());
    EXPECT_EQ(n[0].bitsPerPixel, server.BitsPerPixel());
    EXPECT_EQ(n[0].format, server.ColorSpace());
    EXPECT_EQ(n[0].rows, server.Height());
    // The notice must come on neither the caller's thread nor the window's own. The id is kept
    // below because moving, hiding and showing again must all use the same one.
    EXPECT_NE(n[0].thread, find_thread(nullptr));
    EXPECT_NE(n[0].thread, d->Thread());
    // The recorder reads the frame and the hidden flag from inside the notice, so this shows that
    // the window's state is already up to date when it is told.
    EXPECT_EQ(n[0].frameSeen, BRect(100, 50, 739, 529));
    EXPECT_FALSE(n[0].hiddenSeen);
    const thread_id connection = n[0].thread;

    d->MoveTo(200, 100);
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].mode(), uint32(B_DIRECT_MODIFY));
    // The state word holds a mode in its low part and flags beside it. A move sets the moved flag
    // alone and, further down, a resize sets the resized flag alone.
    EXPECT_TRUE(n[0].state & B_BUFFER_MOVED);
    EXPECT_FALSE(n[0].state & B_BUFFER_RESIZED);
    EXPECT_EQ(n[0].bounds, R(200, 100, 839, 579));
    EXPECT_EQ(n[0].thread, connection);

    // The arguments are distances between edges, not pixel counts: 299 by 199 means 300 by 200
    // pixels, so from (200, 100) the far corner becomes (499, 299).
    d->ResizeTo(299, 199);
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].mode(), uint32(B_DIRECT_MODIFY));
    EXPECT_TRUE(n[0].state & B_BUFFER_RESIZED);
    EXPECT_FALSE(n[0].state & B_BUFFER_MOVED);
    EXPECT_EQ(n[0].bounds, R(200, 100, 499, 299));
    EXPECT_EQ(d->Bounds(), BRect(0, 0, 299, 199));

    // Another program's window over the middle leaves a frame of four pieces.
    auto* p = new BWindow(BRect(250, 150, 349, 249), "other", B_TITLED_WINDOW, 0);
    EXPECT_EQ(d->count(), 0u) << "a hidden window changes nothing";
    p->Show();
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].mode(), uint32(B_DIRECT_MODIFY));
    EXPECT_TRUE(n[0].state & B_CLIPPING_MODIFIED);
    EXPECT_FALSE(n[0].state & (B_BUFFER_MOVED | B_BUFFER_RESIZED));
    // The window in front covers 250..349 by 150..249. Above it lies a full band to row 149,
    // beside it the columns 200..249 and 350..499, and below it a full band from row 250.
    EXPECT_EQ(n[0].clips, (Rects{R(200, 100, 499, 149), R(200, 150, 249, 249),
                                 R(350, 150, 499, 249), R(200, 250, 499, 299)}));

    p->MoveTo(450, 250); // now over the bottom-right corner
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    // The covering window now spans 450..549 by 250..349 and overlaps only 450..499 by 250..299.
    // Two bands are left: full width down to row 249, then columns 200..449.
    EXPECT_EQ(n[0].clips, (Rects{R(200, 100, 499, 249), R(200, 250, 449, 299)}));

    p->MoveTo(900, 600); // away: the whole window again
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].clips, Rects{R(200, 100, 499, 299)});
    // The first call moves the window to where it already is, the second to another spot clear of
    // the direct window. Neither changes the direct window's geometry or visible pixels, so no
    // notice may come.
    p->MoveTo(900, 600);
    p->MoveTo(910, 610); // elsewhere, not over it
    EXPECT_EQ(d->count(), 0u) << "changes that do not concern the window are not told";

    d->Hide();
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].mode(), uint32(B_DIRECT_STOP));
    EXPECT_TRUE(n[0].hiddenSeen);
    // Not told now, but not lost either: the next start notice has to carry the bounds 0, 0, 99,
    // 99 set here.
    d->MoveTo(0, 0);
    d->ResizeTo(99, 99);
    EXPECT_EQ(d->count(), 0u) << "a hidden window gets nothing";

    d->Show();
    n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].mode(), uint32(B_DIRECT_START));
    EXPECT_EQ(n[0].bounds, R(0, 0, 99, 99));
    EXPECT_EQ(n[0].thread, connection);

    close(p);
    EXPECT_EQ(d->count(), 0u);

    std::vector<Notice> last;
    bool stoppedBeforeGone = false;
    // Once the window is closed its recorder can no longer be asked, so the last notices are
    // copied out while it is being destroyed. By then the stop must have been recorded and the
    // connection ended. The variables captured by reference are declared in the test and outlive
    // the close.
    d->onDestroy = [&] {
        last = d->take();
        stoppedBeforeGone = !server.IsConnected(d);
    };
    close(d);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].mode(), uint32(B_DIRECT_STOP));
    EXPECT_TRUE(stoppedBeforeGone);
}

// The calls nest as with a count that is 1 in a new window and shows it at 0 or below. Two Shows
// give -1, a Hide gives 0 and the window stays visible, and the next Hide gives 1. A third Hide
// gives 2, so it takes two Shows to bring the window back.
TEST_F(Screen, ShowAndHideNest) {
    auto* d = new DirectRecorder(BRect(0, 0, 9, 9));
    d->Show();
    d->Show();
    d->Hide();
    EXPECT_FALSE(d->IsHidden());
    d->Hide();
    EXPECT_TRUE(d->IsHidden());
    d->Hide();
    d->Show();
    EXPECT_TRUE(d->IsHidden());
    d->Show();
    EXPECT_FALSE(d->IsHidden());
    std::vector<uint32> modes;
    for (const Notice& n : d->take()) modes.push_back(n.mode());
    // Seven calls, but only three changes between hidden and visible, so only three notices.
    EXPECT_EQ(modes, (std::vector<uint32>{B_DIRECT_START, B_DIRECT_STOP, B_DIRECT_START}));
    close(d);
}

// Windows that lose visible pixels hear of it before any window takes them over.
TEST_F(Screen, LosersAreToldFirst) {
    auto* back = new DirectRecorder(BRect(0, 0, 199, 199), "back");
    auto* front = new DirectRecorder(BRect(100, 0, 299, 199), "front");
    back->Show();
    back->take();
    // The two callbacks run on different threads, so the shared counter is atomic. Each takes the
    // next number, which records who was called first.
    std::atomic<int> order{0};
    int backAt = -1, frontAt = -1;
    back->during = [&](direct_buffer_info*) { backAt = order++; };
    front->during = [&](direct_buffer_info*) { frontAt = order++; };
    front->Show();
    EXPECT_EQ(backAt, 0);
    EXPECT_EQ(frontAt, 1);
    const std::vector<Notice> b = back->take();
    ASSERT_EQ(b.size(), 1u);
    // The front window covers from column 100 on, so of columns 0..199 the back window keeps
    // 0..99.
    EXPECT_EQ(b[0].clips, Rects{R(0, 0, 99, 199)});
    EXPECT_NE(b[0].thread, front->take().at(0).thread) << "each window has its own thread";
    // Closing sends further notices. With the callbacks still set, these would run against the
    // test's own variables and count on.
    back->during = front->during = nullptr;
    close(front);
    // Using at() turns a missing notice into an exception, and so a failed test, where plain
    // indexing into an empty list would be undefined.
    EXPECT_EQ(back->take().at(0).clips, Rects{R(0, 0, 199, 199)});
    close(back);
}

// Random shows, hides, moves and resizes of direct and plain windows: every direct window's last
// clip list matches the pixel grid, and only windows whose geometry or visible pixels changed
// are told anything.
TEST_F(Screen, RandomOperationsKeepClipListsExact) {
    std::mt19937 rng(88);
    const int32 W = server.Width(), H = server.Height();
    struct Win {
        BWindow* window;
        DirectRecorder* direct;
        bool shown = false;
        // The test's own idea of the frame, updated by plain arithmetic next to each call. It is
        // what the window and the server are checked against.
        clipping_rect frame;
        // The clips from the latest start or modify notice. A stop leaves them as they are, which
        // matters when a window is hidden and shown again in place.
        Rects lastClips;
    };
    std::vector<Win> wins;
    for (int i = 0; i < 6; ++i) {
        clipping_rect f = randomRect(rng, W, H);
        const BRect frame(float(f.left), float(f.top), float(f.right), float(f.bottom));
        // Value initialisation sets both pointers to null. For a plain window the direct pointer
        // stays null, and the checks below use that to pass over it.
        Win w{};
        if (i % 2 == 0) {
            w.direct = new DirectRecorder(frame);
            w.window = w.direct;
        } else {
            w.window = new BWindow(frame, "plain", B_TITLED_WINDOW, 0);
        }
        w.frame = f;
        wins.push_back(w);
    }
    // Mirrors the server's stacking: showing a window puts it in front of all others, hiding takes
    // it out. Moving and resizing leave the order alone.
    std::vector<int> z; // front first, shown windows only
    for (int step = 0; step < 60; ++step) {
        const int i = int(rng() % wins.size());
        Win& w = wins[size_t(i)];
        switch (rng() % 4) {
        case 0:
            // A Show of a shown window or a Hide of a hidden one is left out, since those calls
            // nest and the flag could not follow. The checks still run for such a step, and no
            // window may have been told anything.
            if (w.shown) break;
            w.window->Show();
            w.shown = true;
            z.insert(z.begin(), i);
            break;
        case 1:
            if (!w.shown) break;
            w.window->Hide();
            w.shown = false;
            z.erase(std::find(z.begin(), z.end(), i));
            break;
        case 2: {
            const clipping_rect f = randomRect(rng, W, H);
            w.window->MoveTo(float(f.left), float(f.top));
            // Only the corner of the random rectangle is used. The old width and height are read
            // before the assignment replaces the frame, so the size is kept.
            w.frame = R(f.left, f.top, f.left + w.frame.right - w.frame.left,
                        f.top + w.frame.bottom - w.frame.top);
            break;
        }
        case 3: {
            const int32 dw = int32(rng() % 300), dh = int32(rng() % 300);
            w.window->ResizeTo(float(dw), float(dh));
            w.frame.right = w.frame.left + dw;
            w.frame.bottom = w.frame.top + dh;
            break;
        }
        }
        // All windows are checked after every step, not only the one acted on, because one
        // operation can cover or uncover pixels of several others.
        for (size_t k = 0; k < wins.size(); ++k) {
            Win& v = wins[k];
            ASSERT_EQ(v.window->Frame(), BRect(float(v.frame.left), float(v.frame.top),
                                               float(v.frame.right), float(v.frame.bottom)));
            Rects inFront;
            for (int j : z) {
                // The order is front first, so the frames collected before window k are those that
                // cover it. A hidden window is not in the order and gathers all of them, but the
                // list is used only for shown ones.
                if (j == int(k)) break;
                inFront.push_back(wins[size_t(j)].frame);
            }
            if (v.shown) {
                ASSERT_TRUE(
                    coversVisiblePixels(server.VisiblePiecesOf(v.window), v.frame, screen, inFront))
                    << "step " << step << " window " << k;
            }
            if (v.direct == nullptr) continue;
            const std::vector<Notice> got = v.direct->take();
            // One operation may give a window one notice at most: a move that also changes the
            // clipping has to arrive as a single call.
            ASSERT_LE(got.size(), 1u) << "step " << step;
            if (got.empty()) {
                // Silence is right only if the last clips are still exact. They are compared with
                // the stack as it is now, which catches a change the window should have heard of.
                if (v.shown) {
                    ASSERT_TRUE(coversVisiblePixels(v.lastClips, v.frame, screen, inFront))
                        << "step " << step << ": window " << k << " missed a change";
                }
                continue;
            }
            if (!v.shown) {
                ASSERT_EQ(got[0].mode(), uint32(B_DIRECT_STOP)) << "step " << step;
                continue;
            }
            ASSERT_NE(got[0].mode(), uint32(B_DIRECT_STOP)) << "step " << step;
            ASSERT_EQ(got[0].bounds, v.frame);
            ASSERT_TRUE(coversVisiblePixels(got[0].clips, v.frame, screen, inFront))
                << "step " << step << " window " << k;
            // Equal clips alone do not make a notice needless, because a move or resize can leave
            // the visible list the same while the bounds change.
            const bool sameGeometry = kuv::platform::SameRects(got[0].clips, v.lastClips) &&
                                      (got[0].state & (B_BUFFER_MOVED | B_BUFFER_RESIZED)) == 0;
            // Start notices are exempt: a window hidden and shown again in the same place rightly
            // gets the clips it had before.
            ASSERT_FALSE(sameGeometry && got[0].mode() == B_DIRECT_MODIFY)
                << "step " << step << ": told of a change that was none";
            v.lastClips = got[0].clips;
        }
    }
    for (Win& w : wins) close(w.window);
}

// The server finishes DirectConnected before it paints what covers the window.
TEST_F(Screen, WaitsForDirectConnectedBeforePainting) {
    auto* d = new DirectRecorder(BRect(0, 0, 199, 199));
    d->Show();
    server.FillRect(R(0, 0, 199, 199), kBlue); // the window's own drawing
    auto* p = new BWindow(BRect(50, 50, 149, 149), "cover", B_TITLED_WINDOW, 0);
    p->SetPaint(kRed);
    Gate gate;
    // Holds up only modify notices. The start has already happened, and the modify comes when the
    // other window covers this one.
    d->during = [&](direct_buffer_info* info) {
        if ((info->buffer_state & B_DIRECT_MODE_MASK) == B_DIRECT_MODIFY) gate.wait();
    };
    std::atomic<bool> returned{false};
    // Show is expected to block until the callback returns, so it needs a thread of its own. On
    // the test's thread, the line that releases the gate would never be reached.
    std::thread t([&] {
        p->Show();
        returned = true;
    });
    ASSERT_TRUE(gate.awaitWaiter());
    // Fifty milliseconds in which Show could return or paint too early. The checks after it look
    // for something that must not happen, so a slow machine cannot make them fail.
    snooze(50000);
    EXPECT_FALSE(returned);
    EXPECT_EQ(text(pixel(100, 100)), text(kBlue)) << "painted before the window was told";
    EXPECT_EQ(d->Frame(), BRect(0, 0, 199, 199)) << "reading the frame does not wait";
    gate.release();
    // After the join Show has returned, so the covering paint must be complete when the pixels are
    // read.
    t.join();
    EXPECT_EQ(text(pixel(100, 100)), text(kRed));
    EXPECT_EQ(text(pixel(10, 10)), text(kBlue)) << "a direct window is never painted";
    // Closing the cover uncovers pixels and sends another modify, so the callback is removed
    // before that.
    d->during = nullptr;
    close(p);
    close(d);
}

TEST_F(Screen, WindowOperationsInsideDirectConnectedAreRefused) {
    auto* d = new DirectRecorder(BRect(0, 0, 99, 99));
    d->during = [&](direct_buffer_info* info) {
        // Limits the forbidden calls to the first notice. They are made on the connection's thread
        // while Show waits for it, where an operation that waited for the server would never end.
        if ((info->buffer_state & B_DIRECT_MODE_MASK) != B_DIRECT_START) return;
        d->MoveTo(500, 500);
        d->Hide();
        d->Sync();
        d->Quit();
        // A refused query gives an empty answer: zero although this window exists, and for the
        // colour an alpha of 0, the same value as for a point off the screen.
        EXPECT_EQ(server.CountWindows(), 0);
        EXPECT_EQ(server.ColorAt(0, 0).alpha, 0);
        EXPECT_EQ(d->Frame(), BRect(0, 0, 99, 99)) << "reading the frame is allowed";
    };
    // The refusals are reported on standard error only, so the output is captured around Show and
    // searched for the method names.
    testing::internal::CaptureStderr();
    mustReturn("Show", [d] { d->Show(); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("BWindow::MoveTo called from DirectConnected: refused"), std::string::npos)
        << err;
    EXPECT_NE(err.find("BWindow::Quit called from DirectConnected: refused"), std::string::npos);
    EXPECT_NE(err.find("ScreenServer::ColorAt called from DirectConnected: refused"),
              std::string::npos);
    // Being refused must also mean having no effect: the window was neither moved, hidden nor
    // destroyed, and it is still connected.
    EXPECT_EQ(d->Frame(), BRect(0, 0, 99, 99));
    EXPECT_FALSE(d->IsHidden());
    EXPECT_TRUE(server.IsConnected(d));
    d->during = nullptr;
    close(d);
}

TEST_F(Screen, WithoutDirectModeNothingConnects) {
    setenv("KUV_DIRECT", "0", 1);
    EXPECT_FALSE(BDirectWindow::SupportsWindowMode(B_MAIN_SCREEN_ID));
    auto* d = new DirectRecorder(BRect(0, 0, 99, 99));
    // Put back right after construction, yet the window below still gets no notice. So the
    // variable counts for a window when it is created, while SupportsWindowMode gives a fresh
    // answer at each call.
    unsetenv("KUV_DIRECT");
    EXPECT_TRUE(BDirectWindow::SupportsWindowMode());
    EXPECT_FALSE(BDirectWindow::SupportsWindowMode(screen_id{1}));
    // Green is neither the desktop colour nor the background, so white at (50, 50) can only have
    // been painted by the server. That point lies inside the window both before and after the
    // move.
    server.FillRect(R(0, 0, 99, 99), kGreen);
    d->Show();
    d->MoveTo(10, 10);
    EXPECT_EQ(d->count(), 0u);
    EXPECT_FALSE(server.IsConnected(d));
    EXPECT_EQ(text(pixel(50, 50)), text(kWhite))
        << "an unconnected direct window shows its background";
    close(d);
}

// The server paints a direct window's background where the window appears, before it hands the
// window those pixels, and never over what the window drew. Each call counts the white and the
// red pixels of the pieces it is handed, then draws them red, as the window's owner would.
TEST_F(Screen, DirectWindowsGetTheirBackgroundBeforeTheirPixels) {
    struct Seen {
        int white, red;
    };
    std::vector<Seen> seen;
    auto* d = new DirectRecorder(BRect(20, 20, 119, 99));
    d->during = [&seen](direct_buffer_info* info) {
        // After a stop the window may no longer touch the screen memory, so the callback leaves
        // before it reads or writes there.
        if ((info->buffer_state & B_DIRECT_MODE_MASK) == B_DIRECT_STOP) return;
        // Holds the frame buffer lock for both the count and the drawing, so they form one step
        // for others that take the same lock.
        BAutolock pixels(kuv::platform::ScreenServer::Get().Buffer());
        Seen s{0, 0};
        for (uint32 i = 0; i < info->clip_list_count; ++i) {
            const clipping_rect& r = info->clip_list[i];
            for (int32 y = r.top; y <= r.bottom; ++y) {
                uint8* p = static_cast<uint8*>(info->bits) + size_t(y) * info->bytes_per_row;
                for (int32 x = r.left; x <= r.right; ++x) {
                    uint8* q = p + size_t(x) * 4;
                    // Bytes are blue, green, red, so 0, 0, 255 is red. Each comparison adds 1 when
                    // it holds and 0 when not.
                    s.white += q[0] == 255 && q[1] == 255 && q[2] == 255;
                    s.red += q[0] == 0 && q[1] == 0 && q[2] == 255;
                    // Turning the counted pixels red marks them as owned. At the next call, white
                    // means freshly painted by the server and red means kept from before.
                    q[0] = 0, q[1] = 0, q[2] = 255;
                }
            }
        }
        seen.push_back(s);
    };
    // Puts down a colour that counts as neither white nor red, so a pixel handed over without its
    // background would be missing from both counts.
    server.FillRect(R(0, 0, 299, 299), kGreen);
    auto* front = new BWindow(BRect(70, 20, 169, 99), "front", B_TITLED_WINDOW, 0);
    struct Step {
        const char* what;
        std::function<void()> act;
        Seen want;
    };
    // The steps build on one another through the red left behind. The window has 100 by 80 = 8000
    // pixels, and the front one covers columns 70..119 of it, 50 by 80 = 4000. Uncovering gives
    // 4000 white beside 4000 red. At 150 by 80 the window has 12000 pixels, all of them painted
    // afresh on a resize or a move.
    const Step steps[] = {
        {"shown: all of it", [d] { d->Show(); }, {8000, 0}},
        {"covered: nothing new", [front] { front->Show(); }, {0, 4000}},
        {"uncovered: the uncovered half", [front] { front->Hide(); }, {4000, 4000}},
        {"resized: all of it", [d] { d->ResizeTo(149, 79); }, {12000, 0}},
        {"moved: all of it", [d] { d->MoveTo(40, 40); }, {12000, 0}},
    };
    for (const Step& step : steps) {
        seen.clear();
        step.act();
        // One call for each operation; a second one would count pixels that the first had already
        // turned red.
        ASSERT_EQ(seen.size(), 1u) << step.what;
        EXPECT_EQ(seen[0].white, step.want.white) << step.what;
        EXPECT_EQ(seen[0].red, step.want.red) << step.what;
    }
    EXPECT_EQ(text(pixel(40, 40)), text(kRed)) << "what the window drew stays";
    EXPECT_EQ(text(pixel(25, 25)), text(server.DesktopColor())) << "the old place is desktop";
    close(front);
    close(d);
}

// Two direct windows trading pixels: nothing is painted before the window that gives it up has
// been told, and what each gets is painted by the time the operation ends. The back window draws
// red into whatever it is handed and notes two pixels at each call.
TEST_F(Screen, BackgroundsWaitForTheWindowThatGivesThePixelsUp) {
    if (server.BitsPerPixel() != 32) GTEST_SKIP() << "written for a 32-bit screen";
    auto colourAt = [](const direct_buffer_info* info, int32 x, int32 y) {
        const uint8* p =
            static_cast<const uint8*>(info->bits) + size_t(y) * info->bytes_per_row + size_t(x) * 4;
        return rgb_color{p[2], p[1], p[0], 255};
    };
    std::vector<std::pair<std::string, std::string>> seen; // (30, 50), (80, 50) at each call
    auto* back = new DirectRecorder(BRect(0, 0, 199, 99), "back");
    back->during = [&](direct_buffer_info* info) {
        if ((info->buffer_state & B_DIRECT_MODE_MASK) == B_DIRECT_STOP) return;
        BAutolock pixels(kuv::platform::ScreenServer::Get().Buffer());
        // Sampled before the loop below turns the handed pieces red, so the colours are those the
        // server left at the moment of the call. Both points are read whether or not they belong
        // to the window's pieces just then.
        seen.emplace_back(text(colourAt(info, 30, 50)), text(colourAt(info, 80, 50)));
        for (uint32 i = 0; i < info->clip_list_count; ++i) {
            const clipping_rect& r = info->clip_list[i];
            for (int32 y = r.top; y <= r.bottom; ++y)
                for (int32 x = r.left; x <= r.right; ++x) {
                    uint8* q = static_cast<uint8*>(info->bits) + size_t(y) * info->bytes_per_row +
                               size_t(x) * 4;
                    q[0] = 0, q[1] = 0, q[2] = 255;
                }
        }
    };
    auto* front = new DirectRecorder(BRect(20, 0, 69, 99), "front");
    back->Show();
    front->Show();
    ASSERT_EQ(seen.size(), 2u);
    // The front window covers columns 20..69, and so the point at column 30. Still red at the
    // second call means its white background had not yet been painted while the back window was
    // being told.
    EXPECT_EQ(seen[1].first, text(kRed)) << "painted before the back window was told it lost it";
    EXPECT_EQ(text(pixel(30, 50)), text(kWhite)) << "the front window's background";
    seen.clear();
    // The front window goes from columns 20..69 to 40..89. Column 30 thus returns to the back
    // window and must be white already when it is told, while column 80 leaves it and must still
    // be red then.
    front->MoveTo(40, 0); // gives up 20..39, takes 70..89 from the back window
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, text(kWhite)) << "what the back window gets, painted before";
    EXPECT_EQ(seen[0].second, text(kRed)) << "painted before the back window was told it lost it";
    EXPECT_EQ(text(pixel(80, 50)), text(kWhite)) << "painted once the back window gave it up";
    // The back window turned this pixel red during its callback, so a background painted after the
    // notice would have wiped that out.
    EXPECT_EQ(text(pixel(30, 50)), text(kRed)) << "what the back window drew stays";
    close(front);
    close(back);
}

TEST_F(Screen, DirectWindowPartlyOffTheScreen) {
    auto* d = new DirectRecorder(BRect(-50, -20, 99, 99));
    d->Show();
    const std::vector<Notice> n = d->take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].bounds, R(-50, -20, 99, 99)) << "the bounds are the window's, uncut";
    EXPECT_EQ(n[0].clips, Rects{R(0, 0, 99, 99)});
    // Columns run from 0 to the width less one, so this left edge is the first column past the
    // screen. The window still gets a notice, with an empty list of pieces.
    d->MoveTo(float(server.Width()), 0);
    EXPECT_TRUE(d->take().at(0).clips.empty()) << "wholly off the screen: nothing visible";
    close(d);
}

TEST_F(Screen, PlainWindowsArePaintedAndTheDesktopComesBack) {
    const rgb_color desktop = server.DesktopColor();
    auto* back = new BWindow(BRect(10, 10, 109, 109), "back", B_TITLED_WINDOW, 0);
    auto* front = new BWindow(BRect(60, 60, 159, 159), "front", B_TITLED_WINDOW, 0);
    back->Show();
    EXPECT_EQ(text(pixel(20, 20)), text(kGrey)) << "a plain window starts grey";
    // Two colours in squares of 8 pixels, counted from the window's corner at (60, 60). Eight to
    // the right the colour changes to blue, and eight further down it is red again.
    front->SetPaint(kRed, kBlue, 8);
    front->Show();
    EXPECT_EQ(text(pixel(60, 60)), text(kRed));
    EXPECT_EQ(text(pixel(68, 60)), text(kBlue));
    EXPECT_EQ(text(pixel(68, 68)), text(kRed));
    EXPECT_EQ(text(pixel(100, 100)), text(kRed)) << "the front window covers the back one";
    back->SetPaint(kGreen);
    EXPECT_EQ(text(pixel(20, 20)), text(kGreen));
    EXPECT_EQ(text(pixel(100, 100)), text(kRed)) << "repainting a window keeps to its pieces";
    // The front window moves to 200..299 and so gives up two kinds of pixels: (100, 100) lies in
    // the back window, (150, 150) in no window at all.
    front->MoveTo(200, 200);
    EXPECT_EQ(text(pixel(100, 100)), text(kGreen)) << "uncovered part repainted";
    EXPECT_EQ(text(pixel(150, 150)), text(desktop)) << "uncovered desktop repainted";
    EXPECT_EQ(text(pixel(200, 200)), text(kRed)) << "the pattern moves with the window";
    EXPECT_EQ(text(server.ColorAt(208, 200)), text(kBlue));
    // A point off the screen is answered with alpha 0, which tells it apart from any colour that
    // was really read.
    EXPECT_EQ(server.ColorAt(-1, 0).alpha, 0);
    back->Hide();
    EXPECT_EQ(text(pixel(20, 20)), text(desktop));

    // Another program scribbles; Repaint puts the windows and the desktop back.
    server.FillRect(R(0, 0, 300, 300), kBlue);
    server.Repaint();
    EXPECT_EQ(text(pixel(20, 20)), text(desktop));
    EXPECT_EQ(text(pixel(200, 200)), text(kRed));
    close(back);
    close(front);
}

TEST_F(Screen, SaveScreenWritesWhatTheScreenShows) {
    auto* w = new BWindow(BRect(5, 5, 60, 40), "saved", B_TITLED_WINDOW, 0);
    w->SetPaint(kRed, kGreen, 4);
    w->Show();
    // Belongs to no window, so it reaches the file only if the picture is taken from the frame
    // buffer and not drawn again from the window list.
    server.FillRect(R(100, 100, 120, 130), kBlue);
    // The process id in the name keeps test programs that run at the same time from writing to the
    // same file.
    const std::string path = testing::TempDir() + "kuv_screen_" + std::to_string(getpid()) + ".png";
    ASSERT_EQ(server.SaveScreen(path.c_str()), B_OK);
    EXPECT_EQ(server.SaveScreen(nullptr), B_BAD_VALUE);
    EXPECT_NE(server.SaveScreen("/nonexistent-dir/x.png"), B_OK);

    // ReadPNG hands the picture over through this pointer, and the test deletes it at the end.
    kuv::pixel::Bitmap* image = nullptr;
    ASSERT_EQ(kuv::pixel::ReadPNG(path.c_str(), B_RGB32, &image), B_OK);
    ASSERT_TRUE(image->AssertPixelInfo());
    ASSERT_EQ(image->Size().x, float(server.Width()));
    ASSERT_EQ(image->Size().y, float(server.Height()));
    const std::vector<uint8> screenBytes = server.ReadScreen();
    size_t mismatches = 0;
    for (int32 y = 0; y < server.Height(); ++y) {
        for (int32 x = 0; x < server.Width(); ++x) {
            // The picture's rows are pixel_w pixels apart, which need not be its visible width, so
            // the server's width is not used for the step here.
            const uint8* p =
                static_cast<uint8*>(image->pixel_ptr) + (size_t(y) * image->pixel_w + x) * 4;
            kuv::pixel::rgba c = image->RGBAt(p);
            // RGBAt does not undo a blue-first layout, so red and blue are exchanged here where
            // the picture says it has one.
            if (image->pixel_bgr) c = c.swappedRB();
            // ReadScreen gives red, green, blue and a fourth byte per pixel, the reverse of the
            // colour order in a 32-bit frame buffer.
            const uint8* s = &screenBytes[(size_t(y) * server.Width() + x) * 4];
            // Counted instead of asserted, so a shifted picture gives one failure and not one for
            // each pixel.
            if (c.red != s[0] || c.green != s[1] || c.blue != s[2]) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    delete image;
    std::remove(path.c_str());
    close(w);
}

// The library's own direct surface as the receiver: drawing through it reaches exactly the
// visible pieces, and follows the window when it moves.
class Surfaced : public BDirectWindow {
public:
    explicit Surfaced(BRect frame) : BDirectWindow(frame, "surfaced", B_TITLED_WINDOW, 0) {}
    // Hides and syncs while the surface still exists. Members are destroyed as soon as this body
    // ends, before the base class, so a notice arriving later would reach a dead surface and no
    // longer this class's override.
    ~Surfaced() override {
        Hide();
        Sync();
    }
    void DirectConnected(direct_buffer_info* info) override { context.DirectConnected(info); }

    // Copies a grey picture over the whole window, under the surface's lock.
    void draw(kuvtest::MemoryContext& picture) {
        context.Lock();
        ASSERT_TRUE(context.AssertPixelInfo());
        const kuv::pixel::Point size = context.Size();
        context.CopyRect(kuv::pixel::Point(0, 0), kuv::pixel::Point(0, 0), size, &picture);
        context.Unlock();
    }
    kuv::pixel::DirectPixelContext context;
};

TEST_F(Screen, DirectPixelContextDrawsOnlyIntoVisiblePieces) {
    if (server.BitsPerPixel() != 32) GTEST_SKIP() << "written for a 32-bit screen";
    const rgb_color desktop = server.DesktopColor();
    const rgb_color grey = {128, 128, 128, 255};
    auto* d = new Surfaced(BRect(100, 100, 299, 249));
    auto* p = new BWindow(BRect(150, 150, 249, 199), "over", B_TITLED_WINDOW, 0);
    p->SetPaint(kRed);
    d->Show();
    p->Show();
    kuvtest::MemoryContext picture(200, 150, 4);
    // The same value in each byte makes the picture 128 in all channels, so their order plays no
    // part in the comparison.
    picture.fill(128);
    ASSERT_TRUE(picture.AssertPixelInfo());
    d->draw(picture);
    EXPECT_EQ(d->context.Size().x, 200.0f);
    // The points sit on both sides of each edge: 100 and 299 are the window's outermost columns,
    // 99 and 300 lie just outside, and 149 and 150 fall on either side of the window in front.
    EXPECT_EQ(text(server.ColorAt(100, 100)), text(grey));
    EXPECT_EQ(text(server.ColorAt(299, 249)), text(grey));
    EXPECT_EQ(text(server.ColorAt(149, 175)), text(grey));
    EXPECT_EQ(text(server.ColorAt(150, 175)), text(kRed)) << "drawn over the window in front";
    EXPECT_EQ(text(server.ColorAt(249, 199)), text(kRed));
    EXPECT_EQ(text(server.ColorAt(99, 100)), text(desktop));
    EXPECT_EQ(text(server.ColorAt(300, 249)), text(desktop));

    p->Hide();
    d->draw(picture);
    EXPECT_EQ(text(server.ColorAt(200, 175)), text(grey)) << "the uncovered part is its own";

    d->MoveTo(400, 300);
    // The same call with the same coordinates now lands at (400, 300): the surface counts from the
    // window's corner and learned of the move through the notice.
    d->draw(picture);
    EXPECT_EQ(text(server.ColorAt(400, 300)), text(grey));
    EXPECT_EQ(text(server.ColorAt(150, 150)), text(desktop)) << "the old place is desktop again";
    close(p);
    close(d);
}

// --- The frame buffer's lock and its record of changes ---

// Every changed pixel is covered by the record, however many changes come, and the record
// never holds more than its limit.
TEST(FrameBufferChanges, CoverEveryChangeWithinTheLimit) {
    kuv::platform::FrameBuffer buffer(300, 200);
    Rects taken;
    // Reported before anyone watches, so it is dropped and not saved up for later.
    buffer.Changed(R(0, 0, 9, 9));
    EXPECT_FALSE(buffer.TakeChanges(&taken)) << "nobody watches";
    buffer.Watch(true);
    ASSERT_TRUE(buffer.TakeChanges(&taken));
    // A watcher has no earlier picture to start from, so the first record covers everything,
    // whatever has changed.
    EXPECT_EQ(taken, (Rects{R(0, 0, 299, 199)})) << "watching starts with the whole screen";
    EXPECT_FALSE(buffer.TakeChanges(&taken));
    struct Case {
        const char* name;
        int count;
    } cases[] = {{"one", 1}, {"a few", 7}, {"at the limit", 64}, {"many more", 900}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        // One flag for each pixel of the 300 by 200 buffer, kept beside the record as the truth to
        // compare with.
        std::vector<bool> changed(300 * 200, false);
        for (int i = 0; i < c.count; ++i) {
            // Corners reach from 10 pixels before the buffer to about 10 past it, so some
            // rectangles stick out or miss it altogether. The cast comes before the subtraction,
            // which in unsigned arithmetic would wrap for small values.
            const int32 l = int32(random() % 320) - 10, t = int32(random() % 220) - 10;
            const clipping_rect r = R(l, t, l + int32(random() % 30), t + int32(random() % 30));
            buffer.Changed(r);
            for (int32 y = std::max(r.top, 0); y <= std::min(r.bottom, 199); ++y)
                for (int32 x = std::max(r.left, 0); x <= std::min(r.right, 299); ++x)
                    changed[size_t(y) * 300 + x] = true;
        }
        // All the rectangles of a case, above all the single one, may fall outside the buffer.
        // Then there is nothing to take and the call must say so.
        const bool any = std::find(changed.begin(), changed.end(), true) != changed.end();
        ASSERT_EQ(buffer.TakeChanges(&taken), any) << c.name;
        EXPECT_LE(taken.size(), kuv::platform::FrameBuffer::kMaxChanges) << c.name;
        for (const clipping_rect& r : taken)
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right < 300 && r.bottom < 200) << c.name;
        // Only changed pixels left out of the record count as errors. It may cover more than was
        // changed, which is what lets many rectangles fit within the limit.
        size_t missed = 0;
        for (int32 y = 0; y < 200; ++y)
            for (int32 x = 0; x < 300; ++x) {
                if (!changed[size_t(y) * 300 + x]) continue;
                bool in = false;
                for (const clipping_rect& r : taken)
                    in = in || (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom);
                missed += in ? 0 : 1;
            }
        EXPECT_EQ(missed, 0u) << c.name;
        EXPECT_FALSE(buffer.TakeChanges(&taken)) << c.name << ": taken once";
    }
    buffer.Watch(false);
    buffer.Changed(R(0, 0, 5, 5));
    EXPECT_FALSE(buffer.TakeChanges(&taken));
}

// What the server paints, what other programs fill and what a direct surface draws all reach
// the record; ReadRects reads back exactly what ReadScreen shows.
TEST_F(Screen, ChangesReachTheRecordAndReadRectsReadsThem) {
    if (server.BitsPerPixel() != 32) GTEST_SKIP() << "written for a 32-bit screen";
    kuv::platform::FrameBuffer& buffer = server.Buffer();
    buffer.Watch(true);
    Rects taken;
    // Throws away the initial record of the whole screen, which would cover anything asked about
    // below.
    buffer.TakeChanges(&taken);
    // Wants one rectangle that holds the whole area. An area covered only by several rectangles
    // together would not count.
    auto covers = [&](const clipping_rect& want) {
        for (const clipping_rect& r : taken)
            if (r.left <= want.left && r.top <= want.top && r.right >= want.right &&
                r.bottom >= want.bottom)
                return true;
        return false;
    };
    server.FillRect(R(10, 10, 19, 29), kBlue);
    ASSERT_TRUE(buffer.TakeChanges(&taken));
    EXPECT_TRUE(covers(R(10, 10, 19, 29)));

    auto* w = new BWindow(BRect(40, 50, 139, 99), "painted", B_TITLED_WINDOW, 0);
    w->SetPaint(kRed, kGreen, 5);
    w->Show();
    ASSERT_TRUE(buffer.TakeChanges(&taken));
    EXPECT_TRUE(covers(R(40, 50, 139, 99))) << "the window's paint";

    auto* d = new Surfaced(BRect(200, 120, 259, 159));
    d->Show();
    // Showing the window paints its background and so records the same area. That is taken out
    // first, so the next record can only come from the surface's drawing.
    buffer.TakeChanges(&taken);
    ASSERT_TRUE(d->context.LockPixels());
    d->context.SetColor(kuv::pixel::rgba{9, 99, 199, 255});
    // Both corner points belong to the fill: 60 by 40 pixels from the window's corner at (200,
    // 120), reaching (259, 159).
    d->context.FillRect(kuv::pixel::Point(0, 0), kuv::pixel::Point(59, 39));
    d->context.UnlockPixels();
    ASSERT_TRUE(buffer.TakeChanges(&taken));
    EXPECT_TRUE(covers(R(200, 120, 259, 159))) << "the direct surface's drawing area";
    buffer.Watch(false);

    // A single pixel at the origin, areas that reach a few pixels beyond each window on all sides,
    // and the screen's last 3 by 2 pixels, where reading too far would leave the buffer.
    const Rects rects = {
        R(0, 0, 0, 0), R(35, 45, 144, 104), R(195, 118, 262, 161),
        R(server.Width() - 3, server.Height() - 2, server.Width() - 1, server.Height() - 1)};
    std::vector<uint32> words;
    server.ReadRects(rects, &words);
    const std::vector<uint8> whole = server.ReadScreen();
    size_t at = 0, wrong = 0, total = 0;
    // The words follow one another row by row and rectangle after rectangle with no gaps, so one
    // running index goes through them all: 1 + 110 * 60 + 68 * 44 + 6 = 9599 words.
    for (const clipping_rect& r : rects)
        for (int32 y = r.top; y <= r.bottom; ++y)
            for (int32 x = r.left; x <= r.right; ++x, ++at, ++total) {
                const uint8* p = &whole[(size_t(y) * server.Width() + x) * 4];
                const uint32 want = 0xff000000u | uint32(p[0]) << 16 | uint32(p[1]) << 8 | p[2];
                // Testing the index first keeps a list that is too short from being read past its
                // end; the missing words count as wrong. A list that is too long is caught by the
                // comparison of sizes.
                if (at >= words.size() || words[at] != want) ++wrong;
            }
    EXPECT_EQ(words.size(), total);
    EXPECT_EQ(wrong, 0u);
    close(d);
    close(w);
}

// A screenshot never sees half of a direct surface's drawing: the drawing holds the frame
// buffer lock from its first pixel to its last.
TEST_F(Screen, ScreenshotsNeverSeeHalfADrawing) {
    if (server.BitsPerPixel() != 32) GTEST_SKIP() << "written for a 32-bit screen";
    auto* d = new Surfaced(BRect(0, 0, 199, 149));
    d->Show();
    std::atomic<bool> stop{false};
    std::atomic<int> drawings{0};
    std::thread drawer([&] {
        for (int i = 0; !stop; ++i) {
            if (!d->context.LockPixels()) break;
            // Each drawing fills the whole window with one of two greys in turn, so a picture
            // taken between two bands would show 40 in some rows and 200 in others.
            const uint8 v = uint8(i % 2 ? 40 : 200);
            d->context.SetColor(kuv::pixel::rgba{v, v, v, 255});
            for (int y = 0; y < 150; y += 10) // in bands, so that a reader could come between
                d->context.FillRect(kuv::pixel::Point(0, float(y)),
                                    kuv::pixel::Point(199, float(y + 9)));
            d->context.UnlockPixels();
            ++drawings;
        }
    });
    // Before the first drawing the window shows only its background, so the screenshots wait until
    // at least one has been finished.
    EXPECT_TRUE(kuvtest::eventually([&] { return drawings > 0; }));
    int mixed = 0;
    std::vector<uint8> shot;
    for (int n = 0; n < 200; ++n) {
        server.ReadScreen(&shot);
        // One byte stands for a whole pixel, since all three channels of the greys are equal. Each
        // row is checked at column 199, the window's last, against the very first pixel.
        const uint8 first = shot[0];
        for (int32 y = 0; y < 150; ++y)
            if (shot[(size_t(y) * server.Width() + 199) * 4] != first) {
                ++mixed;
                break;
            }
    }
    stop = true;
    // The drawing thread uses the window, so it must have ended before the window is closed.
    drawer.join();
    EXPECT_EQ(mixed, 0);
    close(d);
}

// --- Other screen depths, each in a process of its own (the mode is read once) ---

// Runs in a child started with KUV_SCREEN and KUV_TEST_CHILD set.
TEST_F(Screen, ChildInOtherDepth) {
    if (std::getenv("KUV_TEST_CHILD") == nullptr)
        GTEST_SKIP() << "run by ScreenDepths.EveryDepthWorks in a child with another screen";
    // Adding one rounds 15 up to 16: 15 and 16 bits give 2 bytes, 8 bits give 1 and 32 bits give
    // 4.
    const int32 size = int32((server.BitsPerPixel() + 1) / 8);
    EXPECT_EQ(server.BytesPerRow(), server.Width() * size);
    // What the frame buffer keeps of a colour.
    auto kept = [&](rgb_color c) {
        // Five bits are expected to survive in each channel, at 15 and at 16 bits alike. The
        // colour (200, 100, 50) comes back as (200, 96, 48).
        if (size == 2)
            return rgb_color{uint8(c.red & 0xf8), uint8(c.green & 0xf8), uint8(c.blue & 0xf8), 255};
        if (size == 1) {
            rgb_color k =
                system_colors()
                    ->color_list[system_colors()->index_map[(c.red >> 3) << 10 |
                                                            (c.green >> 3) << 5 | (c.blue >> 3)]];
            k.alpha = 255;
            return k;
        }
        return c;
    };
    auto* d = new DirectRecorder(BRect(2, 2, 21, 11));
    auto* w = new BWindow(BRect(10, 5, 40, 30), "plain", B_TITLED_WINDOW, 0);
    const rgb_color c1 = {200, 100, 50, 255}, c2 = {10, 220, 130, 255};
    w->SetPaint(c1, c2, 3);
    d->Show();
    w->Show();
    const std::vector<Notice> n = d->take();
    // A start when the direct window is shown, then a modify when the plain window takes its lower
    // right part.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].bitsPerPixel, server.BitsPerPixel());
    EXPECT_EQ(n[0].format, server.ColorSpace());
    EXPECT_EQ(n[0].bytesPerRow, server.BytesPerRow());
    EXPECT_EQ(n[0].rows, server.Height());
    // The plain window begins at (10, 5), which leaves the full width for rows 2..4 and columns
    // 2..9 for rows 5..11.
    EXPECT_EQ(n[1].clips, (Rects{R(2, 2, 21, 4), R(2, 5, 9, 11)}));
    EXPECT_EQ(text(server.ColorAt(10, 5)), text(kept(c1)));
    // Squares are 3 pixels wide, so column 13 is the first of the second colour in the window's
    // top row.
    EXPECT_EQ(text(server.ColorAt(13, 5)), text(kept(c2)));
    // Inside neither window, yet still on the screen in the smallest mode, 57 by 33.
    EXPECT_EQ(text(server.ColorAt(50, 31)), text(kept(server.DesktopColor())));
    const std::vector<uint8> bytes = server.ReadScreen();
    ASSERT_EQ(bytes.size(), size_t(server.Width()) * server.Height() * 4);
    const size_t at = (size_t(5) * server.Width() + 13) * 4;
    EXPECT_EQ(text({bytes[at], bytes[at + 1], bytes[at + 2], 255}), text(kept(c2)));
    std::vector<uint32> words;
    // Two by two pixels, so four words; the first is the pixel at (13, 5) whose bytes were just
    // read from the whole screen.
    server.ReadRects({R(13, 5, 14, 6)}, &words);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0],
              0xff000000u | uint32(bytes[at]) << 16 | uint32(bytes[at + 1]) << 8 | bytes[at + 2])
        << "decoded like ReadScreen";
    const std::string path = testing::TempDir() + "kuv_depth_" + std::to_string(getpid()) + ".png";
    EXPECT_EQ(server.SaveScreen(path.c_str()), B_OK);
    std::remove(path.c_str());
    close(w);
    close(d);
}

TEST(ScreenDepths, EveryDepthWorks) {
    // Keeps a child from starting children of its own if it ever gets to this test.
    if (std::getenv("KUV_TEST_CHILD") != nullptr)
        GTEST_SKIP() << "the parent's half, not run again in the child";
    // Width, height and bits per pixel. The last mode has 32 bits but an odd width and height.
    for (const char* mode : {"64x48x16", "64x48x15", "64x48x8", "57x33x32"}) {
        const std::string screenVar = std::string("KUV_SCREEN=") + mode;
        std::vector<std::string> env = {screenVar, "KUV_TEST_CHILD=1"};
        // The parent's own screen setting is left out so that the new one is the only entry of
        // that name. The GTEST_ variables are left out because a filter, shard or output setting
        // meant for the parent would also steer the child.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "KUV_SCREEN=", 11) != 0 && std::strncmp(*e, "GTEST_", 6) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        // These pointers lead into the strings of env, so the list must be complete by now and
        // stay unchanged until the child has been started. The null after them ends the array, as
        // posix_spawn requires.
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string log =
            testing::TempDir() + "kuv_depth_" + std::to_string(getpid()) + ".log";
        std::string filter = "--gtest_filter=Screen.ChildInOtherDepth";
        // On Linux this path names the running program itself, so the child is the same binary,
        // limited by the filter to one test.
        char* argv[] = {const_cast<char*>("/proc/self/exe"), &filter[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Must come after the file has been opened as descriptor 1: standard error then becomes a
        // copy of it, and both streams share one file and one write position.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(log);
        std::stringstream output;
        output << in.rdbuf();
        std::remove(log.c_str());
        // A child killed by a signal has no exit code, so a crash is told apart first and counts
        // as a failure. The child's whole output goes into the message.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << ":\n" << output.str();
        // An exit code of 0 is not enough, since gtest also returns it when the test was skipped
        // or the filter matched nothing. The output has to say that one test really passed.
        EXPECT_NE(output.str().find("[  PASSED  ] 1 test"), std::string::npos) << mode << ":\n"
                                                                               << output.str();
    }
}

} // namespace
