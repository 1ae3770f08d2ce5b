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

extern char** environ;

namespace {

using kuv::platform::ScreenServer;
using kuvtest::eventually;
using kuvtest::mustReturn;

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// A private X server on a display number it picks itself.
class VirtualDisplay {
public:
    bool start(const std::string& program, std::string* why) {
        int fds[2];
        if (pipe(fds) != 0) return fail(why, "no pipe");
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen",  "0",
                              "1280x1024x24",  "-nolisten",  "tcp",      "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = -1;
            return fail(why, "cannot start Xvfb");
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return fail(why, "Xvfb reported no display");
        name = ":" + number;
        return true;
    }
    ~VirtualDisplay() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string name;

private:
    static bool fail(std::string* why, const char* what) {
        *why = what;
        return false;
    }
    pid_t pid = -1;
};

Window findWindow(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == 0; ++i)
            found = findWindow(d, children[i], title);
        if (children != nullptr) XFree(children);
    }
    return found;
}

int shift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
    return s;
}

// The window's picture as RGBA bytes (alpha 255); empty when it cannot be read.
std::vector<uint8> screenshot(Display* d, Window w, int width, int height) {
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    std::vector<uint8> out;
    if (image == nullptr) return out;
    out.resize(size_t(width) * height * 4);
    const int rs = shift(image->red_mask), gs = shift(image->green_mask),
              bs = shift(image->blue_mask);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            uint8* o = &out[(size_t(y) * width + x) * 4];
            o[0] = uint8((v & image->red_mask) >> rs);
            o[1] = uint8((v & image->green_mask) >> gs);
            o[2] = uint8((v & image->blue_mask) >> bs);
            o[3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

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
        BAutolock pixels(server.Buffer());
        uint8* p = server.Bits() + size_t(h - 20) * server.BytesPerRow();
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
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(deleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    XFlush(d);
    ASSERT_TRUE(eventually([&] { return returned.load(); }, 10000000))
        << "closing the window did not end Run()";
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
