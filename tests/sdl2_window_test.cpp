// The sdl2-window example in a real SDL2 window under a virtual X server (Debian's xvfb): the
// window shows the frame the library drew into the streaming texture, pixel for pixel, and
// closing it ends the program. Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/VirtualDisplay.h"

namespace {

using kuvtest::eventually;

constexpr int kWidth = 320, kHeight = 240;
constexpr int kFrames = 40;

// The last frame as the example's header describes it, composed here without the library.
std::vector<uint8_t> expectedPicture(int f) {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    const uint8_t colors[3][3] = {{255, 230, 0}, {255, 255, 255}, {0, 230, 230}};
    double cx[3], cy[3];
    for (int k = 0; k < 3; ++k) {
        const double a = 0.05 * f + 2.1 * k;
        cx[k] = std::floor(160 + 100 * std::cos(a)) + 0.5;
        cy[k] = std::floor(120 + 70 * std::sin(a)) + 0.5;
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* o = &out[(size_t(y) * kWidth + x) * 4];
            const int red = 255 * y / (kHeight - 1);
            o[0] = uint8_t(red), o[1] = 40, o[2] = uint8_t(255 - red), o[3] = 255;
            for (int k = 0; k < 3; ++k) {
                const double dx = cx[k] - (x + 0.5), dy = cy[k] - (y + 0.5);
                if (dx * dx + dy * dy <= 24 * 24) std::memcpy(o, colors[k], 3);
            }
        }
    return out;
}

size_t differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::memcmp(&a[i], &b[i], 3) != 0) ++n;
    return n;
}

// The example, started with a frame count and ended (if it has not ended) with the test.
#ifdef KUV_SDL2_WINDOW_EXAMPLE
struct Example {
    pid_t pid = -1;
    bool start(const std::string& display) {
        const std::string frames = std::to_string(kFrames);
        char* argv[] = {const_cast<char*>(KUV_SDL2_WINDOW_EXAMPLE),
                        const_cast<char*>(frames.c_str()), nullptr};
        // The software renderer straight into the X window: no OpenGL library (and its
        // threads) behind the window's surface.
        std::vector<std::string> vars = {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
                                         "SDL_RENDER_DRIVER=software",
                                         "SDL_FRAMEBUFFER_ACCELERATION=0"};
        // SDL2's X11 and D-Bus libraries keep allocations past exit: no leak report for them
        // (a later option wins; every other check of a sanitized build stays).
        const char* asan = std::getenv("ASAN_OPTIONS");
        vars.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                       ":detect_leaks=0");
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("SDL_", 0) != 0 &&
                v.rfind("ASAN_OPTIONS=", 0) != 0)
                vars.push_back(v);
        }
        std::vector<char*> env;
        for (std::string& v : vars) env.push_back(&v[0]);
        env.push_back(nullptr);
        return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env.data()) == 0;
    }
    // The exit status once the program ended within the time, else -1.
    int wait(int tenthsOfSeconds) {
        for (int i = 0; i < tenthsOfSeconds; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(100000);
        }
        return -1;
    }
    ~Example() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};
#endif

TEST(SDL2WindowExample, ShowsWhatTheLibraryDrewAndClosingEndsIt) {
#ifndef KUV_SDL2_WINDOW_EXAMPLE
    GTEST_SKIP() << "built without the examples";
#else
    const std::string xvfb = kuvtest::findProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    kuvtest::VirtualDisplay x;
    std::string why;
    ASSERT_TRUE(x.start(xvfb, &why)) << why;
    Example example;
    ASSERT_TRUE(example.start(x.name));

    Display* d = XOpenDisplay(x.name.c_str());
    ASSERT_NE(d, nullptr);
    // SDL may replace its first window while it sets up: a window gone between finding and
    // reading it is an X error to ignore, and it is looked for again.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::vector<uint8_t> want = expectedPicture(kFrames - 1);
    Window win = 0;
    XWindowAttributes attributes{};
    size_t lastDiff = size_t(-1);
    EXPECT_TRUE(eventually(
        [&] {
            win = kuvtest::findWindow(d, DefaultRootWindow(d), "KuvPixel SDL2 discs");
            if (win == 0 || !XGetWindowAttributes(d, win, &attributes) ||
                attributes.map_state != IsViewable)
                return false;
            lastDiff = differences(kuvtest::screenshot(d, win, kWidth, kHeight), want);
            return lastDiff == 0;
        },
        20000000))
        << (win == 0 ? "no example window; " : "") << lastDiff
        << " pixels differ from the composed picture";
    EXPECT_EQ(attributes.width, kWidth);
    EXPECT_EQ(attributes.height, kHeight);

    // Closing the window as a window manager asks it to.
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    XFlush(d);
    EXPECT_EQ(example.wait(100), 0) << "closing the window ends the program with status 0";
    XCloseDisplay(d);
#endif
}

} // namespace
