// Drawing into real SDL 1.2 surfaces, checked through SDL's own reading of the pixels.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/PngFile.h"
#include "pixel/SDLSurfacePixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "support/MemoryContext.h"

using kuv::pixel::Bitmap;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::pixel::SDLSurfacePixelContext;
using kuv::util::Point;
using kuvtest::printed;

namespace {

constexpr uint8_t kUntouched = 0x5A; // every byte of a fresh surface

const rgba kColors[] = {
    {255, 0, 0, 255},    {0, 255, 0, 255},     {0, 0, 255, 255},
    {200, 120, 40, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},
};

// 256 distinct colours: the test colours first, the others far from all of them, so that both
// SDL and the library's reverse table find each test colour at its own index.
std::vector<SDL_Color> testPalette() {
    std::vector<SDL_Color> p;
    for (const rgba& c : kColors) p.push_back(SDL_Color{c.red, c.green, c.blue, 0});
    for (int i = 0; p.size() < 256; ++i)
        p.push_back(SDL_Color{Uint8(100 + i % 25), 200, Uint8(150 + i / 25), 0});
    return p;
}

// Gives an 8-bit surface the palette p (SDL_SetColors' result differs between SDL versions).
void setPalette(SDL_Surface* s, const std::vector<SDL_Color>& p) {
    SDL_SetColors(s, const_cast<SDL_Color*>(p.data()), 0, int(p.size()));
    const SDL_Palette* pal = s->format->palette;
    ASSERT_NE(pal, nullptr);
    ASSERT_GE(pal->ncolors, int(p.size()));
    for (size_t i = 0; i < p.size(); ++i)
        ASSERT_TRUE(pal->colors[i].r == p[i].r && pal->colors[i].g == p[i].g &&
                    pal->colors[i].b == p[i].b)
            << i;
}

// A surface format the library draws in.
struct Format {
    const char* name;
    int depth;
    Uint32 r, g, b, a;
    bool bgr;      // expected pixel_bgr
    int tolerance; // per channel, between the colour drawn and SDL's reading of it
};

// Every layout SDL 1.2 makes at 8, 15, 16 and 32 bits. 2-byte surfaces read back within the
// step of their five or six bits (SDL widens by repeating the top bits).
const Format kDrawable[] = {
    {"8-bit palette", 8, 0, 0, 0, 0, false, 0},
    {"16-bit 5-6-5", 16, 0xf800, 0x07e0, 0x001f, 0, false, 7},
    {"32-bit default masks (B,G,R,x in memory)", 32, 0, 0, 0, 0, true, 0},
    {"32-bit R,G,B,A in memory", 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000, false, 0},
    {"32-bit R,G,B,x in memory", 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0, false, 0},
    {"32-bit B,G,R,A in memory", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000, true, 0},
    {"15-bit default masks (5-5-5)", 15, 0, 0, 0, 0, false, 7},
    {"15-bit 5-5-5 blue high", 15, 0x001f, 0x03e0, 0x7c00, 0, false, 7},
    {"16-bit 5-6-5 blue high", 16, 0x001f, 0x07e0, 0xf800, 0, false, 7},
    {"16-bit 1-5-5-5 with alpha", 16, 0x7c00, 0x03e0, 0x001f, 0x8000, false, 7},
    {"16-bit 5-5-5-1 alpha low", 16, 0xf800, 0x07c0, 0x003e, 0x0001, false, 7},
    {"32-bit A,B,G,R in memory (RGBA8888)", 32, 0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff,
     false, 0},
    {"32-bit A,R,G,B in memory (BGRA8888)", 32, 0x0000ff00, 0x00ff0000, 0xff000000, 0x000000ff,
     false, 0},
    {"32-bit x,R,G,B in memory", 32, 0x0000ff00, 0x00ff0000, 0xff000000, 0, false, 0},
};

// A real SDL surface, either made by SDL or over memory of the test (with a padded pitch and
// guard bytes on both sides, so that a stray write shows).
class Surface : public kuvtest::GuardedBytes {
public:
    static std::unique_ptr<Surface> created(int w, int h, const Format& f) {
        std::unique_ptr<Surface> s(new Surface);
        s->s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, f.depth, f.r, f.g, f.b, f.a);
        s->prepare();
        return s;
    }
    static std::unique_ptr<Surface> from(int w, int h, const Format& f, int pitch) {
        std::unique_ptr<Surface> s(new Surface);
        s->assign(size_t(pitch) * h, kuvtest::kGuardByte);
        s->s = SDL_CreateRGBSurfaceFrom(s->guarded(), w, h, f.depth, pitch, f.r, f.g, f.b, f.a);
        s->prepare();
        return s;
    }
    // A padded pitch: a few pixels more than the row.
    static std::unique_ptr<Surface> padded(int w, int h, const Format& f) {
        const int bytes = (f.depth + 7) / 8;
        return from(w, h, f, (w + 3) * bytes);
    }
    ~Surface() {
        if (s != nullptr) SDL_FreeSurface(s);
    }

    SDL_Surface* s = nullptr;

