// A surface over an SDL 1.2 SDL_Surface of 8, 15, 16, 24 or 32 bits per pixel. Only the
// surface's records are read; no SDL function is called. The surface belongs to the caller and
// must outlive the context (or be replaced with setSurface first).
//
// Layout: pixel_w x pixel_h is the surface's w x h, and rows lie the surface's pitch apart
// (pixel_pitch), whatever the pitch is; nothing is written at or beyond column w of a row, so a
// surface that is a view into a larger image keeps its neighbours' pixels. There is no clip
// list: Clear(), block copies into the context and the region transfers write nothing.
//
// Colours are written as the surface's masks mean them: 8-bit palettes, 15- and 16-bit
// surfaces of five or six bits per colour channel in any order (an alpha bit is kept as it is),
// 32-bit surfaces of whole-byte channels in any order, with alpha in any byte or none. Other
// layouts (4-4-4-4, for one) are refused rather than drawn in wrong colours. 24-bit surfaces
// are accepted and, as everywhere in the library, copied but never drawn in colours.
#pragma once

#include <SDL_version.h>
#include <SDL_video.h>

#if !defined(SDL_MAJOR_VERSION) || SDL_MAJOR_VERSION != 1
#error "SDLSurfacePixelContext reads SDL 1.2 records: use the SDL 1.2 headers, not SDL2's"
#endif

#include "../platform/support/Export.h"
#include "PixelContext.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT SDLSurfacePixelContext : public PixelContext {
public:
    SDL_Surface* surface; // the described surface; not owned, may be null

    // Describes s at once (see setSurface).
    explicit SDLSurfacePixelContext(SDL_Surface* s);
    ~SDLSurfacePixelContext() override;

    // Describes s as it is now and re-encodes the current colours for it; the context is valid
    // afterwards when s can be drawn on. A refused surface prints one line saying why (except a
    // null one or one of an unsupported depth) and leaves the context describing no memory.
    // Call it again after SDL_LockSurface when SDL_MUSTLOCK(s), after the surface's pixels or
    // palette changed, or to describe another surface.
    void setSurface(SDL_Surface* s);

    // True when the described surface and its pixels are there and setSurface accepted it; the
    // surface is not read again.
    bool ValidatePixelInfo() override;
};

} // namespace pixel
} // namespace kuv
