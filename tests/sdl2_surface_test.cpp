// Drawing into real SDL2 surfaces and streaming textures, checked through SDL2's own reading of
// the pixels (SDL_GetRGBA) and against SDL2's own conversions (SDL_ConvertSurface,
// SDL_BlitSurface).
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/LinedRegion.h"
#include "pixel/SDL2SurfacePixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "support/MemoryContext.h"

using kuv::pixel::Bitmap;
using kuv::pixel::LinedRegion;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::pixel::SDL2SurfacePixelContext;
using kuv::util::Point;
using kuvtest::printed;

namespace {

// In an INDEX8 surface this byte is index 90, a filler entry of testPalette and none of the test
// colours, so a test colour drawn there cannot pass for an untouched pixel.
constexpr uint8_t kUntouched = 0x5A; // every byte of a fresh surface
constexpr const char* kRefused = "SDL2SurfacePixelContext: cannot draw in this pixel format\n";

// The position of a colour matters as well as its value: testPalette puts these six first, so
// kColors[i] is also palette index i, and the tests pick blue, the mixed colour, white and black
// as entries 2 to 5. The colours are opaque because formats without alpha read back as opaque.
const rgba kColors[] = {
    {255, 0, 0, 255},    {0, 255, 0, 255},     {0, 0, 255, 255},
    {200, 120, 40, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},
};

// 256 distinct colours: the test colours first, the others far from all of them, so that both
// SDL and the library's reverse table find each test colour at its own index.
std::vector<SDL_Color> testPalette() {
    std::vector<SDL_Color> p;
    for (const rgba& c : kColors) p.push_back(SDL_Color{c.red, c.green, c.blue, 255});
    // The fillers run over 25 reds (100 to 124) and 10 blues (150 to 159) at green 200, so no pair
    // repeats: i = 30 gives (105, 200, 151). Six test colours and 250 fillers make 256.
    for (int i = 0; p.size() < 256; ++i)
        p.push_back(SDL_Color{Uint8(100 + i % 25), 200, Uint8(150 + i / 25), 255});
    return p;
}

// A format the library draws in, and how closely SDL reads back what it drew.
struct Format {
    Uint32 format;
    const char* name;
    // Seven for the formats with five-bit channels: dropping the low three bits of a byte can move
    // it by at most 7. Zero where each channel is kept whole or the palette holds the exact
    // colour.
    int tolerance; // per channel
    // Lets the converting copy test compare alpha only when both source and destination store it.
    bool alpha;    // the format stores alpha
};

// The 24-bit formats are left out because the library describes and copies them but does not draw
// in them; the tests that want them add them by hand.
const Format kDrawable[] = {
    {SDL_PIXELFORMAT_INDEX8, "INDEX8", 0, false},
    {SDL_PIXELFORMAT_XRGB1555, "XRGB1555", 7, false},
    {SDL_PIXELFORMAT_XBGR1555, "XBGR1555", 7, false},
    {SDL_PIXELFORMAT_ARGB1555, "ARGB1555", 7, true},
    {SDL_PIXELFORMAT_RGBA5551, "RGBA5551", 7, true},
    {SDL_PIXELFORMAT_ABGR1555, "ABGR1555", 7, true},
    {SDL_PIXELFORMAT_BGRA5551, "BGRA5551", 7, true},
    {SDL_PIXELFORMAT_RGB565, "RGB565", 7, false},
    {SDL_PIXELFORMAT_BGR565, "BGR565", 7, false},
    {SDL_PIXELFORMAT_XRGB8888, "XRGB8888", 0, false},
    {SDL_PIXELFORMAT_RGBX8888, "RGBX8888", 0, false},
    {SDL_PIXELFORMAT_XBGR8888, "XBGR8888", 0, false},
    {SDL_PIXELFORMAT_BGRX8888, "BGRX8888", 0, false},
    {SDL_PIXELFORMAT_ARGB8888, "ARGB8888", 0, true},
    {SDL_PIXELFORMAT_RGBA8888, "RGBA8888", 0, true},
    {SDL_PIXELFORMAT_ABGR8888, "ABGR8888", 0, true},
    {SDL_PIXELFORMAT_BGRA8888, "BGRA8888", 0, true},
};

// Formats refused with one line; `made` when SDL itself makes surfaces of them.
const struct Refused {
    Uint32 format;
    const char* name;
    // When false, the format is tried only through the constructor that takes raw memory.
    bool made;
} kRefusedFormats[] = {
    {SDL_PIXELFORMAT_INDEX1LSB, "INDEX1LSB", true},
    {SDL_PIXELFORMAT_INDEX1MSB, "INDEX1MSB", true},
    {SDL_PIXELFORMAT_INDEX4LSB, "INDEX4LSB", true},
    {SDL_PIXELFORMAT_INDEX4MSB, "INDEX4MSB", true},
    {SDL_PIXELFORMAT_RGB332, "RGB332", true},
    {SDL_PIXELFORMAT_XRGB4444, "XRGB4444", true},
    {SDL_PIXELFORMAT_XBGR4444, "XBGR4444", true},
    {SDL_PIXELFORMAT_ARGB4444, "ARGB4444", true},
    {SDL_PIXELFORMAT_RGBA4444, "RGBA4444", true},
    {SDL_PIXELFORMAT_ABGR4444, "ABGR4444", true},
    {SDL_PIXELFORMAT_BGRA4444, "BGRA4444", true},
    {SDL_PIXELFORMAT_ARGB2101010, "ARGB2101010", true},
    {SDL_PIXELFORMAT_YV12, "YV12", false},
    {SDL_PIXELFORMAT_IYUV, "IYUV", false},
    {SDL_PIXELFORMAT_YUY2, "YUY2", false},
    {SDL_PIXELFORMAT_UYVY, "UYVY", false},
    {SDL_PIXELFORMAT_YVYU, "YVYU", false},
    {SDL_PIXELFORMAT_NV12, "NV12", false},
    {SDL_PIXELFORMAT_NV21, "NV21", false},
    {SDL_PIXELFORMAT_EXTERNAL_OES, "EXTERNAL_OES", false},
    {SDL_PIXELFORMAT_UNKNOWN, "UNKNOWN", false},
};

// A real SDL2 surface, made by SDL or over memory of the test (a padded pitch and guard bytes
// on both sides, so that a stray write shows).
class Surface : public kuvtest::GuardedBytes {
public:
    // SDL owns these pixels, so the guard bytes of the base class do not surround them. A stray
    // write can show here only in the padding SDL itself may add to a row.
    static std::unique_ptr<Surface> created(int w, int h, Uint32 format) {
        std::unique_ptr<Surface> s(new Surface);
        s->s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 0, format);
        // A failed ASSERT inside prepare() leaves only prepare(). The object still comes back,
        // with s null if SDL made no surface, which is why forEachSurface checks s before using
        // it.
        s->prepare();
        return s;
    }
    // The surface borrows the memory between the guards: pitch * h bytes, so the padding of each
    // row, the last one included, lies inside the block and can be checked.
    static std::unique_ptr<Surface> from(int w, int h, Uint32 format, int pitch) {
        std::unique_ptr<Surface> s(new Surface);
        s->assign(size_t(pitch) * h, kUntouched);
        // SDL marks a surface made over given memory as not its own and does not free the pixels
        // with it; they stay the property of the base class.
        s->s = SDL_CreateRGBSurfaceWithFormatFrom(s->guarded(), w, h, 0, pitch, format);
        s->prepare();
        return s;
    }
    // A pitch of a few pixels more than the row (SDL's own fills need whole pixels).
    static std::unique_ptr<Surface> padded(int w, int h, Uint32 format) {
        // Three spare pixels per row: 13 pixels of a 32-bit format get a pitch of (13 + 3) * 4 =
        // 64 bytes, where the row itself needs 52.
        return from(w, h, format, (w + 3) * SDL_BYTESPERPIXEL(format));
    }
    // The body runs before the base class is destroyed, so a surface made by from() is freed while
    // the memory it points to still exists.
    ~Surface() {
        if (s != nullptr) SDL_FreeSurface(s);
    }

