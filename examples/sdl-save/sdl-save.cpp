// Draws with KuvPixel into an SDL 1.2 surface and saves it with SDL's own SDL_SaveBMP.
//
//   sdl-save [file.bmp]     (default: kuvpixel-sdl.bmp)
//
// The picture, 160 x 120: a dark blue background, a red block at (10, 10)-(69, 49) with a
// white outline, a yellow disc of radius 30 around (110, 70) with a soft edge, and a strip of
// a 16-bit offscreen bitmap (green) converted into the surface at (10, 90)-(69, 109).
#include <KuvPixelSDL.h>

#include <cstdio>

using kuv::pixel::Bitmap;
using kuv::pixel::rgba;
using kuv::pixel::SDLSurfacePixelContext;
using kuv::util::Point;

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "kuvpixel-sdl.bmp";

    // SDL's default 32-bit layout; the library draws it in SDL's byte order.
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 160, 120, 32, 0, 0, 0, 0);
    if (surface == nullptr) {
        std::fprintf(stderr, "sdl-save: no surface: %s\n", SDL_GetError());
        return 1;
    }
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    {
        SDLSurfacePixelContext ctx(surface);
        if (!ctx.AssertPixelInfo()) {
            std::fprintf(stderr, "sdl-save: cannot draw on the surface\n");
            SDL_FreeSurface(surface);
            return 1;
        }
        ctx.SetColor(rgba{20, 40, 80, 255});
        ctx.FillRect(Point(0, 0), Point(159, 119));

        ctx.SetColor(rgba{220, 30, 30, 255});
        ctx.FillRect(Point(10, 10), Point(69, 49));
        ctx.SetColor(rgba{255, 255, 255, 255});
        ctx.DrawRect(Point(10, 10), Point(69, 49));

        // Foreground inside, the ramp to the background across the 3-pixel edge band.
        ctx.SetColors(rgba{250, 220, 40, 255}, rgba{20, 40, 80, 255});
        ctx.ShadeDisc(Point(110, 70), 30, 1.5);

        // Another pixel size: the copy converts each pixel through its colour.
        Bitmap strip(BRect(0, 0, 59, 19), B_RGB16, false, true);
        strip.SetColor(rgba{40, 200, 60, 255});
        strip.FillRect(Point(0, 0), Point(59, 19));
        ctx.CopyRect(Point(0, 0), Point(10, 90), Point(60, 20), &strip);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);

    const int rc = SDL_SaveBMP(surface, path);
    SDL_FreeSurface(surface);
    if (rc != 0) {
        std::fprintf(stderr, "sdl-save: cannot save %s: %s\n", path, SDL_GetError());
        return 1;
    }
    std::printf("sdl-save: wrote %s\n", path);
    return 0;
}
