#include "pixel/SDLSurfacePixelContext.h"
#include "pixel/detail/PixelFormats.h"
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

using Layout = PixelContext::ChannelLayout;

// Lowest bit and width of a mask of contiguous bits; false for 0 or a mask with a gap.
bool maskBits(uint32 mask, uint8& shift, uint8& bits) {
    if (mask == 0) return false;
    int low = 0;
    while (!(mask >> low & 1)) ++low;
    const uint32 run = mask >> low;
    if ((run & (run + 1)) != 0) return false;
    int n = 0;
    while (run >> n & 1) ++n;
    shift = static_cast<uint8>(low);
    bits = static_cast<uint8>(n);
    return true;
}

enum class Kind { Library, Layout, Refused };

// How the surface's pixels are written: in one of the library's own encodings (palette
// indices, 3-byte pixels that are never encoded, 32-bit bytes in the order of the library's
// surfaces), in a channel layout of their own, or not at all.
Kind describe(const SDL_PixelFormat& f, Layout& l, bool& bgr) {
    l = Layout{};
    bgr = false;
    const uint32 masks[4] = {f.Rmask, f.Gmask, f.Bmask, f.Amask};
    switch (f.BitsPerPixel) {
    case 8:
    case 24:
        return Kind::Library;
    case 15:
    case 16: {
        uint32 used = 0;
        for (int k = 0; k < 4; ++k) {
            if (k == 3 && masks[k] == 0) break; // no alpha
            // Five or six bits a colour channel: the library's 16-bit precision.
            if (!maskBits(masks[k], l.shift[k], l.bits[k]) || masks[k] > 0xffff ||
                (used & masks[k]) != 0 || (k < 3 && (l.bits[k] < 5 || l.bits[k] > 6)))
                return Kind::Refused;
            used |= masks[k];
        }
        l.own = true;
        return Kind::Layout;
    }
    case 32: {
        // Whole bytes per channel; without an alpha mask alpha goes to the free byte.
        uint32 used = 0;
        for (int k = 0; k < 4; ++k) {
            if (k == 3 && masks[k] == 0) break;
            if (!maskBits(masks[k], l.shift[k], l.bits[k]) || l.bits[k] != 8 ||
                l.shift[k] % 8 != 0 || (used & masks[k]) != 0)
                return Kind::Refused;
            used |= masks[k];
        }
        if (masks[3] == 0) {
            l.shift[3] = 0;
            while (used >> l.shift[3] & 0xff) l.shift[3] = static_cast<uint8>(l.shift[3] + 8);
        }
        l.bits[3] = 8;
        const int r = l.shift[0] / 8, g = l.shift[1] / 8, a = l.shift[3] / 8;
        if (g == 1 && a == 3 && (r == 0 || r == 2)) {
            bgr = r == 2; // the order of the library's 32-bit bitmaps
            l = Layout{};
            return Kind::Library;
        }
        l.own = true;
        return Kind::Layout;
    }
    default:
        return Kind::Refused;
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
    const rgba fg = detail::toLogicalOrder(*this, fg_color);
    const rgba bg = detail::toLogicalOrder(*this, bg_color);

    Lock();
    surface = s;
    pixel_valid = false;
    // Until the surface is accepted the context describes no memory, so that even the
    // operations that do not validate (copies) leave it alone.
    pixel_ptr = nullptr;
    pixel_pitch = 0;
    pixel_bgr = false;
    pixel_layout = ChannelLayout{};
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

    ChannelLayout layout;
    bool bgr = false;
    const char* refusal = nullptr;
    if (pixel_type == B_NO_COLOR_SPACE || s->pixels == nullptr) {
        // Unsupported depth or no memory: invalid, as the null surface.
    } else if (s->w < 0 || s->h < 0) {
        refusal = "SDLSurfacePixelContext: surface of negative size\n";
    } else if (f.BytesPerPixel != pixel_size || describe(f, layout, bgr) == Kind::Refused) {
        refusal = "SDLSurfacePixelContext: cannot draw in this surface's pixel format\n";
    } else if (s->pitch < int64(s->w) * pixel_size) {
        refusal = "SDLSurfacePixelContext: pitch is shorter than a row of the surface\n";
    } else if (SDL_MUSTLOCK(s) && s->locked == 0) {
        refusal = "SDLSurfacePixelContext: surface must be locked before it is described\n";
    } else {
        // Rows are the pitch apart, whatever it is; nothing is drawn beyond w in any row.
        pixel_ptr = s->pixels;
        pixel_pitch = s->pitch;
        pixel_bgr = bgr;
        pixel_layout = layout;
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
    if (pixel_valid &&
        (detail::formatOf(*this) != PixelFormat::index8 || reverse_palette != nullptr))
        SetColors(fg, bg);
    Unlock();
}

bool SDLSurfacePixelContext::ValidatePixelInfo() {
    return surface != nullptr && surface->pixels != nullptr && pixel_ptr != nullptr;
}

} // namespace pixel
} // namespace kuv