    SDL_Surface* s = nullptr;

    // Steps by the pitch, not by the width, and checks no range. In a padded 16-bit surface 11
    // pixels wide the pitch is 28, so pixel (2, 1) lies at 28 + 4 = 32 bytes.
    uint8_t* at(int x, int y) const {
        return static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch +
               size_t(x) * s->format->BytesPerPixel;
    }
    Uint32 pixel(int x, int y) const {
        const uint8_t* p = at(x, y);
        // Must start at zero, since the copy fills just the low one to four bytes; a 24-bit pixel
        // leaves the top byte as it is here. memcpy also allows an address that is not aligned for
        // Uint32.
        Uint32 v = 0;
        std::memcpy(&v, p, s->format->BytesPerPixel); // little-endian, as SDL's own reading
        return v;
    }
    // The colour of pixel (x, y) as SDL reads it.
    rgba color(int x, int y) const {
        rgba c;
        // Decoding is left to SDL, palette lookup included, so a layout mistake in the library
        // cannot cancel itself out in the check.
        SDL_GetRGBA(pixel(x, y), s->format, &c.red, &c.green, &c.blue, &c.alpha);
        return c;
    }
    bool untouched(int x, int y) const {
        const uint8_t* p = at(x, y);
        // One changed byte is enough to call the pixel touched, so a write that covers part of a
        // pixel is caught too.
        for (int i = 0; i < s->format->BytesPerPixel; ++i)
            if (p[i] != kUntouched) return false;
        return true;
    }
    bool allUntouched() const {
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels);
        // Counts whole rows by pitch, so padding is covered along with the pixels.
        for (size_t i = 0; i < size_t(s->pitch) * s->h; ++i)
            if (p[i] != kUntouched) return false;
        return true;
    }
    // Looks at the bytes from the end of the pixels to the pitch in each row. Where the pitch
    // equals the row length there is nothing to look at and the answer is true.
    bool paddingUntouched() const {
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels);
        for (int y = 0; y < s->h; ++y)
            for (int i = s->w * s->format->BytesPerPixel; i < s->pitch; ++i)
                if (p[size_t(y) * s->pitch + i] != kUntouched) return false;
        return true;
    }
    // Draws without the library, to give a known background or source. SDL_FillRect obeys the clip
    // rectangle of the surface. The function returns void because ASSERT_EQ can be used only in
    // such functions.
    void sdlFill(int x, int y, int w, int h, const rgba& c) {
        SDL_Rect r{x, y, w, h};
        ASSERT_EQ(SDL_FillRect(s, &r, SDL_MapRGBA(s->format, c.red, c.green, c.blue, c.alpha)), 0);
    }

private:
    // Private, so that a Surface comes from one of the factories and has been through prepare().
    Surface() = default;
    void prepare() {
        ASSERT_NE(s, nullptr) << SDL_GetError();
        // Runs for both kinds of surface, because SDL hands out its own pixels zeroed, and zero is
        // also what Clear() writes.
        std::memset(s->pixels, kUntouched, size_t(s->pitch) * s->h);
        if (s->format->palette != nullptr) {
            const std::vector<SDL_Color> p = testPalette();
            // Palettes of the smaller indexed formats hold fewer entries than testPalette (2 for
            // one bit, 16 for four bits), so only the part that fits is set.
            const int n = std::min(int(p.size()), s->format->palette->ncolors);
            ASSERT_EQ(SDL_SetPaletteColors(s->format->palette, p.data(), 0, n), 0);
        }
    }
};

// The channels are promoted to int before the subtraction, so a difference below zero does not
// wrap. Alpha is ignored unless asked for.
bool near(const rgba& a, const rgba& b, int tolerance, bool alpha = false) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance &&
           (!alpha || std::abs(a.alpha - b.alpha) <= std::max(tolerance, 0));
}

std::string str(const rgba& c) {
    return "(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " +
           std::to_string(c.blue) + ", " + std::to_string(c.alpha) + ")";
}

// Pixel (x, y) reads back as c, alpha included: formats without alpha read as opaque, and
// the test colours are opaque.
::testing::AssertionResult holds(const Surface& s, int x, int y, const rgba& c, int tolerance) {
    const rgba got = s.color(x, y);
    if (!near(got, c, tolerance, true))
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " reads " << str(got) << " for " << str(c);
    return ::testing::AssertionSuccess();
}

// The made and the padded variant of every drawable format.
template <typename F> void forEachSurface(int w, int h, F f) {
    for (const Format& fmt : kDrawable) {
        for (bool pad : {false, true}) {
            std::unique_ptr<Surface> s =
                pad ? Surface::padded(w, h, fmt.format) : Surface::created(w, h, fmt.format);
            ASSERT_NE(s->s, nullptr);
            const std::string name = std::string(fmt.name) + (pad ? ", padded pitch" : "");
            // The trace lasts for one pass of the loop and names the format and variant in each
            // failure reported from inside f.
            SCOPED_TRACE(name);
            f(*s, fmt, name);
        }
    }
}

// The colour of a library surface's pixel, in logical order.
rgba colorOf(PixelContext& c, int x, int y) {
    return kuv::pixel::detail::toLogicalOrder(c,
                                              c.RGBAt(kuv::pixel::detail::pixelAddress(c, x, y)));
}

} // namespace

