#include "pixel/SDLSurfacePixelContext.h"
#include "pixel/detail/ChannelMasks.h"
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
    pixel_type = detail::spaceOfDepth(f.BitsPerPixel);
    window_bounds = clipping_rect{0, 0, s->w, s->h};

    const uint32 masks[4] = {f.Rmask, f.Gmask, f.Bmask, f.Amask};
    ChannelLayout layout;
    bool bgr = false;
    const char* refusal = nullptr;
    if (pixel_type == B_NO_COLOR_SPACE || s->pixels == nullptr) {
        // Unsupported depth or no memory: invalid, as the null surface.
    } else if (s->w < 0 || s->h < 0) {
        refusal = "SDLSurfacePixelContext: surface of negative size\n";
    } else if (f.BytesPerPixel != pixel_size ||
               detail::describeMasks(f.BitsPerPixel, masks, layout, bgr) ==
                   detail::MaskedKind::Refused) {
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
