// Fills and blits on 1920 x 1080 SDL2 surfaces: the library drawing through
// SDL2SurfacePixelContext beside SDL2's own SDL_FillRect, SDL_FillRects and SDL_BlitSurface on
// the same surfaces, and memset/memcpy over the same bytes.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixel/SDL2SurfacePixelContext.h"

namespace {

using kuv::pixel::rgba;
using kuv::pixel::SDL2SurfacePixelContext;
using kuv::util::Point;

constexpr int kW = 1920;
constexpr int kH = 1080;

// Owns one SDL_Surface for the length of a benchmark. When creation fails s stays null, so each
// user has to test s before calling bytes_() or touching the pixels. Copying is deleted because
// two owners would free the same surface twice.
struct Surface {
    explicit Surface(Uint32 format) : s(SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 0, format)) {
        if (s == nullptr) return;
        // SDL gives a surface whose format has alpha the blending mode by default. Without this
        // reset, a blit from an ARGB8888 surface would mix pixels by alpha instead of copying
        // them.
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
        // Something other than zero pages, so that every run reads real memory.
        auto* bytes = static_cast<uint8_t*>(s->pixels);
        // The product repeats its low byte after 256 steps and the shifted term adds one per 2048
        // bytes, so neighbouring 2 KiB blocks differ: bytes 0, 1 and 2 become 0, 131 and 6, while
        // byte 2048 becomes 1.
        for (size_t i = 0; i < bytes_(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 11));
    }
    // SDL_FreeSurface ignores null, so a failed creation needs no branch here.
    ~Surface() { SDL_FreeSurface(s); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // Uses the pitch rather than the width, so row padding is included. The cast comes first to
    // make the product a size_t; rows of 3840 bytes in RGB565 give 4,147,200 bytes.
    size_t bytes_() const { return size_t(s->pitch) * s->h; }
    SDL_Surface* s;
};

// Has to be called after the timing loop, when iterations() holds the finished count. The cast
// keeps the product in 64 bits: at 8,294,400 bytes a pass, 259 passes already exceed a signed
// 32-bit value.
void countBytes(benchmark::State& state, int64_t bytesPerIteration) {
    state.SetBytesProcessed(int64_t(state.iterations()) * bytesPerIteration);
}

// --- The whole surface filled ---

void fillKuv(benchmark::State& state, Uint32 format) {
    Surface s(format);
    // Returning before the loop reports the benchmark as an error instead of giving it a time.
    if (s.s == nullptr) return state.SkipWithError(SDL_GetError());
    // Declared after the surface it draws on, so it is destroyed before that surface is freed.
    SDL2SurfacePixelContext c(s.s);
    c.SetColor(rgba{40, 90, 200, 255});
    for (auto _ : state) {
        // The second point is the last pixel covered, (1919, 1079), not a size.
        c.FillRect(Point(0, 0), Point(kW - 1, kH - 1));
        // Makes the compiler assume the pixels are read, so the repeated, otherwise unused writes
        // must reach memory in each pass.
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(s.bytes_()));
}

void fillSdl(benchmark::State& state, Uint32 format) {
    Surface s(format);
    if (s.s == nullptr) return state.SkipWithError(SDL_GetError());
    // SDL_FillRect takes a pixel value already packed for the surface's format. Packing it once
    // out here keeps the conversion out of the timed loop.
    const Uint32 color = SDL_MapRGBA(s.s->format, 40, 90, 200, 255);
    for (auto _ : state) {
        SDL_FillRect(s.s, nullptr, color);
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(s.bytes_()));
}

void fillMemset(benchmark::State& state, Uint32 format) {
    Surface s(format);
    if (s.s == nullptr) return state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        // memset can repeat just one byte, so this measures writing the same number of bytes, not
        // drawing the same colour.
        std::memset(s.s->pixels, 0x3c, s.bytes_());
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(s.bytes_()));
}

// ARGB8888 is the library's own 32-bit byte order, RGBA8888 one of its own layout, RGB565 a
// 16-bit layout.
void BM_SDL2Fill32_Kuv(benchmark::State& state) {
    fillKuv(state, SDL_PIXELFORMAT_ARGB8888);
}
void BM_SDL2Fill32_SDL(benchmark::State& state) {
    fillSdl(state, SDL_PIXELFORMAT_ARGB8888);
}
void BM_SDL2Fill32_Memset(benchmark::State& state) {
    fillMemset(state, SDL_PIXELFORMAT_ARGB8888);
}
// This layout has no memset benchmark of its own: memset ignores channel order, and the ARGB8888
// one writes the same number of bytes.
void BM_SDL2FillRGBA8888_Kuv(benchmark::State& state) {
    fillKuv(state, SDL_PIXELFORMAT_RGBA8888);
}
void BM_SDL2FillRGBA8888_SDL(benchmark::State& state) {
    fillSdl(state, SDL_PIXELFORMAT_RGBA8888);
}
// A 16-bit pass covers the same pixels with half the bytes of a 32-bit pass, so equal byte rates
// mean twice as many pixels a second here.
void BM_SDL2Fill16_Kuv(benchmark::State& state) {
    fillKuv(state, SDL_PIXELFORMAT_RGB565);
}
void BM_SDL2Fill16_SDL(benchmark::State& state) {
    fillSdl(state, SDL_PIXELFORMAT_RGB565);
}
void BM_SDL2Fill16_Memset(benchmark::State& state) {
    fillMemset(state, SDL_PIXELFORMAT_RGB565);
}
BENCHMARK(BM_SDL2Fill32_Kuv);
BENCHMARK(BM_SDL2Fill32_SDL);
BENCHMARK(BM_SDL2Fill32_Memset);
BENCHMARK(BM_SDL2FillRGBA8888_Kuv);
BENCHMARK(BM_SDL2FillRGBA8888_SDL);
BENCHMARK(BM_SDL2Fill16_Kuv);
BENCHMARK(BM_SDL2Fill16_SDL);
BENCHMARK(BM_SDL2Fill16_Memset);