TEST(SDL2SurfacePixelContext, DescribesSurfacesOfEveryAcceptedFormat) {
    std::vector<Uint32> formats;
    for (const Format& f : kDrawable) formats.push_back(f.format);
    // Accepted here means described as valid, which holds for 24-bit surfaces as well although
    // drawing in them does nothing.
    formats.push_back(SDL_PIXELFORMAT_RGB24);
    formats.push_back(SDL_PIXELFORMAT_BGR24);
    for (Uint32 format : formats) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        // A padded surface keeps the pitch different from width times pixel size, so a context
        // that worked out the row length instead of reading it would fail.
        std::unique_ptr<Surface> s = Surface::padded(13, 7, format);
        SDL2SurfacePixelContext c(s->s);
        EXPECT_EQ(c.surface, s->s);
        EXPECT_TRUE(c.pixel_valid);
        EXPECT_EQ(c.sdlFormat(), format);
        EXPECT_EQ(c.pixel_ptr, s->s->pixels);
        EXPECT_EQ(c.pixel_size, int(SDL_BYTESPERPIXEL(format)));
        EXPECT_EQ(c.pixel_w, 13);
        EXPECT_EQ(c.pixel_h, 7);
        EXPECT_EQ(c.bytesPerRow(), s->s->pitch);
        EXPECT_EQ(c.Size(), Point(13, 7));
        EXPECT_FALSE(c.pixel_offscreen);
        // A new SDL surface has a clip rectangle as large as itself. SDL gives it as a width and a
        // height, the clip list as inclusive edges: 13 by 7 becomes right 12 and bottom 6.
        ASSERT_EQ(c.clip_list_count, 1);
        EXPECT_EQ(c.clip_list[0].left, 0);
        EXPECT_EQ(c.clip_list[0].right, 12);
        EXPECT_EQ(c.clip_list[0].bottom, 6);
        // Bytes are asked before bits because SDL counts only the used bits: XRGB8888 has 24, the
        // same as RGB24, yet takes four bytes. By the same count XRGB1555 has 15 bits and is
        // B_RGB15, while ARGB1555 has 16 and is expected as B_RGB16.
        const color_space want = SDL_BYTESPERPIXEL(format) == 4   ? B_RGB32
                                 : SDL_BYTESPERPIXEL(format) == 3 ? B_RGB24
                                 : SDL_BITSPERPIXEL(format) == 15 ? B_RGB15
                                 : SDL_BITSPERPIXEL(format) == 16 ? B_RGB16
                                                                  : B_CMAP8;
        EXPECT_EQ(c.pixel_type, want);
        if (format == SDL_PIXELFORMAT_INDEX8) {
            // The context points at SDL's colour array and makes no copy. That needs rgba and
            // SDL_Color to have the same byte layout, and the palette to stay alive as long as the
            // context uses it.
            EXPECT_EQ(c.palette, reinterpret_cast<const rgba*>(s->s->format->palette->colors));
            EXPECT_EQ(c.palette_count, 256u);
            EXPECT_NE(c.reverse_palette, nullptr);
        } else {
            EXPECT_EQ(c.palette, nullptr);
        }
        // The library's own 32-bit orders need no layout of their own.
        EXPECT_EQ(c.pixel_bgr,
                  format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_XRGB8888);
    }
}

TEST(SDL2SurfacePixelContext, RawMemoryIsReadAsSDLReadsTheFormat) {
    // Described from its enum alone, memory of each format gets the description a surface of
    // that format gets from SDL's own masks: accepted or refused alike, the same layout.
    std::vector<Uint32> formats;
    for (const Format& f : kDrawable) formats.push_back(f.format);
    // A format SDL makes no surface of has no description to compare with, so those are left to
    // RefusedFormatsWriteNothing.
    for (const Refused& f : kRefusedFormats)
        if (f.made) formats.push_back(f.format);
    formats.push_back(SDL_PIXELFORMAT_RGB24);
    formats.push_back(SDL_PIXELFORMAT_BGR24);
    for (Uint32 format : formats) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        std::unique_ptr<Surface> s = Surface::created(6, 3, format);
        std::vector<uint8_t> memory(size_t(s->s->pitch) * 3);
        std::unique_ptr<SDL2SurfacePixelContext> a, b;
        // The printed text is compared as well as the fields, so a refusal must use the same words
        // whichever constructor met the format.
        const std::string fromSurface =
            printed([&] { a.reset(new SDL2SurfacePixelContext(s->s)); });
        const std::string fromEnum = printed([&] {
            b.reset(new SDL2SurfacePixelContext(memory.data(), 6, 3, s->s->pitch, format,
                                                s->s->format->palette));
        });
        EXPECT_EQ(fromEnum, fromSurface);
        ASSERT_EQ(b->pixel_valid, a->pixel_valid);
        // Both were refused alike, and a refused context has no layout to compare.
        if (!a->pixel_valid) continue;
        EXPECT_EQ(b->pixel_size, a->pixel_size);
        EXPECT_EQ(b->pixel_type, a->pixel_type);
        EXPECT_EQ(b->pixel_bgr, a->pixel_bgr);
        EXPECT_EQ(b->pixel_layout.own, a->pixel_layout.own);
        // Shift and width are compared channel by channel, so two channels swapped in one of the
        // descriptions would show even though size and type agree.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(b->pixel_layout.shift[k], a->pixel_layout.shift[k]) << k;
            EXPECT_EQ(b->pixel_layout.bits[k], a->pixel_layout.bits[k]) << k;
        }
        EXPECT_EQ(b->pixel_ptr, memory.data());
        // Raw memory brings no clip rectangle, so the list must hold the whole 6 by 3 area as one
        // inclusive rectangle.
        ASSERT_EQ(b->clip_list_count, 1);
        EXPECT_EQ(b->clip_list[0].right, 5);
        EXPECT_EQ(b->clip_list[0].bottom, 2);
    }
}

TEST(SDL2SurfacePixelContext, FillsOutlinesAndPixelsAreTheColoursSDLMeans) {
    const int w = 11, h = 7;
    forEachSurface(w, h, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDL2SurfacePixelContext c(s.s);
        ASSERT_TRUE(c.pixel_valid);
        // One column per colour, then an outline, then single pixels.
        for (int i = 0; i < 6; ++i) {
            c.SetColor(kColors[i]);
            // Both corners belong to the rectangle: with equal x the fill is one pixel wide, and
            // rows 1 to 5 are five pixels. Colour 3 therefore goes to column 4.
            c.FillRect(Point(float(1 + i), 1), Point(float(1 + i), 5));
        }
        // Scans the whole surface, not just the columns, so a fill that is one pixel too wide or
        // too tall fails at the pixel it spilled into.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x >= 1 && x <= 6 && y >= 1 && y <= 5)
                    ASSERT_TRUE(holds(s, x, y, kColors[x - 1], fmt.tolerance)) << name;
                else
                    ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
            }
        c.SetColor(rgba{0, 0, 255, 255});
        // Three columns wide, the smallest outline with an inside: column 9, rows 1 to 5, must
        // stay untouched while the edges reach the first and the last row.
        c.DrawRect(Point(8, 0), Point(10, 6));
        for (int y = 0; y < h; ++y)
            for (int x = 8; x <= 10; ++x) {
                if (x == 9 && y > 0 && y < 6)
                    ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
                else
                    ASSERT_TRUE(holds(s, x, y, rgba{0, 0, 255, 255}, fmt.tolerance)) << name;
            }
        for (int i = 0; i < 6; ++i) {
            c.SetColor(kColors[i]);
            // SetPixel takes the address of a pixel, not coordinates. Row 6 was still untouched in
            // columns 0 to 5, so what is read there comes from this call.
            c.SetPixel(s.at(i, 6));
            ASSERT_TRUE(holds(s, i, 6, kColors[i], fmt.tolerance)) << name;
        }
        // Clamped to w x h: nothing in the padding, whatever the pitch.
        c.SetColor(kColors[3]);
        // 1e9 fits in a 32-bit int, but multiplied by the pitch it would not, so the corners have
        // to be clamped before addresses are computed from them.
        c.FillRect(Point(-100, -100), Point(1e9f, 1e9f));
        c.DrawRect(Point(-100, -100), Point(1e9f, 1e9f));
        EXPECT_TRUE(holds(s, w - 1, h - 1, kColors[3], fmt.tolerance));
        EXPECT_TRUE(s.paddingUntouched());
        EXPECT_TRUE(s.guardsIntact());
    });
}

