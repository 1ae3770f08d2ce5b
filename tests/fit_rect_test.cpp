// Window placement on the main screen, and the main screen's mode from KUV_SCREEN.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/interface/Screen.h"
#include "platform/interface/Window.h"
#include "util/FitRectOnScreen.h"

// Rectangles in failure messages.
static void PrintTo(const BRect& r, std::ostream* o) {
    *o << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

// Placement is checked on the default screen whatever the environment says. The screen reads
// KUV_SCREEN at first use, which comes after this.
const bool kScreenSet = (setenv("KUV_SCREEN", "1024x768x32", 1), true);

TEST(Screen, MainScreenFrame) {
    // Reading the flag ties this test to the initialiser that set KUV_SCREEN before any test ran;
    // the 1024x768 mode expected below comes from there.
    ASSERT_TRUE(kScreenSet);
    BScreen screen;
    EXPECT_TRUE(screen.IsValid());
    EXPECT_EQ(screen.ID(), B_MAIN_SCREEN_ID);
    // BRect edges are inclusive, so 1024 pixels end at 1023.
    EXPECT_EQ(screen.Frame(), BRect(0, 0, 1023, 767));
    EXPECT_EQ(screen.ColorSpace(), B_RGB32);
    // An id other than the main screen's still gives an object that can be queried: its frame is
    // invalid and its colour space is B_NO_COLOR_SPACE.
    BScreen other(screen_id{3});
    EXPECT_FALSE(other.IsValid());
    EXPECT_FALSE(other.Frame().IsValid());
    EXPECT_EQ(other.ColorSpace(), B_NO_COLOR_SPACE);
}

// Each mode is read in a fresh process, since the screen reads the variable once.
TEST(Screen, ModeFromTheEnvironment) {
    // This style runs the test binary again for each death test, instead of only forking, so a
    // mode already read by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        // Inclusive edges, one less than the size. A refused value falls back as a whole:
        // "1920x1080x24" gives 1023, 767 and 32 bits, keeping nothing of its valid width and
        // height.
        float right, bottom;
        color_space space;
        const char* complaint; // printed on standard error, or "" for none
    } cases[] = {
        {"1920x1080x32", 1919, 1079, B_RGB32, ""},
        {"800x600x16", 799, 599, B_RGB16, ""},
        {"640x480x15", 639, 479, B_RGB15, ""},
        {"320x200x8", 319, 199, B_CMAP8, ""},
        {"1280x1024", 1279, 1023, B_RGB32, ""},
        {"", 1023, 767, B_RGB32, ""},
        {"1920x1080x24", 1023, 767, B_RGB32, "KUV_SCREEN"},
        {"0x480", 1023, 767, B_RGB32, "KUV_SCREEN"},
        {"-640x480", 1023, 767, B_RGB32, "KUV_SCREEN"},
        {"640x480x32x", 1023, 767, B_RGB32, "KUV_SCREEN"},
        {"99999999999999999999x480", 1023, 767, B_RGB32, "KUV_SCREEN"},
        {"20000x20000", 1023, 767, B_RGB32, "KUV_SCREEN"},
        {"640 x 480", 1023, 767, B_RGB32, "KUV_SCREEN"},
    };
    for (const Case& c : cases) {
        // The child reports through its exit code, as a failed expectation there would not reach
        // this process. It must call setenv before constructing the BScreen, because its own
        // start-up has already set the default mode.
        EXPECT_EXIT(
            {
                setenv("KUV_SCREEN", c.value, 1);
                BScreen s;
                const bool ok =
                    s.Frame() == BRect(0, 0, c.right, c.bottom) && s.ColorSpace() == c.space;
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), c.complaint)
            << '"' << c.value << '"';
    }
}