    uint8_t* at(int x, int y) const {
        return static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch +
               size_t(x) * s->format->BytesPerPixel;
    }
    Uint32 pixel(int x, int y) const {
        const uint8_t* p = at(x, y);
        switch (s->format->BytesPerPixel) {
        case 1:
            return *p;
        case 2:
            return kuv::pixel::detail::load<Uint16>(p);
        case 3:
            return Uint32(p[0]) | Uint32(p[1]) << 8 | Uint32(p[2]) << 16;
        default:
            return kuv::pixel::detail::load<Uint32>(p);
        }
    }
    // The colour of pixel (x, y) as SDL reads it.
    rgba color(int x, int y) const {
        rgba c{0, 0, 0, 255};
        SDL_GetRGB(pixel(x, y), s->format, &c.red, &c.green, &c.blue);
        return c;
    }
    // Whether every byte of pixel (x, y) is still as the surface was made.
    bool untouched(int x, int y) const {
        const uint8_t* p = at(x, y);
        for (int i = 0; i < s->format->BytesPerPixel; ++i)
            if (p[i] != kUntouched) return false;
        return true;
    }
    // Every byte of the whole memory, padding included, as the surface was made.
    bool allUntouched() const {
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels);
        for (size_t i = 0; i < size_t(s->pitch) * s->h; ++i)
            if (p[i] != kUntouched) return false;
        return true;
    }
    // The padding bytes after the w pixels of every row.
    bool paddingUntouched() const {
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels);
        for (int y = 0; y < s->h; ++y)
            for (int i = s->w * s->format->BytesPerPixel; i < s->pitch; ++i)
                if (p[size_t(y) * s->pitch + i] != kUntouched) return false;
        return true;
    }
    // Fills a rectangle through SDL itself, in the colour SDL maps c to.
    void sdlFill(int x, int y, int w, int h, const rgba& c) {
        SDL_Rect r{Sint16(x), Sint16(y), Uint16(w), Uint16(h)};
        ASSERT_EQ(SDL_FillRect(s, &r, SDL_MapRGB(s->format, c.red, c.green, c.blue)), 0);
    }

private:
    Surface() = default;
    void prepare() {
        ASSERT_NE(s, nullptr) << SDL_GetError();
        std::memset(s->pixels, kUntouched, size_t(s->pitch) * s->h);
        if (s->format->BitsPerPixel == 8) {
            setPalette(s, testPalette());
        }
    }
};

bool near(const rgba& a, const rgba& b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

std::string str(const rgba& c) {
    return "(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " +
           std::to_string(c.blue) + ")";
}

// Checks that pixel (x, y) holds c as SDL means it: read back with SDL_GetRGB, and for exact
// formats the very value SDL_MapRGB gives for c.
::testing::AssertionResult holds(const Surface& s, int x, int y, const rgba& c, int tolerance) {
    const rgba got = s.color(x, y);
    if (!near(got, c, tolerance))
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " reads " << str(got) << " for " << str(c);
    const SDL_PixelFormat* f = s.s->format;
    const Uint32 mask = f->BitsPerPixel == 8 ? 0xff : (f->Rmask | f->Gmask | f->Bmask);
    if (tolerance == 0 && (s.pixel(x, y) & mask) != (SDL_MapRGB(f, c.red, c.green, c.blue) & mask))
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " is " << std::hex << s.pixel(x, y) << ", SDL maps "
               << str(c) << " to " << SDL_MapRGB(f, c.red, c.green, c.blue);
    return ::testing::AssertionSuccess();
}

// The made and the padded variant of each drawable format.
template <typename F> void forEachSurface(int w, int h, F f) {
    for (const Format& fmt : kDrawable) {
        for (bool pad : {false, true}) {
            std::unique_ptr<Surface> s =
                pad ? Surface::padded(w, h, fmt) : Surface::created(w, h, fmt);
            ASSERT_NE(s->s, nullptr);
            const std::string name = std::string(fmt.name) + (pad ? ", padded pitch" : "");
            SCOPED_TRACE(name);
            f(*s, fmt, name);
        }
    }
}

} // namespace

TEST(SDLSurfacePixelContext, DescribesTheSurface) {
    struct Case {
        int depth, w, h;
        Uint32 r, g, b, a;
        int size;
        color_space type;
    } cases[] = {
        {8, 13, 7, 0, 0, 0, 0, 1, B_CMAP8},     {15, 9, 2, 0, 0, 0, 0, 2, B_RGB15},
        {16, 640, 480, 0, 0, 0, 0, 2, B_RGB16}, {24, 8, 3, 0, 0, 0, 0, 3, B_RGB24},
        {24, 5, 3, 0, 0, 0, 0, 3, B_RGB24}, // rows padded to 16 bytes
        {32, 5, 3, 0, 0, 0, 0, 4, B_RGB32},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.depth);
        SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, k.w, k.h, k.depth, k.r, k.g, k.b, k.a);
        ASSERT_NE(s, nullptr) << SDL_GetError();
        SDLSurfacePixelContext c(s);
        EXPECT_EQ(c.surface, s);
        EXPECT_TRUE(c.pixel_valid) << "valid right after setSurface";
        EXPECT_EQ(c.pixel_ptr, s->pixels);
        EXPECT_EQ(c.pixel_size, k.size);
        EXPECT_EQ(c.pixel_type, k.type);
        EXPECT_EQ(c.pixel_w, k.w) << "rows are w pixels";
        EXPECT_EQ(c.pixel_pitch, s->pitch) << "and lie the pitch apart";
        EXPECT_EQ(c.bytesPerRow(), s->pitch);
        EXPECT_EQ(c.pixel_h, k.h);
        EXPECT_EQ(c.pixel_wall, k.w);
        EXPECT_EQ(c.pixel_wplus, k.w);
        EXPECT_EQ(c.window_bounds.right, k.w) << "the drawing area is w wide";
        EXPECT_EQ(c.window_bounds.bottom, k.h);
        EXPECT_EQ(c.Size(), Point(float(k.w), float(k.h)));
        EXPECT_FALSE(c.pixel_offscreen);
        EXPECT_EQ(c.clip_list_count, 0);
        EXPECT_EQ(c.pixel_bgr, k.depth == 32) << "SDL's default 32-bit masks are B,G,R in memory";
        if (k.depth == 8) {
            EXPECT_EQ(c.palette, reinterpret_cast<const rgba*>(s->format->palette->colors));
            EXPECT_EQ(c.palette_count, uint32(s->format->palette->ncolors));
            EXPECT_NE(c.reverse_palette, nullptr);
        } else {
            EXPECT_EQ(c.palette, nullptr);
        }
        SDL_FreeSurface(s);
    }
}

