// The SDL2 presenter under a virtual X server (Debian's xvfb): the desktop window shows the
// virtual screen pixel for pixel and follows its changes, and closing it asks the application
// to quit. Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Application.h"
#include "platform/interface/Window.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"
#include "platform/support/Autolock.h"
#include "support/Eventually.h"
#include "support/VirtualDisplay.h"

// Runs one end-to-end check of a screen server, an application and its desktop window inside a
// private X display. Server drawing goes to the virtual screen, the presenter copies it to an X
// window, and the test compares a screenshot of that window with the server's own pixels. The
// steps build on each other: the environment is set before the server and application are created,
// and Run() starts only after the picture checks. The window catches up in its own time, so
// comparisons are polled.
extern char** environ;

namespace {

using kuv::platform::ScreenServer;
using kuvtest::eventually;
using kuvtest::findProgram;
using kuvtest::findWindow;
using kuvtest::mustReturn;
using kuvtest::screenshot;
using kuvtest::VirtualDisplay;

// Counts four-byte pixels whose first three bytes differ; the fourth byte is ignored. Buffers of
// unequal size give the largest size_t, so a wrong-sized screenshot can't pass as zero
// differences.
size_t differences(const std::vector<uint8>& a, const std::vector<uint8>& b) {
    if (a.size() != b.size()) return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::memcmp(&a[i], &b[i], 3) != 0) ++n;
    return n;
}

TEST(Presenter, ShowsTheVirtualScreenAndClosingQuitsTheApplication) {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    VirtualDisplay x;
    std::string why;
    ASSERT_TRUE(x.start(xvfb, &why)) << why;
    // The last argument overwrites inherited values, so a DISPLAY from the developer's session
    // isn't used.
    setenv("DISPLAY", x.name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("KUV_PRESENT", "sdl", 1);

    ScreenServer& server = ScreenServer::Get();
    const int w = server.Width(), h = server.Height();
    server.SetDesktopColor({40, 80, 120, 255});
    auto* a = new BWindow(BRect(20, 30, 419, 329), "checks", B_TITLED_WINDOW, 0);
    a->SetPaint({250, 10, 10, 255}, {10, 250, 10, 255}, 16);
    a->Show();
    auto* b = new BWindow(BRect(300, 200, 799, 599), "plain", B_TITLED_WINDOW, 0);
    b->SetPaint({30, 30, 200, 255});
    b->Show();
    // Rectangles include their last column and row, so this fills 101 by 51 pixels right up to the
    // screen's bottom right corner.
    server.FillRect({w - 101, h - 51, w - 1, h - 1}, {255, 255, 0, 255}); // another program

    auto* app = new BApplication("application/x-vnd.kuv-presenter-test");
    unsetenv("KUV_PRESENT");
    Display* d = XOpenDisplay(x.name.c_str());
    ASSERT_NE(d, nullptr);
    Window win = 0;
    ASSERT_TRUE(eventually(
        [&] {
            win = findWindow(d, DefaultRootWindow(d), "KuvPixel screen");
            return win != 0;
        },
        10000000))
        << "no presenter window";
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(d, win, &attributes));
    EXPECT_EQ(attributes.width, w);
    EXPECT_EQ(attributes.height, h);

    size_t lastDiff = 0;
    EXPECT_TRUE(eventually(
        [&] {
            // The two pictures are taken one after the other, so a lagging window differs for a
            // while. The count lives outside the lambda so that a failure reports the last
            // attempt.
            lastDiff = differences(screenshot(d, win, w, h), server.ReadScreen());
            return lastDiff == 0;
        },
        10000000))
        << lastDiff << " pixels differ from the virtual screen";

    EXPECT_TRUE(server.Buffer().Watched()) << "the presenter collects what changes";

    // It follows changes of the screen, by the pieces that changed.
    b->MoveTo(500, 400);
    server.FillRect({0, 0, 49, 49}, {255, 255, 255, 255});
    EXPECT_TRUE(eventually(
        [&] {
            lastDiff = differences(screenshot(d, win, w, h), server.ReadScreen());
            return lastDiff == 0;
        },
        10000000))
        << lastDiff << " pixels differ after a change";

    // Another program writing the frame buffer itself, as the server's header asks.
    {
        // Writing through Bits() bypasses the drawing calls, so the lock covers both the write and
        // the Changed() that reports it.
        BAutolock pixels(server.Buffer());
        uint8* p = server.Bits() + size_t(h - 20) * server.BytesPerRow();
        // Bytes per row divided by width gives the pixel size; with four-byte pixels this writes
        // 120 bytes, the 30 pixels 0 to 29 reported below.
        for (int i = 0; i < 30 * int(server.BytesPerRow() / w); ++i) p[i] = 0xee;
        server.Buffer().Changed({0, h - 20, 29, h - 20});
    }
    EXPECT_TRUE(eventually(
        [&] {
            lastDiff = differences(screenshot(d, win, w, h), server.ReadScreen());
            return lastDiff == 0;
        },
        10000000))
        << lastDiff << " pixels differ after a direct write";

    // Closing the desktop window asks the application to quit.
    std::atomic<bool> returned{false};
    // Run() blocks until the application quits, so it gets its own thread while this one sends the
    // close request and polls the atomic flag.
    std::thread runner([&] {
        app->Run();
        returned = true;
    });
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = protocols;
    // Format 32 makes Xlib read the data as longs: the protocol first, then a timestamp.
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(deleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    // XSendEvent only queues the request in Xlib's buffer; without the flush it could stay there
    // while the loop below polls.
    XFlush(d);
    ASSERT_TRUE(eventually([&] { return returned.load(); }, 10000000))
        << "closing the window did not end Run()";
    // The runner must be done with the application before it is deleted below.
    runner.join();
    EXPECT_EQ(server.CountWindows(), 0) << "the quit request closed the windows";
    mustReturn("~BApplication", [app] { delete app; });
    EXPECT_FALSE(server.Buffer().Watched()) << "nobody collects changes once it has gone";
    EXPECT_TRUE(eventually([&] {
        return findWindow(d, DefaultRootWindow(d), "KuvPixel screen") == 0;
    })) << "the presenter window stayed";
    XCloseDisplay(d);
}

} // namespace