TEST(FitRectOnScreen, FrameInsideIsUnchanged) {
    for (window_look look : {B_TITLED_WINDOW_LOOK, B_MODAL_WINDOW_LOOK, B_FLOATING_WINDOW_LOOK,
                             B_BORDERED_WINDOW_LOOK, B_NO_BORDER_WINDOW_LOOK}) {
        // The margin of 100 exceeds the largest decoration, 24 above a titled window, so no look
        // gives a reason to move.
        BRect frame(100, 100, 300, 300);
        FitRectOnScreen(&frame, look);
        EXPECT_EQ(frame, BRect(100, 100, 300, 300)) << look;
    }
}

// A frame at the screen's corner moves by exactly the border and tab of its look.
TEST(FitRectOnScreen, BorderAndTabByLook) {
    struct Case {
        window_look look;
        // The border counts on every side, the tab only at the top. The unknown look 42 is
        // expected to measure like a titled window.
        float border, tab;
    } cases[] = {
        {B_MODAL_WINDOW_LOOK, 5, 0},           {B_FLOATING_WINDOW_LOOK, 3, 15},
        {B_BORDERED_WINDOW_LOOK, 1, 0},        {B_NO_BORDER_WINDOW_LOOK, 0, 0},
        {B_TITLED_WINDOW_LOOK, 5, 19},         {B_DOCUMENT_WINDOW_LOOK, 5, 19},
        {static_cast<window_look>(42), 5, 19},
    };
    for (const Case& c : cases) {
        BRect frame(0, 0, 99, 99);
        FitRectOnScreen(&frame, c.look);
        // For a titled window the left edge moves to 5 and the top to 19 + 5 = 24, giving (5, 24,
        // 104, 123).
        EXPECT_EQ(frame, BRect(c.border, c.tab + c.border, 99 + c.border, 99 + c.tab + c.border))
            << "look " << c.look;
    }
}

TEST(FitRectOnScreen, Moves) {
    struct Case {
        const char* name;
        window_look look;
        // For a titled window the right limit is 1023 - 5 = 1018 and the bottom limit 767 - 5 =
        // 762, so right 1099 moves back by 81 and left 1000 becomes 919. When a frame cannot fit,
        // the left and top limits win and the far side hangs over.
        BRect frame, expected;
    } cases[] = {
        {"titled, top 10: down by 14", B_TITLED_WINDOW_LOOK, BRect(50, 10, 250, 110),
         BRect(50, 24, 250, 124)},
        {"modal, bottom border on the screen's edge", B_MODAL_WINDOW_LOOK,
         BRect(100, 500, 300, 762), BRect(100, 500, 300, 762)},
        {"titled, over the bottom right", B_TITLED_WINDOW_LOOK, BRect(1000, 700, 1099, 799),
         BRect(919, 663, 1018, 762)},
        {"floating, off the left", B_FLOATING_WINDOW_LOOK, BRect(-50, 300, 49, 399),
         BRect(3, 300, 102, 399)},
        {"wider than the screen, from the left", B_TITLED_WINDOW_LOOK, BRect(-300, 100, 1300, 200),
         BRect(5, 100, 1605, 200)},
        {"wider than the screen, from the right", B_TITLED_WINDOW_LOOK, BRect(500, 100, 2100, 200),
         BRect(5, 100, 1605, 200)},
        {"taller than the screen: tab at the top", B_TITLED_WINDOW_LOOK, BRect(100, 100, 199, 1999),
         BRect(100, 24, 199, 1923)},
    };
    for (const Case& c : cases) {
        // The call changes the frame in place; the case keeps the original for the size checks.
        BRect frame = c.frame;
        FitRectOnScreen(&frame, c.look);
        EXPECT_EQ(frame, c.expected) << c.name;
        EXPECT_EQ(frame.Width(), c.frame.Width()) << c.name << ": never resized";
        EXPECT_EQ(frame.Height(), c.frame.Height()) << c.name << ": never resized";
    }
}

// Passes if the call returns, as there is no result to check.
TEST(FitRectOnScreen, NullFrameIsIgnored) {
    FitRectOnScreen(nullptr, B_TITLED_WINDOW_LOOK);
}

} // namespace