TEST(SDL2SurfacePixelContext, DiscsRampsAndPhongAreTheColoursSDLMeans) {
    // Tells whether each colour channel lies between those of the two end colours, whichever is
    // larger. It indexes from red, so it relies on red, green and blue lying next to each other in
    // rgba. Alpha is not looked at.
    auto between = [](const rgba& got, const rgba& a, const rgba& b, int tolerance) {
        for (int k = 0; k < 3; ++k) {
            const int v = (&got.red)[k], lo = std::min((&a.red)[k], (&b.red)[k]),
                      hi = std::max((&a.red)[k], (&b.red)[k]);
            if (v < lo - tolerance || v > hi + tolerance) return false;
        }
        return true;
    };
    const rgba fg = kColors[3], bg = kColors[2], white = kColors[4];
    forEachSurface(23, 23, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDL2SurfacePixelContext c(s.s);
        // A hard disc: the foreground exactly inside, nothing outside.
        c.SetColors(fg, kColors[5]);
        c.ShadeDisc(Point(11.5f, 11.5f), 6, 0);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 23; ++x) {
                // Distance is taken from the centre of the pixel. The disc centre also lies on a
                // pixel centre, so dx and dy are whole numbers and the edge is exact: pixel (11,
                // 5) gives 36 and is inside, (11, 4) gives 49 and is outside.
                const float dx = 11.5f - (x + 0.5f), dy = 11.5f - (y + 0.5f);
                if (dx * dx + dy * dy <= 36)
                    ASSERT_TRUE(holds(s, x, y, fg, fmt.tolerance)) << name;
                else
                    ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
            }
        // Leaves the lambda for this surface alone; the other formats go on to the shaded shapes.
        if (fmt.format == SDL_PIXELFORMAT_INDEX8) return; // a palette has no colours between

        // A soft disc: its band is a ramp between background and foreground.
        std::memset(s.s->pixels, kUntouched, size_t(s.s->pitch) * 23);
        c.SetColors(fg, bg);
        c.ShadeDisc(Point(11.5f, 11.5f), 10, 3);
        int band = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 23; ++x) {
                if (s.untouched(x, y)) continue;
                const rgba got = s.color(x, y);
                ASSERT_TRUE(between(got, fg, bg, fmt.tolerance))
                    << name << " at " << x << "," << y << ": " << str(got);
                // Counts the pixels that differ from the plain foreground. Without this count a
                // disc drawn hard would pass, since the foreground itself lies between the two end
                // colours.
                band += !near(got, fg, fmt.tolerance);
            }
        EXPECT_GT(band, 20) << "the band is shaded";

        // Faded over white (drawn by SDL), from white to the foreground.
        s.sdlFill(0, 0, 23, 23, white);
        c.FadeDisc(Point(11.5f, 11.5f), 10, 3);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 23; ++x)
                ASSERT_TRUE(between(s.color(x, y), fg, white, fmt.tolerance + 1))
                    << name << " at " << x << "," << y << ": " << str(s.color(x, y));
        // The two ends of the fade: the centre is plain foreground, and the corner, about 15.6
        // pixels away from it with a radius of 10, keeps the white.
        EXPECT_TRUE(holds(s, 11, 11, fg, fmt.tolerance));
        EXPECT_TRUE(holds(s, 0, 0, white, fmt.tolerance));

        // A Phong dome, white at its highlight; across the right edge never into the padding.
        c.PhongCircle(Point(11, 11), 10, 0, Point(0, 0), 1);
        EXPECT_TRUE(near(s.color(11, 11), white, fmt.tolerance)) << str(s.color(11, 11));
        // Nine pixels above the highlight of a dome of radius 10, where the shade has fallen from
        // white to somewhere between the foreground and black.
        EXPECT_TRUE(between(s.color(11, 2), fg, rgba{0, 0, 0, 255}, fmt.tolerance));
        // Centred on the last column with radius 6, so an unclipped circle would reach column 28.
        // In a padded surface columns 23 to 25 are padding and anything further is the start of
        // the next row.
        c.PhongCircle(Point(22, 5), 6, 2, Point(0.2f, 0), 1);
        c.FadeCircle(Point(22, 11), 6, 0.5);
        EXPECT_TRUE(s.paddingUntouched());
        EXPECT_TRUE(s.guardsIntact());
    });
}