TEST(SDLSurfacePixelContext, RectanglesAreTheColoursSDLMeans) {
    const int w = 11, h = 7;
    forEachSurface(w, h, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDLSurfacePixelContext c(s.s);
        ASSERT_TRUE(c.pixel_valid);
        EXPECT_EQ(c.pixel_bgr, fmt.bgr);
        // One column per colour, then an outline across all of them.
        for (int i = 0; i < 6; ++i) {
            c.SetColor(kColors[i]);
            c.FillRect(Point(float(1 + i), 1), Point(float(1 + i), 5));
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x >= 1 && x <= 6 && y >= 1 && y <= 5)
                    ASSERT_TRUE(holds(s, x, y, kColors[x - 1], fmt.tolerance)) << name;
                else
                    ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
            }
        c.SetColor(rgba{0, 0, 255, 255});
        c.DrawRect(Point(8, 0), Point(10, 6));
        for (int y = 0; y < h; ++y)
            for (int x = 8; x <= 10; ++x) {
                if (x == 9 && y > 0 && y < 6)
                    ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
                else
                    ASSERT_TRUE(holds(s, x, y, rgba{0, 0, 255, 255}, fmt.tolerance)) << name;
            }
        EXPECT_TRUE(s.paddingUntouched());
        EXPECT_TRUE(s.guardsIntact());
    });
}

TEST(SDLSurfacePixelContext, ClampedRectanglesStayInsideTheRows) {
    // Clamping is to the surface's w x h: neither the padding nor anything beyond is written.
    forEachSurface(9, 5, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDLSurfacePixelContext c(s.s);
        c.SetColor(kColors[3]);
        c.FillRect(Point(-100, -100), Point(1e9f, 1e9f));
        c.DrawRect(Point(-100, -100), Point(1e9f, 1e9f));
        c.ClearRect(Point(3, 2), Point(1e9f, 2));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                if (y == 2 && x >= 3)
                    ASSERT_EQ(s.pixel(x, y), 0u) << name;
                else
                    ASSERT_TRUE(holds(s, x, y, kColors[3], fmt.tolerance)) << name;
            }
        EXPECT_TRUE(s.paddingUntouched()) << name;
        EXPECT_TRUE(s.guardsIntact()) << name;
    });
}

TEST(SDLSurfacePixelContext, ReadsRowsAtThePitch) {
    // SDL fills every row in its own colour; copied out by the library, no row is sheared.
    const int w = 7, h = 6;
    forEachSurface(w, h, [&](Surface& s, const Format& fmt, const std::string& name) {
        for (int y = 0; y < h; ++y) s.sdlFill(0, y, w, 1, kColors[y]);
        SDLSurfacePixelContext c(s.s);
        // Into a bitmap of another pixel size, so that each pixel is read through its colour.
        Bitmap out(BRect(0, 0, w - 1, h - 1), (fmt.depth + 7) / 8 == 2 ? B_RGB32 : B_RGB16, false,
                   true);
        out.CopyRect(Point(0, 0), Point(0, 0), Point(w, h), &c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgba got = out.RGBAt(kuv::pixel::detail::pixelAddress(out, x, y));
                if (out.pixel_bgr) got = got.swappedRB();
                ASSERT_TRUE(near(got, kColors[y], 7))
                    << name << " at " << x << "," << y << ": " << str(got);
            }
    });
}

TEST(SDLSurfacePixelContext, ConvertingCopyIntoSurfaces) {
    // A source of every other pixel size than the surface's, in columns of the test colours.
    const int w = 10, h = 6;
    forEachSurface(w, h, [&](Surface& s, const Format& fmt, const std::string& name) {
        for (color_space space : {B_RGB32, B_RGB16, B_CMAP8}) {
            Bitmap src(BRect(0, 0, 5, 3), space, false, true);
            if (src.pixel_size == (fmt.depth + 7) / 8) continue;
            SCOPED_TRACE(space);
            // The source's own pixels, decoded, are what the surface must show.
            rgba want[6];
            for (int i = 0; i < 6; ++i) {
                src.SetColor(kColors[i]);
                src.FillRect(Point(float(i), 0), Point(float(i), 3));
                want[i] = src.RGBAt(kuv::pixel::detail::pixelAddress(src, i, 0));
                if (src.pixel_bgr) want[i] = want[i].swappedRB();
            }
            std::memset(s.s->pixels, kUntouched, size_t(s.s->pitch) * h);
            SDLSurfacePixelContext c(s.s);
            c.CopyRect(Point(0, 1), Point(2, 1), Point(6, 3), &src);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (x >= 2 && x < 8 && y >= 1 && y < 4) {
                        // An 8-bit surface gets the nearest entry of its palette, which holds
                        // the test colours exactly.
                        const rgba& expect = fmt.depth == 8 ? kColors[x - 2] : want[x - 2];
                        ASSERT_TRUE(near(s.color(x, y), expect, fmt.tolerance))
                            << name << " at " << x << "," << y << ": " << str(s.color(x, y))
                            << " for " << str(expect);
                    } else {
                        ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
                    }
                }
            EXPECT_TRUE(s.paddingUntouched());
            EXPECT_TRUE(s.guardsIntact());
        }
    });
}

