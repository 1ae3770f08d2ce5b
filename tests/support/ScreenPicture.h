// The display suites' picture of the virtual screen: a copy of what it shows, painted with what
// a test expects, compared pixel by pixel; and backdrop bitmaps painted from a colour rule.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/Rgba.h"
#include "platform/server/ScreenServer.h"

namespace kuvtest {

// The screen as the test expects it, red-green-blue per pixel; starts as the screen is now.
struct ScreenPicture {
    int w, h;
    std::vector<rgb_color> px;

    explicit ScreenPicture(
        const kuv::platform::ScreenServer& s = kuv::platform::ScreenServer::Get())
        : w(s.Width()), h(s.Height()), px(size_t(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = s.ColorAt(x, y);
    }
    rgb_color& at(int x, int y) { return px[size_t(y) * w + x]; }
    const rgb_color& at(int x, int y) const { return px[size_t(y) * w + x]; }
    // Pixels outside the screen are left out.
    void set(int x, int y, rgb_color c) {
        if (x >= 0 && y >= 0 && x < w && y < h) at(x, y) = c;
    }
    // Columns x0 .. x1 of rows y0 .. y1, inclusive, as far as the screen reaches.
    void fill(int x0, int y0, int x1, int y1, rgb_color c) {
        for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); ++x) at(x, y) = c;
    }
};

// A colour as the screen shows it (opaque).
inline rgb_color rgb(const kuv::pixel::rgba& c) {
    return rgb_color{c.red, c.green, c.blue, 255};
}

// The first pixel where the screen differs from the picture in red, green or blue, or "" when
// they are equal.
inline std::string difference(const kuv::platform::ScreenServer& s, const ScreenPicture& want) {
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x) {
            const rgb_color a = s.ColorAt(x, y), b = want.at(x, y);
            if (a.red != b.red || a.green != b.green || a.blue != b.blue)
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": screen " +
                       std::to_string(a.red) + "," + std::to_string(a.green) + "," +
                       std::to_string(a.blue) + ", expected " + std::to_string(b.red) + "," +
                       std::to_string(b.green) + "," + std::to_string(b.blue);
        }
    return "";
}

inline std::string difference(const ScreenPicture& want) {
    return difference(kuv::platform::ScreenServer::Get(), want);
}

// A w x h 32-bit bitmap whose pixel (x, y) has colour(x, y), drawn through the library.
template <class Colour> kuv::pixel::Bitmap* makeBackdrop(int w, int h, Colour colour) {
    auto* map = new kuv::pixel::Bitmap(BRect(0, 0, w - 1, h - 1), B_RGB32, false, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            map->SetColor(colour(x, y));
            map->FillRect(kuv::util::Point(x, y), kuv::util::Point(x, y));
        }
    return map;
}

} // namespace kuvtest
