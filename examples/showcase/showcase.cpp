// showcase: draws a harbour at dusk with what the library offers and writes it as PNG files,
// once in 32-bit colour and converted to 16-bit and 8-bit surfaces, then the gallery's plates.
//
//   showcase [--verbose] [output directory]     (default "out")
//
// One line per picture written and a summary; the library's lines go to
// <output directory>/library-messages.log (--verbose shows them here too).
#include <KuvPixel.h>

#include "../common/LibraryLog.h"
#include "gallery.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

using kuv::pixel::Bitmap;
using kuv::pixel::ColorContinuum;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kHorizon = 270;

// A small deterministic generator, so every run draws the same picture.
struct Dice {
    unsigned state;
    unsigned next(unsigned n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

void* pixelAt(PixelContext& c, int x, int y) {
    return static_cast<unsigned char*>(c.pixel_ptr) +
           (static_cast<long>(y) * c.pixel_w + x) * c.pixel_size;
}

Point P(int x, int y) {
    return Point(float(x), float(y));
}

// Sky from deep indigo at the top to a warm glow at the horizon: one ramp, a level per row.
void drawSky(PixelContext& c) {
    c.SetColors(rgba{255, 150, 80, 255}, rgba{16, 14, 58, 255});
    c.initCC();
    for (int y = 0; y < kHorizon; ++y) {
        const int t = y * 255 / (kHorizon - 1);
        const unsigned char level = static_cast<unsigned char>(t * t / 255);
        for (int x = 0; x < kWidth; ++x) c.ShadePixel(pixelAt(c, x, y), level);
    }
    Dice dice{7};
    c.SetColor(rgba{255, 250, 230, 255});
    for (int i = 0; i < 90; ++i) {
        const int x = int(dice.next(kWidth)), y = int(dice.next(kHorizon / 2));
        c.FillRect(P(x, y), P(x + int(dice.next(4) == 0), y));
    }
}

// The sun: a ramp of its own shaded by distance from the centre, then a halo faded into the sky.
void drawSun(PixelContext& c, int cx, int cy, int radius) {
    ColorContinuum sun(&c, rgba{255, 250, 215, 255}, rgba{255, 120, 50, 255}, true);
    c.UseColorContinuum(&sun);
    c.SetColor(rgba{255, 190, 110, 255});
    for (int y = cy - 3 * radius; y < kHorizon; ++y) {
        if (y < 0) continue;
        for (int x = cx - 3 * radius; x <= cx + 3 * radius; ++x) {
            if (x < 0 || x >= kWidth) continue;
            const double d = std::hypot(x - cx, y - cy);
            if (d < radius) {
                c.ShadePixel(pixelAt(c, x, y), static_cast<unsigned char>(255 * (1 - d / radius)));
            } else if (d < 3 * radius) {
                const double f = 1 - (d - radius) / (2 * radius);
                const int amount = int(170 * f * f);
                if (amount > 0) c.FadePixel(pixelAt(c, x, y), static_cast<unsigned char>(amount));
            }
        }
    }
    c.UseColorContinuum(nullptr);
}

// A skyline of filled and outlined blocks with lit windows, open over the bay where the sun
// sets; a few low sheds stand at the water's edge there.
void drawSkyline(PixelContext& c, int bayLeft, int bayRight) {
    Dice dice{2024};
    for (int x = -10; x < kWidth;) {
        const int w = 34 + int(dice.next(46));
        const bool inBay = x + w > bayLeft && x < bayRight;
        const int h = inBay ? 14 + int(dice.next(16)) : 60 + int(dice.next(130));
        const int top = kHorizon - h;
        const unsigned char shade = static_cast<unsigned char>(22 + dice.next(20));
        c.SetColor(rgba{shade, static_cast<unsigned char>(shade - 4),
                        static_cast<unsigned char>(shade + 26), 255});
        c.FillRect(P(x, top), P(x + w - 1, kHorizon - 1));
        c.SetColor(rgba{70, 62, 110, 255});
        c.DrawRect(P(x, top), P(x + w - 1, kHorizon - 1));
        for (int wy = top + 8; wy + 7 < kHorizon - 6; wy += 13) {
            for (int wx = x + 6; wx + 5 < x + w - 5; wx += 10) {
                const bool lit = dice.next(3) == 0;
                c.SetColor(lit ? rgba{255, 212, 120, 255} : rgba{44, 40, 72, 255});
                c.FillRect(P(wx, wy), P(wx + 4, wy + 6));
            }
        }
        x += w + int(dice.next(6));
    }
}

// The water mirrors the scene row by row with a ripple, then fades into deep blue with depth.
void drawWater(Bitmap& c) {
    Bitmap scene(&c, false, false);
    for (int y = kHorizon; y < kHeight; ++y) {
        const int mirrored = 2 * kHorizon - y - 1;
        const int dx = int(std::lround(std::sin(y * 0.3) * (1 + (y - kHorizon) / 40.0)));
        const int from = dx > 0 ? dx : 0, to = dx < 0 ? -dx : 0;
        c.CopyRect(P(from, mirrored), P(to, y), P(kWidth - (dx < 0 ? -dx : dx), 1), &scene);
    }
    c.SetColor(rgba{10, 26, 58, 255});
    for (int y = kHorizon; y < kHeight; ++y) {
        const unsigned char amount =
            static_cast<unsigned char>(110 + (y - kHorizon) * 120 / (kHeight - kHorizon));
        for (int x = 0; x < kWidth; ++x) c.FadePixel(pixelAt(c, x, y), amount);
    }
    c.SetColor(rgba{120, 110, 150, 255});
    c.FillRect(P(0, kHorizon), P(kWidth - 1, kHorizon));
}

// A darkened panel with three ramps: the sky's, a cool one and the sun's.
void drawPanel(PixelContext& c) {
    const int left = 24, top = 24, right = 232, bottom = 104;
    c.SetColor(rgba{0, 0, 0, 255});
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) c.FadePixel(pixelAt(c, x, y), 150);
    c.SetColor(rgba{230, 220, 255, 255});
    c.DrawRect(P(left, top), P(right, bottom));
    c.DrawRect(P(left + 3, top + 3), P(right - 3, bottom - 3));

    const rgba ends[3][2] = {{{255, 150, 80, 255}, {16, 14, 58, 255}},
                             {{120, 255, 220, 255}, {20, 40, 120, 255}},
                             {{255, 250, 215, 255}, {200, 30, 60, 255}}};
    for (int k = 0; k < 3; ++k) {
        ColorContinuum ramp(&c, ends[k][0], ends[k][1], true);
        c.UseColorContinuum(&ramp);
        const int y0 = top + 14 + k * 20, x0 = left + 14, width = right - left - 28;
        for (int y = y0; y < y0 + 12; ++y)
            for (int x = 0; x < width; ++x)
                c.ShadePixel(pixelAt(c, x0 + x, y), static_cast<unsigned char>(x * 255 / width));
        c.UseColorContinuum(nullptr);
        c.SetColor(rgba{230, 220, 255, 255});
        c.DrawRect(P(x0 - 1, y0 - 1), P(x0 + width, y0 + 12));
    }
}

int written = 0;

bool writeFile(PixelContext& c, const std::string& path, const char* what) {
    const status_t status = kuv::pixel::WritePNG(c, path.c_str());
    if (status != B_OK) {
        std::fprintf(stderr, "showcase: cannot write %s: %s\n", path.c_str(),
                     strerror_status(status));
        return false;
    }
    std::printf("showcase: wrote %s (%s)\n", path.c_str(), what);
    ++written;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = "out";
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: showcase [--verbose] [output directory]\n");
            return 2;
        } else {
            dir = argv[i];
        }
    }
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "showcase: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    examples::LibraryLog log(dir + "/library-messages.log", "showcase", verbose);

    Bitmap picture(BRect(0, 0, kWidth - 1, kHeight - 1), B_RGB32, false, true);
    drawSky(picture);
    drawSun(picture, 470, 228, 42);
    drawSkyline(picture, 400, 540);
    drawWater(picture);
    drawPanel(picture);

    // The same picture in narrower surfaces, converted pixel by pixel through the colour.
    Bitmap picture16(picture.Bounds(), B_RGB16, false, true);
    picture16.CopyRect(P(0, 0), P(0, 0), P(kWidth, kHeight), &picture);
    Bitmap picture8(picture.Bounds(), B_CMAP8, false, true);
    picture8.CopyRect(P(0, 0), P(0, 0), P(kWidth, kHeight), &picture);

    bool ok = writeFile(picture, dir + "/showcase-32.png", "32-bit original");
    ok = writeFile(picture16, dir + "/showcase-16.png", "converted to 16-bit") && ok;
    ok = writeFile(picture8, dir + "/showcase-8.png", "converted to the 8-bit palette") && ok;
    std::fflush(stdout);

    ok = drawGalleryPlates(dir.c_str(), &written) && ok;
    std::printf("showcase: %d pictures written, %ld library lines logged in %s\n", written,
                log.Lines(), log.Path().c_str());
    return ok ? 0 : 1;
}