TEST(SDLSurfacePixelContext, ConvertingCopyBetweenSurfaces) {
    // SDL draws the source, the library converts, SDL reads the destination.
    const Format& rgb565 = kDrawable[1];
    const Format& bgrx = kDrawable[2];
    const Format& rgba32 = kDrawable[3];
    const Format& pal8 = kDrawable[0];
    const struct {
        const Format *src, *dst;
    } pairs[] = {{&rgb565, &bgrx}, {&bgrx, &rgb565}, {&rgba32, &rgb565},
                 {&rgb565, &pal8}, {&pal8, &bgrx},   {&bgrx, &pal8}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.src->name) + " to " + p.dst->name);
        std::unique_ptr<Surface> src = Surface::padded(6, 2, *p.src);
        std::unique_ptr<Surface> dst = Surface::padded(8, 4, *p.dst);
        for (int i = 0; i < 6; ++i) src->sdlFill(i, 0, 1, 2, kColors[i]);
        SDLSurfacePixelContext from(src->s), to(dst->s);
        to.CopyRect(Point(0, 0), Point(1, 1), Point(6, 2), &from);
        const int tolerance = p.src->tolerance + p.dst->tolerance;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                if (x >= 1 && x <= 6 && y >= 1 && y <= 2)
                    ASSERT_TRUE(near(dst->color(x, y), kColors[x - 1], tolerance))
                        << x << "," << y << ": " << str(dst->color(x, y));
                else
                    ASSERT_TRUE(dst->untouched(x, y)) << x << "," << y;
            }
        EXPECT_TRUE(dst->paddingUntouched());
        EXPECT_TRUE(dst->guardsIntact());
    }
}

TEST(SDLSurfacePixelContext, WithoutAClipListNothingIsClearedOrBlockCopied) {
    std::unique_ptr<Surface> s = Surface::padded(8, 4, kDrawable[2]);
    SDLSurfacePixelContext c(s->s);
    c.Clear();
    Bitmap src(BRect(0, 0, 7, 3), B_RGB32, false, true); // same pixel size: the block path
    src.SetColor(PixelContext::white);
    src.FillRect(Point(0, 0), Point(7, 3));
    c.CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &src);
    EXPECT_TRUE(s->allUntouched());
    EXPECT_TRUE(s->guardsIntact());
}

TEST(SDLSurfacePixelContext, TwentyFourBitSurfacesAreCopiedNeverDrawn) {
    // Any pitch, whole pixels or not (SDL pads 24-bit rows to four bytes).
    const Format f24{"24-bit", 24, 0, 0, 0, 0, false, 0};
    for (int pitch : {8 * 3 + 6, 8 * 3 + 1, 0}) {
        SCOPED_TRACE(pitch);
        std::unique_ptr<Surface> s =
            pitch != 0 ? Surface::from(8, 4, f24, pitch) : Surface::created(5, 4, f24);
        const int w = s->s->w, h = s->s->h;
        SDLSurfacePixelContext c(s->s);
        ASSERT_TRUE(c.pixel_valid);
        EXPECT_EQ(c.pixel_w, w);
        EXPECT_EQ(c.bytesPerRow(), s->s->pitch);
        c.SetColor(kColors[0]);
        c.FillRect(Point(0, 0), Point(100, 100));
        c.DrawRect(Point(0, 0), Point(100, 100));
        c.ClearRect(Point(0, 0), Point(100, 100));
        c.ShadeDisc(Point(2, 2), 3, 1);
        Bitmap src(BRect(0, 0, 7, 3), B_RGB32, false, true);
        c.CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &src);
        EXPECT_TRUE(s->allUntouched());
        EXPECT_TRUE(s->guardsIntact());

        // Copied out row by row into memory of 3-byte pixels.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) std::memset(s->at(x, y), 16 * y + x, 3);
        kuvtest::MemoryContext out(w, h, 3, B_RGB24);
        out.AssertPixelInfo();
        out.CopyRect(Point(0, 0), Point(0, 0), Point(float(w), float(h)), &c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out.word(x, y), 0x010101u * uint32_t(16 * y + x)) << x << "," << y;
        EXPECT_TRUE(out.guardsIntact());
    }
}

