// A surface over SDL2 pixel memory: an SDL2 SDL_Surface, or raw rows such as SDL_LockTexture
// hands out for a streaming texture. The memory belongs to the caller and must outlive the
// context.
//
// Layout: pixel_w x pixel_h is the memory's w x h and rows lie the pitch apart (pixel_pitch),
// whatever the pitch is; nothing is written at or beyond column w of a row.
//
// Clipping: the surface's clip_rect (SDL_SetClipRect) is the context's one clip rectangle; raw
// memory is clipped to its w x h. Like a window's clip list it bounds what goes through the
// clip list: Clear(), block copies into the context and the region fills, copies and shading.
// Rectangles, discs, Phong circles and converting copies address memory coordinates directly,
// clamped to the w x h of the memory, as on every surface of the library.
//
// Formats: INDEX8 with the surface's palette (or the palette given with raw memory), 15- and
// 16-bit 5-5-5, 1-5-5-5 and 5-6-5 in every channel order, 32-bit 8-8-8-8 in every byte order
// with or without alpha; 24-bit memory is copied but never drawn in colours. Anything else
// (4-4-4-4, 3-3-2, 2-10-10-10, 1- to 4-bit indices, YUV and other FourCC formats, masks the
// library cannot encode) is refused with one line and nothing is written.
#pragma once

// SDL2's own headers, by the names SDL 1.2 does not have (its headers may be on the same path).
#include <SDL_pixels.h>
#include <SDL_surface.h>

#if !defined(SDL_DEFINE_PIXELFORMAT) || !defined(SDL_MUSTLOCK)
#error "SDL2SurfacePixelContext reads SDL2 records: use SDL2's headers (pkg-config sdl2)"
#endif

#include "../platform/support/Export.h"
#include "PixelContext.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT SDL2SurfacePixelContext : public PixelContext {
public:
    SDL_Surface* surface; // the described surface, null over raw memory; not owned

    // Describes the surface s: its pixels, pitch, format, palette and clip_rect. A surface
    // that must be locked (SDL_MUSTLOCK) is locked here and unlocked when the context ends.
    // Lock and unlock are called from the program's own code, which links SDL2; the library
    // itself does not.
    explicit SDL2SurfacePixelContext(SDL_Surface* s)
        : SDL2SurfacePixelContext(s, &SDL_LockSurface, &SDL_UnlockSurface) {}
    // Describes w x h pixels of the SDL_PixelFormatEnum `format` whose rows lie `pitch` bytes
    // apart from `pixels`, as SDL_LockTexture gives them. INDEX8 memory draws with `palette`.
    SDL2SurfacePixelContext(void* pixels, int w, int h, int pitch, Uint32 format,
                            const SDL_Palette* palette = nullptr);
    // Unlocks a surface the context locked; the memory is not touched.
    ~SDL2SurfacePixelContext() override;

    // Takes the surface's clip_rect again, after SDL_SetClipRect (nothing over raw memory).
    void readClipRect();

    // The SDL_PixelFormatEnum of the described memory (SDL_PIXELFORMAT_UNKNOWN when none).
    Uint32 sdlFormat() const { return format_; }

    // True when the memory was accepted and is still there; nothing is read again.
    bool ValidatePixelInfo() override;

protected:
    // SDL_LockSurface's shape: 0 when the surface is locked.
    using LockFunction = int (*)(SDL_Surface*);
    // SDL_UnlockSurface's shape.
    using UnlockFunction = void (*)(SDL_Surface*);
    // Describes s, locking it through lock when it must be locked.
    SDL2SurfacePixelContext(SDL_Surface* s, LockFunction lock, UnlockFunction unlock);

private:
    void describe(void* pixels, int w, int h, int pitch, Uint32 format, int bits, int bytes,
                  const uint32 masks[4], const SDL_Palette* pal);

    UnlockFunction unlock_ = nullptr; // set while the context holds the surface's lock
    Uint32 format_ = SDL_PIXELFORMAT_UNKNOWN;
};

} // namespace pixel
} // namespace kuv