TEST(SDL2SurfacePixelContext, ClipRectBoundsWhatGoesThroughTheClipList) {
    // SDL_SetClipRect's rectangle: Clear(), region fills and copies and block copies stay
    // inside it; readClipRect takes a later one.
    forEachSurface(10, 8, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDL_Rect clip{2, 1, 5, 4}; // columns 2..6, rows 1..4
        // Set before the context is made, because the constructor reads the rectangle once. SDL
        // returns true as long as it meets the surface.
        ASSERT_TRUE(SDL_SetClipRect(s.s, &clip));
        SDL2SurfacePixelContext c(s.s);
        ASSERT_EQ(c.clip_list_count, 1);
        auto inside = [](int x, int y) { return x >= 2 && x <= 6 && y >= 1 && y <= 4; };
        // Nothing outside the clip rectangle; then the surface is made fresh again.
        auto check = [&](const char* what) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x) {
                    if (!inside(x, y)) {
                        ASSERT_TRUE(s.untouched(x, y)) << what << " at " << x << "," << y;
                    }
                }
            EXPECT_TRUE(s.paddingUntouched()) << what;
            std::memset(s.s->pixels, kUntouched, size_t(s.s->pitch) * 8);
        };

        c.Clear();
        // Clear() writes zero bytes, not a colour: in INDEX8 that is index 0, which is red in the
        // test palette. So the raw pixel value is compared.
        for (int y = 1; y <= 4; ++y)
            for (int x = 2; x <= 6; ++x) ASSERT_EQ(s.pixel(x, y), 0u) << name;
        check("Clear");

        // The region covers the whole 10 by 8 surface, so what keeps the fill within columns 2 to
        // 6 and rows 1 to 4 is the clip list alone.
        LinedRegion all(Point(10, 8), 0);
        all.AddRect(nullptr, BRect(0, 0, 9, 7));
        c.SetColor(kColors[1]);
        c.SetLinedRegion(all);
        for (int y = 1; y <= 4; ++y)
            for (int x = 2; x <= 6; ++x) ASSERT_TRUE(holds(s, x, y, kColors[1], fmt.tolerance));
        check("SetLinedRegion");

        // Region copies from bitmaps: converted through the colour from another pixel size,
        // byte for byte from the same one (as every copy of the library), and block copies.
        for (color_space space : {B_RGB32, B_RGB16, B_CMAP8}) {
            Bitmap src(BRect(0, 0, 9, 7), space, false, true);
            src.SetColor(kColors[0]);
            src.FillRect(Point(0, 0), Point(9, 7));
            // An INDEX8 surface gets the nearest entry of its palette, which holds the colour.
            const rgba want = c.pixel_size == 1 ? kColors[0] : colorOf(src, 0, 0);
            const bool blocks = src.pixel_size == c.pixel_size;
            Uint32 bytes = 0;
            // The bitmap is filled with one colour, so its first pixel stands for all of them.
            std::memcpy(&bytes, src.pixel_ptr, src.pixel_size);
            c.CopyLinedRegion(src, all);
            for (int y = 1; y <= 4; ++y)
                for (int x = 2; x <= 6; ++x) {
                    // A block copy moves bytes without looking at their meaning. The same bits may
                    // be another colour in the surface's palette or layout, so raw values are
                    // compared and SDL's reading is not asked.
                    if (blocks)
                        ASSERT_EQ(s.pixel(x, y), bytes) << space;
                    else
                        ASSERT_TRUE(near(s.color(x, y), want, fmt.tolerance)) << space;
                }
            check("CopyLinedRegion");
            if (blocks) {
                c.CopyRect(Point(0, 0), Point(0, 0), Point(10, 8), &src);
                for (int y = 1; y <= 4; ++y)
                    for (int x = 2; x <= 6; ++x) ASSERT_EQ(s.pixel(x, y), bytes) << space;
                check("block copy");
            }
        }

        // A narrower clip rectangle set later, then none at all.
        SDL_Rect later{0, 0, 1, 1};
        SDL_SetClipRect(s.s, &later);
        // The context keeps its own clip list; a change made through SDL has no effect on it until
        // this call.
        c.readClipRect();
        c.Clear();
        EXPECT_EQ(s.pixel(0, 0), 0u);
        EXPECT_TRUE(s.untouched(1, 0));
        EXPECT_TRUE(s.untouched(0, 1));
        std::memset(s.s->pixels, kUntouched, size_t(s.s->pitch) * 8);
        SDL_Rect none{20, 20, 4, 4};
        EXPECT_FALSE(SDL_SetClipRect(s.s, &none)) << "outside the surface: empty";
        c.readClipRect();
        // An empty rectangle gives an empty list, not one entry of size zero, so Clear() and the
        // region fill below have nothing to go through.
        EXPECT_EQ(c.clip_list_count, 0);
        c.Clear();
        c.SetLinedRegion(all);
        EXPECT_TRUE(s.allUntouched());
        EXPECT_TRUE(s.guardsIntact());
    });
}

TEST(SDL2SurfacePixelContext, ConvertingCopiesAgreeWithSDLsOwnConversion) {
    // SDL draws a source of every drawable format; the library copies it into every format of
    // another pixel size, and the result reads as SDL_BlitSurface makes it (SDL's blit of a
    // palette's exact colours and the library's reverse table agree on the test palette).
    const int w = 6, h = 2;
    for (const Format& a : kDrawable)
        for (const Format& b : kDrawable) {
            // Equal pixel sizes are copied as blocks without conversion and would not match SDL's
            // converted result. Of the 289 pairs 160 remain: one format has one byte per pixel,
            // eight have two and eight have four.
            if (SDL_BYTESPERPIXEL(a.format) == SDL_BYTESPERPIXEL(b.format)) continue; // blocks
            SCOPED_TRACE(std::string(a.name) + " to " + b.name);
            std::unique_ptr<Surface> src = Surface::padded(w, h, a.format);
            // One pixel larger on each side than the copied area, which leaves a frame that must
            // stay untouched.
            std::unique_ptr<Surface> dst = Surface::padded(w + 2, h + 2, b.format);
            std::unique_ptr<Surface> oracle = Surface::created(w, h, b.format);
            for (int i = 0; i < 6; ++i) src->sdlFill(i, 0, 1, h, kColors[i]);
            // SDL turns on blending by default for surfaces with alpha. With it off, the blit is a
            // plain conversion and the bytes already in the oracle play no part.
            ASSERT_EQ(SDL_SetSurfaceBlendMode(src->s, SDL_BLENDMODE_NONE), 0);
            ASSERT_EQ(SDL_BlitSurface(src->s, nullptr, oracle->s, nullptr), 0);
            SDL2SurfacePixelContext from(src->s), to(dst->s);
            // The arguments are the corner in the source, the corner in the destination and the
            // size, so source pixel (0, 0) lands on (1, 1). The comparison below subtracts that
            // offset again.
            to.CopyRect(Point(0, 0), Point(1, 1), Point(w, h), &from);
            for (int y = 0; y < h + 2; ++y)
                for (int x = 0; x < w + 2; ++x) {
                    if (x >= 1 && x <= w && y >= 1 && y <= h) {
                        const rgba got = dst->color(x, y), want = oracle->color(x - 1, y - 1);
                        // Both round 5- and 6-bit channels; SDL's blit may round by one.
                        ASSERT_TRUE(near(got, want, 1, a.alpha && b.alpha))
                            << x << "," << y << ": " << str(got) << ", SDL " << str(want);
                    } else {
                        ASSERT_TRUE(dst->untouched(x, y)) << x << "," << y;
                    }
                }
            EXPECT_TRUE(dst->paddingUntouched());
            EXPECT_TRUE(dst->guardsIntact());
        }
}