TEST(SDLSurfacePixelContext, PaletteOfTheSurface) {
    // A 16-colour palette: the reverse table is built from those 16 colours alone.
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 8, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    SDL_Palette* own = s->format->palette;
    std::vector<SDL_Color> colors = testPalette();
    colors.resize(16);
    SDL_Palette sixteen{16, colors.data()};
    s->format->palette = &sixteen;
    SDLSurfacePixelContext c(s);
    EXPECT_EQ(c.palette, reinterpret_cast<const rgba*>(colors.data()));
    EXPECT_EQ(c.palette_count, 16u);
    ASSERT_NE(c.reverse_palette, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_LT(c.reverse_palette[i], 16) << i;
    c.SetColor(rgba{0, 0, 255, 255});
    EXPECT_EQ(c.fg_index, 2);
    c.FillRect(Point(0, 0), Point(3, 3));
    EXPECT_EQ(static_cast<Uint8*>(s->pixels)[0], 2);
    EXPECT_EQ(c.RGBAt(s->pixels), (rgba{0, 0, 255, 0})) << "the fourth byte of SDL_Color";

    // More entries than an 8-bit pixel can reach: only 256 are used.
    std::vector<SDL_Color> big(300, SDL_Color{1, 2, 3, 0});
    SDL_Palette wide{300, big.data()};
    s->format->palette = &wide;
    c.setSurface(s);
    EXPECT_EQ(c.palette_count, 256u);
    s->format->palette = own;
    SDL_FreeSurface(s);
}

TEST(SDLSurfacePixelContext, EightBitSurfaceWithoutAPalette) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 6, 4, 8, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    SDL_Palette* pal = s->format->palette;
    s->format->palette = nullptr;
    std::unique_ptr<SDLSurfacePixelContext> c;
    const std::string out = printed([&] { c.reset(new SDLSurfacePixelContext(s)); });
    EXPECT_EQ(out, "no palette\n");
    EXPECT_EQ(c->palette, nullptr);
    EXPECT_EQ(c->palette_count, 0u);
    EXPECT_EQ(c->reverse_palette, nullptr);
    std::memset(s->pixels, kUntouched, size_t(s->pitch) * s->h);
    printed([&] {
        c->SetColor(kColors[1]);
        c->FillRect(Point(0, 0), Point(100, 100));
        c->FadePixel(s->pixels, 128);
    });
    // Without a palette an index has no colour: index 0 is what a missing table gives.
    EXPECT_EQ(static_cast<Uint8*>(s->pixels)[0], 0);
    EXPECT_EQ(c->RGBAt(s->pixels), PixelContext::black);

    // After a surface with a palette, its table is not used for one without.
    std::unique_ptr<Surface> withPalette = Surface::created(6, 4, kDrawable[0]);
    c->setSurface(withPalette->s);
    ASSERT_NE(c->reverse_palette, nullptr);
    EXPECT_EQ(printed([&] { c->setSurface(s); }), "no palette\n");
    EXPECT_EQ(c->reverse_palette, nullptr);
    EXPECT_EQ(c->palette, nullptr);
    std::unique_ptr<Surface> sixteen = Surface::created(6, 4, kDrawable[1]);
    c->setSurface(withPalette->s);
    c->setSurface(sixteen->s);
    EXPECT_EQ(c->palette, nullptr) << "no palette of an earlier surface stays";
    EXPECT_EQ(c->palette_count, 0u);

    // An empty palette object is no palette either.
    SDL_Palette empty{0, nullptr};
    s->format->palette = &empty;
    EXPECT_EQ(printed([&] { c->setSurface(s); }), "no palette\n");
    EXPECT_EQ(c->palette, nullptr);
    s->format->palette = pal;
    SDL_FreeSurface(s);
}

TEST(SDLSurfacePixelContext, AnotherSurfaceGetsItsOwnColoursAndPalette) {
    // The current colours follow the context to the next surface, whatever its layout.
    std::unique_ptr<Surface> bgr = Surface::padded(4, 2, kDrawable[2]);
    std::unique_ptr<Surface> rgb = Surface::padded(4, 2, kDrawable[3]);
    std::unique_ptr<Surface> pal = Surface::padded(4, 2, kDrawable[0]);
    std::unique_ptr<Surface> pal2 = Surface::padded(4, 2, kDrawable[0]);
    std::vector<SDL_Color> reversed = testPalette();
    std::reverse(reversed.begin(), reversed.end());
    setPalette(pal2->s, reversed);

    SDLSurfacePixelContext c(bgr->s);
    c.SetColors(kColors[3], kColors[0]);
    for (Surface* s : {bgr.get(), rgb.get(), pal.get(), pal2.get(), bgr.get()}) {
        c.setSurface(s->s);
        ASSERT_TRUE(c.pixel_valid);
        c.FillRect(Point(0, 0), Point(3, 0));
        c.ResetVLine(static_cast<uint8_t*>(s->s->pixels) + s->s->pitch, 4);
        const int tolerance = 0;
        for (int x = 0; x < 4; ++x) {
            EXPECT_TRUE(holds(*s, x, 0, kColors[3], tolerance));
            EXPECT_TRUE(holds(*s, x, 1, kColors[0], tolerance));
        }
    }
}

