// A surface over an SDL 1.2 SDL_Surface of 8, 16, 24 or 32 bits per pixel. Only the surface's
// records are read; no SDL function is called. The surface belongs to the caller and must
// outlive the context (or be replaced with setSurface first).
//
// Layout: memory rows are the surface's pitch long (pixel_w = pitch / bytes per pixel), the
// drawing area window_bounds is the surface's w x h. Operations in memory coordinates
// (rectangles, discs, copies) are clamped to the rows, so they may write the padding between w
// and the end of a row, but never outside h rows of pitch bytes. There is no clip list: Clear(),
// block copies into the context and the region transfers write nothing.
//
// Colours are written as SDL means them for the layouts the library encodes: 8-bit palettes,
// 16-bit 5-6-5 (green keeps five bits), 32-bit red-green-blue in either byte order. Surfaces of
// other layouts (15-bit 5-5-5 among them) are refused rather than drawn in wrong colours.
// 24-bit surfaces are accepted but, as everywhere in the library, nothing is drawn on them.
#pragma once

#include <SDL_version.h>
#include <SDL_video.h>

#if !defined(SDL_MAJOR_VERSION) || SDL_MAJOR_VERSION != 1
#error "SDLSurfacePixelContext reads SDL 1.2 records: use the SDL 1.2 headers, not SDL2's"
#endif

#include "pixel/PixelContext.h"
#include "platform/support/Export.h"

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