TEST(SDL2SurfacePixelContext, ConvertingCopiesWithTheLibrarysBitmaps) {
    // Both ways between an SDL2 surface and bitmaps of every other pixel size; SDL_ConvertSurface
    // to ARGB8888 tells what colour each surface pixel is.
    forEachSurface(8, 4, [&](Surface& s, const Format& fmt, const std::string& name) {
        for (color_space space : {B_RGB32, B_RGB16, B_CMAP8}) {
            Bitmap bm(BRect(0, 0, 7, 3), space, false, true);
            // The same pixel size would mean a block copy, which converts nothing.
            if (bm.pixel_size == s.s->format->BytesPerPixel) continue;
            SCOPED_TRACE(space);
            // Out of the surface: the bitmap holds, in its precision, what SDL reads.
            std::memset(s.s->pixels, kUntouched, size_t(s.s->pitch) * 4);
            for (int i = 0; i < 6; ++i) s.sdlFill(i, 0, 1, 4, kColors[i]);
            // Six colours fill columns 0 to 5; this gives the last two columns a defined colour
            // too, since the copy takes all eight.
            s.sdlFill(6, 0, 2, 4, kColors[3]);
            SDL_Surface* truth = SDL_ConvertSurfaceFormat(s.s, SDL_PIXELFORMAT_ARGB8888, 0);
            ASSERT_NE(truth, nullptr);
            SDL2SurfacePixelContext c(s.s);
            bm.CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &c);
            // A B_RGB16 bitmap rounds once more on top of the surface's own precision, and
            // neighbouring five-bit levels are about 8 apart.
            const int tolerance = space == B_RGB16 ? 8 : fmt.tolerance;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    Uint32 v;
                    std::memcpy(&v, static_cast<uint8_t*>(truth->pixels) + y * truth->pitch + 4 * x,
                                4);
                    rgba want;
                    SDL_GetRGBA(v, truth->format, &want.red, &want.green, &want.blue, &want.alpha);
                    const rgba got = colorOf(bm, x, y);
                    // An 8-bit bitmap holds the entry its reverse table gives for the colour.
                    if (space == B_CMAP8) want = bm.palette[bm.ReversePaletteLookup(want)];
                    ASSERT_TRUE(near(got, want, space == B_CMAP8 ? 0 : tolerance))
                        << name << " at " << x << "," << y << ": " << str(got) << " for "
                        << str(want);
                }
            SDL_FreeSurface(truth);

            // Into the surface: SDL reads the bitmap's colours, in the surface's precision.
            std::memset(s.s->pixels, kUntouched, size_t(s.s->pitch) * 4);
            for (int i = 0; i < 6; ++i) {
                bm.SetColor(kColors[i]);
                bm.FillRect(Point(float(i), 0), Point(float(i), 3));
            }
            // Takes columns 0 to 5 and rows 1 to 3 of the bitmap to columns 2 to 7 of the same
            // rows. Row 0 and columns 0 and 1 must therefore stay untouched.
            c.CopyRect(Point(0, 1), Point(2, 1), Point(6, 3), &bm);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    if (x >= 2 && y >= 1) {
                        const rgba want = fmt.format == SDL_PIXELFORMAT_INDEX8
                                              ? kColors[x - 2] // the palette holds them exactly
                                              : colorOf(bm, x - 2, y);
                        ASSERT_TRUE(near(s.color(x, y), want, fmt.tolerance))
                            << name << " at " << x << "," << y << ": " << str(s.color(x, y));
                    } else {
                        ASSERT_TRUE(s.untouched(x, y)) << x << "," << y;
                    }
                }
            EXPECT_TRUE(s.paddingUntouched());
            EXPECT_TRUE(s.guardsIntact());
        }
    });
}

TEST(SDL2SurfacePixelContext, RawRowsOfAnyPitch) {
    // Rows an odd number of bytes apart (not whole pixels): drawn at their pitch, the bytes
    // between the rows never written. SDL reads each pixel from its bytes.
    for (const Format& fmt : kDrawable) {
        SCOPED_TRACE(fmt.name);
        // Gives pitches of 10, 17 and 31 bytes for the three pixel sizes. With 17, every second
        // row of 16-bit pixels starts an odd number of bytes into the memory, so neither drawing
        // nor reading may count rows in whole pixels.
        const int w = 7, h = 5, bytes = SDL_BYTESPERPIXEL(fmt.format), pitch = w * bytes + 3;
        kuvtest::GuardedBytes raw(size_t(pitch) * h, kUntouched);
        // There is no SDL_Surface here to supply a format, so one is allocated for SDL_GetRGBA to
        // decode the bytes with.
        SDL_PixelFormat* f = SDL_AllocFormat(fmt.format);
        ASSERT_NE(f, nullptr);
        SDL_Palette* pal = nullptr;
        if (SDL_ISPIXELFORMAT_INDEXED(fmt.format)) {
            pal = SDL_AllocPalette(256);
            const std::vector<SDL_Color> p = testPalette();
            SDL_SetPaletteColors(pal, p.data(), 0, 256);
            // The format takes its own reference to the palette, so the test has to release both
            // at the end of the loop.
            ASSERT_EQ(SDL_SetPixelFormatPalette(f, pal), 0);
        }
        SDL2SurfacePixelContext c(raw.guarded(), w, h, pitch, fmt.format, pal);
        ASSERT_TRUE(c.pixel_valid);
        c.SetColor(kColors[0]);
        // Both corners lie outside the 7 by 5 area, so the fill must be cut on all four sides and
        // must still reach each pixel.
        c.FillRect(Point(-5, -5), Point(100, 100));
        c.SetColor(kColors[2]);
        c.DrawRect(Point(1, 1), Point(5, 3));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                Uint32 v = 0;
                std::memcpy(&v, raw.guarded() + size_t(y) * pitch + size_t(x) * bytes, bytes);
                rgba got;
                SDL_GetRGBA(v, f, &got.red, &got.green, &got.blue, &got.alpha);
                // True on the one-pixel border of the rectangle from (1, 1) to (5, 3). Its inside,
                // columns 2 to 4 of row 2, keeps the colour of the fill.
                const bool outline =
                    x >= 1 && x <= 5 && y >= 1 && y <= 3 && (x == 1 || x == 5 || y == 1 || y == 3);
                ASSERT_TRUE(near(got, outline ? kColors[2] : kColors[0], fmt.tolerance, true))
                    << x << "," << y << ": " << str(got);
            }
            // These three bytes lie between two rows; a fill that ran on through memory instead of
            // stepping by the pitch would change them.
            for (int i = w * bytes; i < pitch; ++i)
                ASSERT_EQ(raw.guarded()[size_t(y) * pitch + i], kUntouched) << y;
        }
        EXPECT_TRUE(raw.guardsIntact());
        SDL_FreeFormat(f);
        if (pal != nullptr) SDL_FreePalette(pal);
    }
}

TEST(SDL2SurfacePixelContext, TwentyFourBitMemoryIsCopiedNeverDrawn) {
    for (Uint32 format : {SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_BGR24}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        std::unique_ptr<Surface> s = Surface::padded(8, 4, format);
        SDL2SurfacePixelContext c(s->s);
        ASSERT_TRUE(c.pixel_valid);
        c.SetColor(kColors[0]);
        c.FillRect(Point(0, 0), Point(100, 100));
        c.DrawRect(Point(0, 0), Point(100, 100));
        c.ShadeDisc(Point(2, 2), 3, 1);
        c.PhongCircle(Point(3, 2), 3, 0, Point(0, 0), 1);
        Bitmap other(BRect(0, 0, 7, 3), B_RGB32, false, true);
        // A 32-bit source would need conversion, and this is refused like drawing: the surface is
        // still untouched in the check below.
        c.CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &other);
        EXPECT_TRUE(s->allUntouched());

        // A block copy between two 24-bit surfaces keeps every byte.
        std::unique_ptr<Surface> t = Surface::created(8, 4, format);
        // Gives each pixel a value of its own with three equal bytes, so channel order does not
        // matter: (5, 2) gets 37 in each byte and is expected as 0x252525. The largest value is
        // 55, so none equals the fill byte.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) std::memset(t->at(x, y), 16 * y + x, 3);
        SDL2SurfacePixelContext from(t->s);
        c.CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &from);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(s->pixel(x, y), 0x010101u * (16 * y + x));
        EXPECT_TRUE(s->paddingUntouched());
        EXPECT_TRUE(s->guardsIntact());
    }
}