TEST(SDLSurfacePixelContext, RefusedSurfaces) {
    // Layouts the library cannot encode: each would be drawn in wrong colours.
    struct Case {
        const char* name;
        int depth, w, pitch; // pitch 0: SDL's own
        Uint32 r, g, b, a;
        const char* message;
    } cases[] = {
        {"16-bit 4-4-4-4", 16, 6, 0, 0xf000, 0x0f00, 0x00f0, 0x000f,
         "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n"},
        {"32-bit 10-10-10-2", 32, 6, 0, 0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000,
         "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Format f{k.name, k.depth, k.r, k.g, k.b, k.a, false, 0};
        std::unique_ptr<Surface> s =
            k.pitch != 0 ? Surface::from(k.w, 4, f, k.pitch) : Surface::created(k.w, 4, f);
        std::unique_ptr<SDLSurfacePixelContext> c;
        EXPECT_EQ(printed([&] { c.reset(new SDLSurfacePixelContext(s->s)); }), k.message);
        EXPECT_FALSE(c->pixel_valid);
        EXPECT_EQ(c->pixel_ptr, nullptr);
        EXPECT_EQ(printed([&] { EXPECT_FALSE(c->AssertPixelInfo()); }), "")
            << "the reason is told once";
        EXPECT_EQ(c->Size(), Point(0, 0));
        c->SetColor(kColors[3]);
        c->FillRect(Point(0, 0), Point(100, 100));
        c->DrawRect(Point(0, 0), Point(100, 100));
        c->ClearRect(Point(0, 0), Point(100, 100));
        c->Clear();
        for (color_space space : {B_RGB32, B_RGB16, B_CMAP8}) {
            Bitmap src(BRect(0, 0, 7, 3), space, false, true);
            src.SetColor(PixelContext::white);
            src.FillRect(Point(0, 0), Point(7, 3));
            c->CopyRect(Point(0, 0), Point(0, 0), Point(8, 4), &src);
        }
        EXPECT_TRUE(s->allUntouched());
        EXPECT_TRUE(s->guardsIntact());
    }
}

TEST(SDLSurfacePixelContext, PitchesOfAnyByteCount) {
    // Rows that are not a whole number of pixels apart are drawn at their pitch; the odd
    // bytes between rows are never written.
    const Format formats[] = {kDrawable[1], kDrawable[3], kDrawable[6], kDrawable[12]};
    for (const Format& fmt : formats) {
        const int bytes = (fmt.depth + 7) / 8;
        std::unique_ptr<Surface> s = Surface::from(6, 5, fmt, 6 * bytes + 1);
        SCOPED_TRACE(fmt.name);
        SDLSurfacePixelContext c(s->s);
        ASSERT_TRUE(c.pixel_valid);
        c.SetColor(kColors[0]);
        c.FillRect(Point(-5, -5), Point(100, 100));
        c.SetColor(kColors[2]);
        c.DrawRect(Point(1, 1), Point(4, 3));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool outline =
                    x >= 1 && x <= 4 && y >= 1 && y <= 3 && (x == 1 || x == 4 || y == 1 || y == 3);
                ASSERT_TRUE(holds(*s, x, y, outline ? kColors[2] : kColors[0], fmt.tolerance))
                    << x << "," << y;
            }
        EXPECT_TRUE(s->paddingUntouched());
        EXPECT_TRUE(s->guardsIntact());
    }
}

TEST(SDLSurfacePixelContext, NothingToDescribe) {
    // No surface, no pixels, an unsupported depth: invalid without a word, nothing drawn.
    std::unique_ptr<SDLSurfacePixelContext> c;
    EXPECT_EQ(printed([&] { c.reset(new SDLSurfacePixelContext(nullptr)); }), "");
    EXPECT_FALSE(c->AssertPixelInfo());
    EXPECT_EQ(c->surface, nullptr);
    EXPECT_EQ(c->Size(), Point(0, 0));
    c->FillRect(Point(0, 0), Point(10, 10));

    SDL_Surface* s12 = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 12, 0, 0, 0, 0);
    ASSERT_NE(s12, nullptr);
    std::memset(s12->pixels, kUntouched, size_t(s12->pitch) * 4);
    EXPECT_EQ(printed([&] { c->setSurface(s12); }), "");
    EXPECT_FALSE(c->AssertPixelInfo());
    c->FillRect(Point(0, 0), Point(10, 10));
    for (int i = 0; i < s12->pitch * 4; ++i)
        ASSERT_EQ(static_cast<Uint8*>(s12->pixels)[i], kUntouched);
    SDL_FreeSurface(s12);

    // A surface record whose pixels are not there (yet): validation keeps checking them.
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 32, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    void* pixels = s->pixels;
    s->pixels = nullptr;
    c->setSurface(s);
    EXPECT_FALSE(c->AssertPixelInfo());
    c->FillRect(Point(0, 0), Point(10, 10));
    s->pixels = pixels;
    EXPECT_FALSE(c->AssertPixelInfo()) << "described without pixels: setSurface again";
    c->setSurface(s);
    EXPECT_TRUE(c->AssertPixelInfo());
    // Pixels taken away after the description: validation notices when it is asked again.
    c->pixel_valid = false;
    s->pixels = nullptr;
    EXPECT_FALSE(c->AssertPixelInfo());
    s->pixels = pixels;

    // From a valid surface to none: nothing of the old surface is written any more.
    std::memset(pixels, kUntouched, size_t(s->pitch) * 4);
    c->setSurface(s);
    c->setSurface(nullptr);
    EXPECT_EQ(c->pixel_ptr, nullptr);
    Bitmap src(BRect(0, 0, 3, 3), B_RGB16, false, true);
    c->CopyRect(Point(0, 0), Point(0, 0), Point(4, 4), &src);
    for (int i = 0; i < s->pitch * 4; ++i) ASSERT_EQ(static_cast<Uint8*>(pixels)[i], kUntouched);
    SDL_FreeSurface(s);
}

