// A private X server (Debian's xvfb) for suites that open real desktop windows, and reading
// what a window shows.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs an X server as a child process for the life of one object and reads windows on it. start()
// takes a program path such as findProgram returns, spawns the server, waits for its display
// number and builds the name a client connects with. On that connection findWindow locates a
// window by title, and screenshot turns its pixels into bytes.
extern char** environ;

namespace kuvtest {

inline std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14; the last entry has no colon, so
    // end becomes the size and the next start passes it.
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
        // The child inherits the write end under the same descriptor number, so the number can go
        // on its command line.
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
        // With the parent's copy closed, a server that dies early gives end of file below instead
        // of a full timeout.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            // A failed spawn leaves no child, and the destructor must not signal or wait for one.
            pid = -1;
            return fail(why, "cannot start Xvfb");
        }
        std::string number;
        // The wait is 20 seconds for each byte, not for the whole number; the newline ends it.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // pid stays set here, so the destructor still ends and reaps the silent server.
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

// Searches depth first, w itself before its children, and returns 0 when no title matches exactly.
inline Window findWindow(Display* d, Window w, const char* title) {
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

// Counts the zero bits below a channel's mask: 0xff0000 gives 16. A zero mask gives 0 instead of
// looping forever.
inline int shift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
    return s;
}

// The window's picture as RGBA bytes (alpha 255); empty when it cannot be read.
inline std::vector<uint8_t> screenshot(Display* d, Window w, int width, int height) {
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    std::vector<uint8_t> out;
    if (image == nullptr) return out;
    out.resize(size_t(width) * height * 4);
    const int rs = shift(image->red_mask), gs = shift(image->green_mask),
              bs = shift(image->blue_mask);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            uint8_t* o = &out[(size_t(y) * width + x) * 4];
            // With red mask 0xff0000 and rs 16, pixel 0x336699 gives 0x33.
            o[0] = uint8_t((v & image->red_mask) >> rs);
            o[1] = uint8_t((v & image->green_mask) >> gs);
            o[2] = uint8_t((v & image->blue_mask) >> bs);
            o[3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

} // namespace kuvtest