TEST(SDL2SurfacePixelContext, RefusedFormatsWriteNothing) {
    for (const Refused& f : kRefusedFormats) {
        SCOPED_TRACE(f.name);
        for (bool surface : {true, false}) {
            if (surface && !f.made) continue;
            // Surfaces SDL makes; raw memory the test owns (as a texture of the format gives).
            std::unique_ptr<Surface> s;
            // Room for 8 by 4 pixels of four bytes each, which matches the pitch of 32 passed
            // below whatever the format would really need.
            kuvtest::GuardedBytes raw(8 * 4 * 4, kUntouched);
            std::unique_ptr<SDL2SurfacePixelContext> c;
            std::string said;
            if (surface) {
                s = Surface::created(8, 4, f.format);
                said = printed([&] { c.reset(new SDL2SurfacePixelContext(s->s)); });
            } else {
                said = printed([&] {
                    c.reset(new SDL2SurfacePixelContext(raw.guarded(), 8, 4, 32, f.format));
                });
            }
            EXPECT_EQ(said, kRefused);
            EXPECT_FALSE(c->pixel_valid);
            EXPECT_EQ(c->pixel_ptr, nullptr);
            // The constructor has already printed the refusal. A later validation fails again but
            // stays silent, so the many drawing calls below do not repeat the line.
            EXPECT_EQ(printed([&] { EXPECT_FALSE(c->AssertPixelInfo()); }), "")
                << "the reason is told once";
            EXPECT_EQ(c->Size(), Point(0, 0));
            // Each of these calls meets a context with a null pixel_ptr and must return without
            // writing.
            c->SetColor(kColors[3]);
            c->FillRect(Point(0, 0), Point(100, 100));
            c->DrawRect(Point(0, 0), Point(100, 100));
            c->ShadeDisc(Point(3, 3), 3, 1);
            c->Clear();
            LinedRegion all(Point(8, 4), 0);
            all.AddRect(nullptr, BRect(0, 0, 7, 3));
            c->SetLinedRegion(all);
            for (color_space space : {B_RGB32, B_RGB16, B_CMAP8}) {
                Bitmap src(BRect(0, 0, 7, 3), space, false, true);
                c->CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &src);
                c->CopyLinedRegion(src, all);
            }
            if (surface) {
                EXPECT_TRUE(s->allUntouched());
            } else {
                for (size_t i = 0; i < 8 * 4 * 4; ++i) ASSERT_EQ(raw.guarded()[i], kUntouched);
                EXPECT_TRUE(raw.guardsIntact());
            }
        }
    }
}

TEST(SDL2SurfacePixelContext, RecordsThatCannotBeDrawn) {
    // No surface or no pixels: invalid without a word. Records changed by hand: one line each.
    std::unique_ptr<SDL2SurfacePixelContext> c;
    EXPECT_EQ(printed([&] { c.reset(new SDL2SurfacePixelContext(nullptr)); }), "");
    EXPECT_FALSE(c->AssertPixelInfo());
    EXPECT_EQ(printed([&] {
                  c.reset(new SDL2SurfacePixelContext(nullptr, 4, 4, 16, SDL_PIXELFORMAT_ARGB8888));
              }),
              "");
    EXPECT_FALSE(c->AssertPixelInfo());

    std::vector<uint8_t> memory(4096, kUntouched);
    // Each case breaks one rule: a row of four 32-bit pixels needs 16 bytes and gets 8, a negative
    // pitch counts as too short, and the negative sizes come with a sufficient pitch so that only
    // the size is reported.
    const struct {
        int w, h, pitch;
        Uint32 format;
        const char* message;
    } cases[] = {
        {4, 4, 8, SDL_PIXELFORMAT_ARGB8888,
         "SDL2SurfacePixelContext: pitch is shorter than a row of the surface\n"},
        {4, 4, -16, SDL_PIXELFORMAT_RGB565,
         "SDL2SurfacePixelContext: pitch is shorter than a row of the surface\n"},
        {-4, 4, 16, SDL_PIXELFORMAT_ARGB8888,
         "SDL2SurfacePixelContext: surface of negative size\n"},
        {4, -1, 16, SDL_PIXELFORMAT_ARGB8888,
         "SDL2SurfacePixelContext: surface of negative size\n"},
        {4, 4, 16, 0x12345678, kRefused},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        EXPECT_EQ(printed([&] {
                      c.reset(
                          new SDL2SurfacePixelContext(memory.data(), k.w, k.h, k.pitch, k.format));
                  }),
                  k.message);
        EXPECT_FALSE(c->AssertPixelInfo());
        c->FillRect(Point(0, 0), Point(100, 100));
        c->Clear();
        for (uint8_t b : memory) ASSERT_EQ(b, kUntouched);
    }

    // A surface whose pixels went away after it was described: validation notices.
    std::unique_ptr<Surface> s = Surface::created(4, 4, SDL_PIXELFORMAT_ARGB8888);
    SDL2SurfacePixelContext d(s->s);
    void* pixels = s->s->pixels;
    s->s->pixels = nullptr;
    // Marking the record as not valid makes AssertPixelInfo() look at the surface again; this time
    // it finds no pixels.
    d.pixel_valid = false;
    EXPECT_FALSE(d.AssertPixelInfo());
    // The pointer goes back for two reasons: validation must recover once the pixels are there,
    // and SDL needs it to free its memory when the surface goes.
    s->s->pixels = pixels;
    EXPECT_TRUE(d.AssertPixelInfo());
}

TEST(SDL2SurfacePixelContext, PaletteOfTheSurfaceOrOfTheMemory) {
    // A 16-colour palette: the reverse table is built from those 16 colours alone.
    std::unique_ptr<Surface> s = Surface::created(4, 4, SDL_PIXELFORMAT_INDEX8);
    SDL_Palette* sixteen = SDL_AllocPalette(16);
    ASSERT_NE(sixteen, nullptr);
    const std::vector<SDL_Color> colors = testPalette();
    // The first 16 entries of testPalette are the six test colours and ten fillers.
    SDL_SetPaletteColors(sixteen, colors.data(), 0, 16);
    // The surface takes its own reference, so the SDL_FreePalette below gives up the test's
    // reference and the colours live on with the surface.
    ASSERT_EQ(SDL_SetSurfacePalette(s->s, sixteen), 0);
    {
        SDL2SurfacePixelContext c(s->s);
        EXPECT_EQ(c.palette_count, 16u);
        ASSERT_NE(c.reverse_palette, nullptr);
        // An entry of 16 or more would name a colour past the end of this palette.
        for (int i = 0; i < 4096; ++i) ASSERT_LT(c.reverse_palette[i], 16) << i;
        c.SetColor(rgba{0, 0, 255, 255});
        // Blue is kColors[2], so the nearest entry is index 2, and the fill stores that number in
        // each byte.
        EXPECT_EQ(c.fg_index, 2);
        c.FillRect(Point(0, 0), Point(3, 3));
        EXPECT_EQ(s->pixel(3, 3), 2u);
        EXPECT_EQ(c.RGBAt(s->s->pixels), (rgba{0, 0, 255, 255}));
    }
    SDL_FreePalette(sixteen);

    // Raw INDEX8 memory draws with the palette given, and without one says so.
    std::vector<uint8_t> memory(16, kUntouched);
    SDL_Palette* full = SDL_AllocPalette(256);
    SDL_SetPaletteColors(full, colors.data(), 0, 256);
    SDL2SurfacePixelContext raw(memory.data(), 4, 4, 4, SDL_PIXELFORMAT_INDEX8, full);
    raw.SetColor(kColors[3]);
    raw.FillRect(Point(0, 0), Point(3, 3));
    // The last byte of the 4 by 4 memory, reached only if the fill covered every row; kColors[3]
    // is entry 3 of the palette.
    EXPECT_EQ(memory[15], 3);
    SDL_FreePalette(full);
    std::unique_ptr<SDL2SurfacePixelContext> bare;
    // An INDEX8 context without a palette is told apart from a refused format: the message is
    // another one, and palette stays null.
    EXPECT_EQ(printed([&] {
                  bare.reset(
                      new SDL2SurfacePixelContext(memory.data(), 4, 4, 4, SDL_PIXELFORMAT_INDEX8));
              }),
              "no palette\n");
    EXPECT_EQ(bare->palette, nullptr);
}