TEST(SDLSurfacePixelContext, HandMadeRecordsAreChecked) {
    // Records not made by SDL: rows shorter than the width, negative sizes, a byte count that
    // disagrees with the depth, a surface that must be locked first.
    std::vector<uint8_t> memory(4096, kUntouched);
    SDL_Surface* real = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 32, 0, 0, 0, 0);
    ASSERT_NE(real, nullptr);
    SDL_PixelFormat badBytes = *real->format;
    badBytes.BytesPerPixel = 3;
    SDL_PixelFormat acrossBytes = *real->format;
    acrossBytes.Rmask = 0x000ff000; // SDL itself would not make it
    SDL_PixelFormat overlapping = *real->format;
    overlapping.Gmask = overlapping.Rmask;
    const struct {
        const char* name;
        std::function<void(SDL_Surface&)> change;
        const char* message;
        bool valid;
    } cases[] = {
        {"pitch shorter than a row", [](SDL_Surface& r) { r.pitch = 8; },
         "SDLSurfacePixelContext: pitch is shorter than a row of the surface\n", false},
        {"negative width", [](SDL_Surface& r) { r.w = -4; },
         "SDLSurfacePixelContext: surface of negative size\n", false},
        {"negative height", [](SDL_Surface& r) { r.h = -1; },
         "SDLSurfacePixelContext: surface of negative size\n", false},
        {"bytes per pixel unlike the depth", [&](SDL_Surface& r) { r.format = &badBytes; },
         "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n", false},
        {"red across two bytes", [&](SDL_Surface& r) { r.format = &acrossBytes; },
         "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n", false},
        {"red and green in one byte", [&](SDL_Surface& r) { r.format = &overlapping; },
         "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n", false},
        {"must be locked, not locked", [](SDL_Surface& r) { r.flags |= SDL_HWSURFACE; },
         "SDLSurfacePixelContext: surface must be locked before it is described\n", false},
        {"must be locked, locked",
         [](SDL_Surface& r) {
             r.flags |= SDL_HWSURFACE;
             r.locked = 1;
         },
         "", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SDL_Surface record = *real;
        record.pixels = memory.data();
        record.pitch = 16;
        k.change(record);
        std::unique_ptr<SDLSurfacePixelContext> c;
        EXPECT_EQ(printed([&] { c.reset(new SDLSurfacePixelContext(&record)); }), k.message);
        EXPECT_EQ(c->AssertPixelInfo(), k.valid);
        if (!k.valid) {
            c->FillRect(Point(0, 0), Point(100, 100));
            for (uint8_t b : memory) ASSERT_EQ(b, kUntouched);
        }
    }
    SDL_FreeSurface(real);
}

TEST(SDLSurfacePixelContext, DiscsAreTheColoursSDLMeans) {
    // A hard disc (no edge band) in the foreground, and a soft one whose band SDL reads as
    // colours between background and foreground.
    forEachSurface(21, 21, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDLSurfacePixelContext c(s.s);
        c.SetColors(kColors[3], kColors[5]);
        c.ShadeDisc(Point(10.5f, 10.5f), 6, 0);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) {
                const float dx = 10.5f - (x + 0.5f), dy = 10.5f - (y + 0.5f);
                if (dx * dx + dy * dy <= 36)
                    ASSERT_TRUE(holds(s, x, y, kColors[3], fmt.tolerance)) << name;
                else
                    ASSERT_TRUE(s.untouched(x, y)) << name << " at " << x << "," << y;
            }
        EXPECT_TRUE(s.paddingUntouched());

        // A disc across the memory's corner draws only inside the rows.
        c.SetColors(kColors[4], kColors[5]);
        c.ShadeDisc(Point(20, 20), 12, 2);
        c.FadeDisc(Point(0, 0), 12, 2);
        EXPECT_TRUE(holds(s, 20, 20, kColors[4], fmt.tolerance)) << name;
        EXPECT_TRUE(holds(s, 0, 0, kColors[4], fmt.tolerance)) << name;
        EXPECT_TRUE(s.paddingUntouched()) << name;
        EXPECT_TRUE(s.guardsIntact());
    });
}

