// KuvPixel with SDL 1.2 surfaces: everything <KuvPixel.h> gives, and the context that draws into
// an SDL 1.2 SDL_Surface. It needs SDL 1.2's headers on the include path (pkg-config module
// kuvpixel-sdl, or the CMake target KuvPixel::SDL); the library itself does not link SDL.
#pragma once

#include "KuvPixel.h"
#include "pixel/SDLSurfacePixelContext.h"
