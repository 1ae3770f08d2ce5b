// Draws with KuvPixel straight into an SDL2 streaming texture, every frame, and shows it in an
// SDL2 window: three discs circling over a gradient.
//
//   sdl2-window [frames]     (default: until the window is closed)
//
// With a frame count the last frame stays on show until the window is closed. The picture of
// frame f, 320 x 240: row y in (255 y / 239, 40, 255 - 255 y / 239); disc k (0, 1, 2) of radius
// 24, with a hard edge, in yellow, white and cyan, centred at (floor(160 + 100 cos a) + 0.5,
// floor(120 + 70 sin a) + 0.5) where a = 0.05 f + 2.1 k.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "KuvPixelSDL2.h"

using kuv::pixel::rgba;
using kuv::pixel::SDL2SurfacePixelContext;
using kuv::util::Point;

namespace {

constexpr int kWidth = 320, kHeight = 240;

void drawFrame(SDL2SurfacePixelContext& c, int f) {
    for (int y = 0; y < kHeight; ++y) {
        const uint8 red = uint8(255 * y / (kHeight - 1));
        c.SetColor(rgba{red, 40, uint8(255 - red), 255});
        c.FillRect(Point(0, float(y)), Point(kWidth - 1, float(y)));
    }
    const rgba colors[] = {{255, 230, 0, 255}, {255, 255, 255, 255}, {0, 230, 230, 255}};
    for (int k = 0; k < 3; ++k) {
        const double a = 0.05 * f + 2.1 * k;
        const Point centre(float(std::floor(160 + 100 * std::cos(a)) + 0.5),
                           float(std::floor(120 + 70 * std::sin(a)) + 0.5));
        c.SetColors(colors[k], colors[k]);
        c.ShadeDisc(centre, 24, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : -1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sdl2-window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("KuvPixel SDL2 discs", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, kWidth, kHeight, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer
                               ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                   SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                               : nullptr;
    if (texture == nullptr) {
        std::fprintf(stderr, "sdl2-window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    int status = 0;
    for (long f = 0; status == 0; ++f) {
        SDL_Event e;
        bool quit = false;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) quit = true;
        if (quit) break;
        if (frames < 0 || f < frames) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
                status = 1;
                break;
            }
            {
                SDL2SurfacePixelContext c(pixels, kWidth, kHeight, pitch, SDL_PIXELFORMAT_ARGB8888);
                drawFrame(c, int(f));
            }
            SDL_UnlockTexture(texture);
        }
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_Delay(16);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