namespace {

// Lock calls counted, and a lock that fails.
int locks = 0, unlocks = 0;
int countedLock(SDL_Surface* s) {
    ++locks;
    return SDL_LockSurface(s);
}
void countedUnlock(SDL_Surface* s) {
    ++unlocks;
    SDL_UnlockSurface(s);
}
// Answers with a negative number, as SDL_LockSurface does when it fails, and does not touch the
// surface.
int failingLock(SDL_Surface*) {
    return -1;
}

// Hands its own lock and unlock functions to the base constructor, so that the test can count the
// calls or make the lock fail.
struct LockedBy : SDL2SurfacePixelContext {
    LockedBy(SDL_Surface* s, LockFunction lock, UnlockFunction unlock)
        : SDL2SurfacePixelContext(s, lock, unlock) {}
};

} // namespace

TEST(SDL2SurfacePixelContext, SurfacesThatMustBeLockedAreLockedForTheContextsLifetime) {
    std::unique_ptr<Surface> s = Surface::created(8, 4, SDL_PIXELFORMAT_ARGB8888);
    // SDL encodes a colour-keyed surface with RLE at its first blit; then it must be locked.
    ASSERT_EQ(SDL_SetSurfaceRLE(s->s, 1), 0);
    ASSERT_EQ(SDL_SetColorKey(s->s, SDL_TRUE, 0), 0);
    std::unique_ptr<Surface> sink = Surface::created(8, 4, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_EQ(SDL_BlitSurface(s->s, nullptr, sink->s, nullptr), 0);
    // Checks the setup itself: if the blit had not encoded the surface, nothing would need a lock
    // and the rest of the test would prove nothing.
    ASSERT_TRUE(SDL_MUSTLOCK(s->s));
    {
        SDL2SurfacePixelContext c(s->s);
        EXPECT_EQ(s->s->locked, 1);
        ASSERT_TRUE(c.pixel_valid);
        c.SetColor(kColors[1]);
        c.FillRect(Point(0, 0), Point(7, 3));
        // Read inside the block on purpose: the pixels of an RLE surface can be relied on only
        // while it is locked.
        EXPECT_TRUE(holds(*s, 7, 3, kColors[1], 0));
    }
    EXPECT_EQ(s->s->locked, 0) << "unlocked when the context ends";
    {
        LockedBy c(s->s, countedLock, countedUnlock);
        EXPECT_EQ(locks, 1);
    }
    EXPECT_EQ(unlocks, 1);

    // A surface that cannot be locked is not described.
    std::unique_ptr<LockedBy> refused;
    EXPECT_EQ(printed([&] { refused.reset(new LockedBy(s->s, failingLock, countedUnlock)); }),
              "SDL2SurfacePixelContext: cannot lock the surface\n");
    // Validation must not take the surface for usable later on, since the context never got its
    // lock.
    EXPECT_FALSE(refused->AssertPixelInfo());
    // Runs the destructor, which may give back only a lock it holds; an unlock here would bring
    // the count to 2.
    refused.reset();
    EXPECT_EQ(unlocks, 1) << "nothing to unlock";

    // A surface that need not be locked is left alone.
    std::unique_ptr<Surface> plain = Surface::created(8, 4, SDL_PIXELFORMAT_ARGB8888);
    {
        // SDL_MUSTLOCK is false for a fresh surface without RLE, so neither function may be called
        // and both totals stay as they were.
        LockedBy c(plain->s, countedLock, countedUnlock);
        EXPECT_TRUE(c.pixel_valid);
    }
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
}

TEST(SDL2SurfacePixelContext, StreamingTexturesOfTheSoftwareRenderer) {
    // The library draws into the rows SDL_LockTexture hands out; the renderer shows them.
    const Uint32 formats[] = {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888,
                              SDL_PIXELFORMAT_RGB565,   SDL_PIXELFORMAT_XRGB1555,
                              SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGR565};
    for (Uint32 format : formats) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        const int w = 37, h = 9; // rows of an odd width, which the texture may pad
        std::unique_ptr<Surface> target = Surface::created(w, h, SDL_PIXELFORMAT_ARGB8888);
        SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target->s);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        SDL_Texture* texture =
            SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, w, h);
        ASSERT_NE(texture, nullptr) << SDL_GetError();
        // Without this a format with alpha might be blended over the target; now the renderer
        // copies the colours as they are.
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_EQ(SDL_LockTexture(texture, nullptr, &pixels, &pitch), 0) << SDL_GetError();
        {
            SDL2SurfacePixelContext c(pixels, w, h, pitch, format);
            ASSERT_TRUE(c.pixel_valid);
            c.SetColor(kColors[2]);
            // SDL gives no promise that a locked streaming texture shows its former contents, so
            // the first fill covers the whole of it.
            c.FillRect(Point(0, 0), Point(w - 1, h - 1));
            c.SetColor(kColors[3]);
            c.FillRect(Point(5, 2), Point(30, 6));
            c.SetColor(kColors[4]);
            c.ShadeDisc(Point(18.5f, 4.5f), 2, 0);
        }
        SDL_UnlockTexture(texture);
        ASSERT_EQ(SDL_RenderCopy(renderer, texture, nullptr, nullptr), 0);
        SDL_RenderPresent(renderer);
        const int tolerance = SDL_BYTESPERPIXEL(format) == 2 ? 7 : 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float dx = 18.5f - (x + 0.5f), dy = 4.5f - (y + 0.5f);
                // Asks for the shapes in reverse order of drawing, because the last one drawn lies
                // on top. Pixel (20, 4) is 2 from the disc centre, 4 <= 4, and white; (21, 4)
                // gives 9 and shows the rectangle.
                const rgba& want = dx * dx + dy * dy <= 4                  ? kColors[4]
                                   : x >= 5 && x <= 30 && y >= 2 && y <= 6 ? kColors[3]
                                                                           : kColors[2];
                ASSERT_TRUE(near(target->color(x, y), want, tolerance))
                    << x << "," << y << ": " << str(target->color(x, y));
            }
        // The texture goes before the renderer it belongs to, because destroying the renderer
        // would free it as well and leave this pointer stale.
        SDL_DestroyTexture(texture);
        SDL_DestroyRenderer(renderer);
    }
}
