// KuvPixel with SDL2: everything <KuvPixel.h> gives, and the context that draws into SDL2
// surfaces and streaming textures. It needs SDL2's headers on the include path (pkg-config
// module kuvpixel-sdl2, or the CMake target KuvPixel::SDL2); the library itself does not link
// SDL2. Never included together with <KuvPixelSDL.h>: SDL 1.2 and SDL2 name different records
// SDL_Surface.
#pragma once

#include "KuvPixel.h"
#include "pixel/SDL2SurfacePixelContext.h"