TEST(SDLSurfacePixelContext, ShadingIsTheColoursSDLMeans) {
    // Ramps, fades and Phong colours reach every layout through its own encoding: what SDL
    // reads lies between the colours blended, channel by channel.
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
        if (fmt.depth == 8) return; // a palette has no colours between
        SDLSurfacePixelContext c(s.s);
        c.SetColors(fg, bg);
        c.ShadeDisc(Point(11.5f, 11.5f), 10, 3);
        int band = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 23; ++x) {
                if (s.untouched(x, y)) continue;
                const rgba got = s.color(x, y);
                ASSERT_TRUE(between(got, fg, bg, fmt.tolerance))
                    << name << " at " << x << "," << y << ": " << str(got);
                band += !near(got, fg, fmt.tolerance);
            }
        EXPECT_GT(band, 20) << name << ": the band is shaded";
        EXPECT_TRUE(holds(s, 11, 11, fg, fmt.tolerance)) << name;

        // Faded over white, the band runs from white to the foreground.
        s.sdlFill(0, 0, 23, 23, white);
        c.FadeDisc(Point(11.5f, 11.5f), 10, 3);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 23; ++x)
                ASSERT_TRUE(between(s.color(x, y), fg, white, fmt.tolerance + 1))
                    << name << " at " << x << "," << y << ": " << str(s.color(x, y));
        EXPECT_TRUE(holds(s, 11, 11, fg, fmt.tolerance)) << name;
        EXPECT_TRUE(holds(s, 0, 0, white, fmt.tolerance)) << name;
        c.FadePixel(s.at(0, 0), 255);
        EXPECT_TRUE(near(s.color(0, 0), fg, fmt.tolerance + 1)) << name;

        // A Phong dome is lit white at its centre (the highlight) and dark at its rim.
        c.PhongCircle(Point(11, 11), 10, 0, Point(0, 0), 1);
        EXPECT_TRUE(holds(s, 11, 11, white, fmt.tolerance)) << name;
        EXPECT_TRUE(between(s.color(11, 2), fg, rgba{0, 0, 0, 255}, fmt.tolerance)) << name;

        // Across the right edge, and over the whole surface: never into the padding.
        c.FadeCircle(Point(22, 11), 6, 0.5);
        c.PhongCircle(Point(22, 5), 6, 2, Point(0.2f, 0), 1);
        c.PhongIt(Point(0, 0), 0);
        c.FadeDiscAlpha(Point(22, 20), 5, 1);
        EXPECT_TRUE(s.paddingUntouched()) << name;

        // One 2-byte pixel written and read back through the surface's encoding (4-byte
        // pixels take and give the stored bytes as they are).
        for (const rgba& k : kColors) {
            if (s.s->format->BytesPerPixel != 2) break;
            c.SetPixel(s.at(3, 3), k);
            EXPECT_TRUE(holds(s, 3, 3, k, fmt.tolerance)) << name;
            EXPECT_TRUE(near(c.RGBAt(s.at(3, 3)), k, fmt.tolerance)) << name;
        }
        EXPECT_TRUE(s.paddingUntouched()) << name;
        EXPECT_TRUE(s.guardsIntact()) << name;
    });
}

TEST(SDLSurfacePixelContext, ConvertingCopiesBetweenLayouts) {
    // SDL draws the source, the library converts through the colour, SDL reads the result.
    const Format* formats[] = {&kDrawable[6],  &kDrawable[8], &kDrawable[12],
                               &kDrawable[13], &kDrawable[2], &kDrawable[10]};
    for (const Format* a : formats)
        for (const Format* b : formats) {
            if ((a->depth + 7) / 8 == (b->depth + 7) / 8) continue; // block copies
            SCOPED_TRACE(std::string(a->name) + " to " + b->name);
            std::unique_ptr<Surface> src = Surface::padded(6, 2, *a);
            std::unique_ptr<Surface> dst = Surface::padded(8, 4, *b);
            for (int i = 0; i < 6; ++i) src->sdlFill(i, 0, 1, 2, kColors[i]);
            SDLSurfacePixelContext from(src->s), to(dst->s);
            to.CopyRect(Point(0, 0), Point(1, 1), Point(6, 2), &from);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    if (x >= 1 && x <= 6 && y >= 1 && y <= 2)
                        ASSERT_TRUE(near(dst->color(x, y), kColors[x - 1], 7))
                            << x << "," << y << ": " << str(dst->color(x, y));
                    else
                        ASSERT_TRUE(dst->untouched(x, y)) << x << "," << y;
                }
            EXPECT_TRUE(dst->paddingUntouched());
            EXPECT_TRUE(dst->guardsIntact());
        }
}

// A surface saved as PNG reads back as SDL reads the surface: rows at the pitch, colours in the
// surface's own channel order.
TEST(SDLSurfacePixelContext, SavedAsPngAsSDLReadsIt) {
    const int w = 9, h = 5;
    const std::string path =
        testing::TempDir() + "kuv-sdl-save-" + std::to_string(getpid()) + ".png";
    forEachSurface(w, h, [&](Surface& s, const Format& fmt, const std::string& name) {
        SDLSurfacePixelContext c(s.s);
        ASSERT_TRUE(c.pixel_valid);
        for (int i = 0; i < 6; ++i) {
            c.SetColor(kColors[i]);
            c.FillRect(Point(float(i), 0), Point(float(i), float(h - 1)));
        }
        c.SetColor(rgba{0, 0, 255, 255});
        c.FillRect(Point(6, 0), Point(float(w - 1), float(h - 1)));
        ASSERT_EQ(kuv::pixel::WritePNG(c, path.c_str()), B_OK) << name;
        kuv::pixel::Bitmap* back = nullptr;
        ASSERT_EQ(kuv::pixel::ReadPNG(path.c_str(), B_RGBA32, &back), B_OK) << name;
        std::unique_ptr<kuv::pixel::Bitmap> owned(back);
        ASSERT_TRUE(back->AssertPixelInfo());
        ASSERT_EQ(back->pixel_w, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const rgba got = kuv::pixel::detail::toLogicalOrder(
                    *back, back->RGBAt(kuv::pixel::detail::pixelAddress(*back, x, y)));
                // SDL versions round the widening of 5 and 6 bits differently, by one.
                ASSERT_TRUE(near(got, s.color(x, y), fmt.tolerance > 0 ? 1 : 0))
                    << name << " at " << x << "," << y << ": " << str(got) << " for "
                    << str(s.color(x, y));
            }
    });
    std::remove(path.c_str());
}
