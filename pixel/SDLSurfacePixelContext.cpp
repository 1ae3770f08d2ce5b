#include "pixel/SDLSurfacePixelContext.h"
#include "platform/support/Messages.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kuv {
namespace pixel {

// Palette entries are read in place as rgba: red, green, blue, then a fourth byte.
static_assert(sizeof(SDL_Color) == sizeof(rgba) && offsetof(SDL_Color, r) == 0 &&
                  offsetof(SDL_Color, g) == 1 && offsetof(SDL_Color, b) == 2,
              "SDL_Color is laid out as rgba");

namespace {

// The memory byte a 32-bit channel mask selects, or -1 when it is not one whole byte.
int maskByte(uint32 mask) {
    uint8 bytes[4];
    std::memcpy(bytes, &mask, 4);
    int at = -1;
    for (int i = 0; i < 4; ++i) {
        if (bytes[i] == 0) continue;
        if (bytes[i] != 0xff || at >= 0) return -1;
        at = i;
    }
    return at;
}

enum class Layout { Drawable, DrawableBGR, Refused };

// Whether what the library writes for a colour is what the format means by it.
Layout layoutOf(const SDL_PixelFormat& f) {
    switch (f.BitsPerPixel) {
    case 8:
    case 24:
        return Layout::Drawable; // palette indices; 3-byte pixels are never written
    case 16:
        return f.Rmask == 0xf800 && f.Gmask == 0x07e0 && f.Bmask == 0x001f && f.Amask == 0
                   ? Layout::Drawable
                   : Layout::Refused;
    case 32: {
        const int r = maskByte(f.Rmask), g = maskByte(f.Gmask), b = maskByte(f.Bmask);
        if (g != 1 || (f.Amask != 0 && maskByte(f.Amask) != 3)) return Layout::Refused;
        if (r == 0 && b == 2) return Layout::Drawable;
        if (r == 2 && b == 0) return Layout::DrawableBGR; // the order of 32-bit bitmaps
        return Layout::Refused;
    }
    default:
        return Layout::Refused; // 15-bit 5-5-5 has no encoding in the library
    }
}

color_space spaceOf(int bits) {
    switch (bits) {
    case 8:
        return B_CMAP8;
    case 15:
        return B_RGB15;
    case 16:
        return B_RGB16;
    case 24:
        return B_RGB24;
    case 32:
        return B_RGB32;
    default:
        return B_NO_COLOR_SPACE;
    }
}

} // namespace

SDLSurfacePixelContext::SDLSurfacePixelContext(SDL_Surface* s) : surface(nullptr) {
    setSurface(s);
}

SDLSurfacePixelContext::~SDLSurfacePixelContext() = default;

void SDLSurfacePixelContext::setSurface(SDL_Surface* s) {
    // The colours in logical order, to be encoded again for the new surface.
    const rgba fg = pixel_bgr ? fg_color.swappedRB() : fg_color;
    const rgba bg = pixel_bgr ? bg_color.swappedRB() : bg_color;

    Lock();
    surface = s;
    pixel_valid = false;
    // Until the surface is accepted the context describes no memory, so that even the
    // operations that do not validate (copies) leave it alone.
    pixel_ptr = nullptr;
    pixel_bgr = false;
    palette = nullptr;
    palette_count = 0;
    delete[] reverse_palette; // built for the palette of an earlier surface
    reverse_palette = nullptr;
    if (s == nullptr || s->format == nullptr) {
        Unlock();
        return;
    }

    const SDL_PixelFormat& f = *s->format;
    pixel_w = pixel_wall = pixel_wplus = s->w;
    pixel_h = s->h;
    pixel_size = (f.BitsPerPixel + 7) / 8;
    pixel_type = spaceOf(f.BitsPerPixel);
    window_bounds = clipping_rect{0, 0, s->w, s->h};

    const char* refusal = nullptr;
    if (pixel_type == B_NO_COLOR_SPACE || s->pixels == nullptr) {
        // Unsupported depth or no memory: invalid, as the null surface.
    } else if (s->w < 0 || s->h < 0) {
        refusal = "SDLSurfacePixelContext: surface of negative size\n";
    } else if (f.BytesPerPixel != pixel_size || layoutOf(f) == Layout::Refused) {
        refusal = "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n";
    } else if (s->pitch % pixel_size != 0) {
        refusal = "SDLSurfacePixelContext: pitch is not a whole number of pixels\n";
    } else if (s->pitch / pixel_size < s->w) {
        refusal = "SDLSurfacePixelContext: pitch is shorter than a row of the surface\n";
    } else if (SDL_MUSTLOCK(s) && s->locked == 0) {
        refusal = "SDLSurfacePixelContext: surface must be locked before it is described\n";
    } else {
        pixel_ptr = s->pixels;
        pixel_w = s->pitch / pixel_size;
        pixel_bgr = layoutOf(f) == Layout::DrawableBGR;
        pixel_valid = true;
        if (f.BitsPerPixel == 8) {
            const SDL_Palette* p = f.palette;
            if (p != nullptr && p->colors != nullptr && p->ncolors > 0) {
                palette = reinterpret_cast<const rgba*>(p->colors);
                // An 8-bit pixel reaches 256 entries at most.
                palette_count = p->ncolors > 256 ? 256 : static_cast<uint32>(p->ncolors);
            }
            setupReversePalette(); // says "no palette" without one
        }
    }
    if (refusal != nullptr) kuv::detail::Print("%s", refusal);
    if (pixel_valid && (pixel_size != 1 || reverse_palette != nullptr)) SetColors(fg, bg);
    Unlock();
}

bool SDLSurfacePixelContext::ValidatePixelInfo() {
    return surface != nullptr && surface->pixels != nullptr && pixel_ptr != nullptr;
}

} // namespace pixel
} // namespace kuv