// --- Many small rectangles: 2000 of 24 x 24 spread over the surface ---

std::vector<SDL_Rect> smallRects() {
    std::vector<SDL_Rect> r;
    // The fixed seed gives both benchmarks that call this the same rectangles in the same order.
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1103515245u + 12345u;
        // The shift drops the low bits, which repeat quickly in a generator of this kind. The
        // remainder lies in 0 to 1895, so the rectangle's last column is at most 1918 and no
        // clipping is needed.
        const int x = int((seed >> 8) % (kW - 24));
        seed = seed * 1103515245u + 12345u;
        const int y = int((seed >> 8) % (kH - 24));
        r.push_back(SDL_Rect{x, y, 24, 24});
    }
    return r;
}

void BM_SDL2FillRects_Kuv(benchmark::State& state) {
    Surface s(SDL_PIXELFORMAT_ARGB8888);
    if (s.s == nullptr) return state.SkipWithError(SDL_GetError());
    const std::vector<SDL_Rect> rects = smallRects();
    SDL2SurfacePixelContext c(s.s);
    c.SetColor(rgba{40, 90, 200, 255});
    for (auto _ : state) {
        // One call per rectangle, so the cost of each call is part of the result; the SDL
        // counterpart hands over the whole list at once.
        for (const SDL_Rect& r : rects)
            c.FillRect(Point(float(r.x), float(r.y)),
                       Point(float(r.x + r.w - 1), float(r.y + r.h - 1)));
        benchmark::ClobberMemory();
    }
    // Counts the bytes drawn, 2000 * 24 * 24 * 4 = 4,608,000 a pass. Where rectangles overlap, the
    // shared pixels count again.
    countBytes(state, int64_t(rects.size()) * 24 * 24 * 4);
}

void BM_SDL2FillRects_SDL(benchmark::State& state) {
    Surface s(SDL_PIXELFORMAT_ARGB8888);
    if (s.s == nullptr) return state.SkipWithError(SDL_GetError());
    const std::vector<SDL_Rect> rects = smallRects();
    const Uint32 color = SDL_MapRGBA(s.s->format, 40, 90, 200, 255);
    for (auto _ : state) {
        SDL_FillRects(s.s, rects.data(), int(rects.size()), color);
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(rects.size()) * 24 * 24 * 4);
}
BENCHMARK(BM_SDL2FillRects_Kuv);
BENCHMARK(BM_SDL2FillRects_SDL);

// --- The whole surface copied into another, of the same and of another format ---

void blitKuv(benchmark::State& state, Uint32 from, Uint32 to) {
    Surface src(from), dst(to);
    if (src.s == nullptr || dst.s == nullptr) return state.SkipWithError(SDL_GetError());
    SDL2SurfacePixelContext a(src.s), b(dst.s);
    for (auto _ : state) {
        // The third point is the full extent, 1920 by 1080, unlike the last pixel that FillRect
        // takes.
        b.CopyRect(Point(0, 0), Point(0, 0), Point(kW, kH), &a);
        benchmark::ClobberMemory();
    }
    // Counts destination bytes, so 32 to 16 bit counts 4,147,200 a pass and 16 to 32 bit twice
    // that. blitSdl has to count the same way for the pairs to compare.
    countBytes(state, int64_t(dst.bytes_()));
}

void blitSdl(benchmark::State& state, Uint32 from, Uint32 to) {
    Surface src(from), dst(to);
    if (src.s == nullptr || dst.s == nullptr) return state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        SDL_BlitSurface(src.s, nullptr, dst.s, nullptr);
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(dst.bytes_()));
}

void BM_SDL2Blit32_Kuv(benchmark::State& state) {
    blitKuv(state, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ARGB8888);
}
void BM_SDL2Blit32_SDL(benchmark::State& state) {
    blitSdl(state, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ARGB8888);
}
void BM_SDL2Blit32_Memcpy(benchmark::State& state) {
    Surface src(SDL_PIXELFORMAT_ARGB8888), dst(SDL_PIXELFORMAT_ARGB8888);
    if (src.s == nullptr || dst.s == nullptr) return state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        // One call can copy the padding along with the pixels because both surfaces share format
        // and size, and so pitch.
        std::memcpy(dst.s->pixels, src.s->pixels, dst.bytes_());
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(dst.bytes_()));
}
void BM_SDL2Blit32to16_Kuv(benchmark::State& state) {
    blitKuv(state, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB565);
}
void BM_SDL2Blit32to16_SDL(benchmark::State& state) {
    blitSdl(state, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB565);
}
void BM_SDL2Blit16to32_Kuv(benchmark::State& state) {
    blitKuv(state, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_ARGB8888);
}
void BM_SDL2Blit16to32_SDL(benchmark::State& state) {
    blitSdl(state, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_ARGB8888);
}
BENCHMARK(BM_SDL2Blit32_Kuv);
BENCHMARK(BM_SDL2Blit32_SDL);
BENCHMARK(BM_SDL2Blit32_Memcpy);
BENCHMARK(BM_SDL2Blit32to16_Kuv);
BENCHMARK(BM_SDL2Blit32to16_SDL);
BENCHMARK(BM_SDL2Blit16to32_Kuv);
BENCHMARK(BM_SDL2Blit16to32_SDL);

} // namespace
