// Whole-frame fills, copies, conversion and fading on a 1920 x 1080 frame, the library beside
// memset/memcpy (the memory's own limit), pixman and SDL2 doing the same work.
#include <benchmark/benchmark.h>

#include <pixman.h>
// SDL2 by its own directory: the library puts the SDL 1.2 headers on the include path.
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pixel/Bitmap.h"

namespace {

using kuv::pixel::Bitmap;
using kuv::pixel::rgba;
using kuv::util::Point;

constexpr int kW = 1920;
constexpr int kH = 1080;
const Point kOrigin(0, 0);
// An extent for CopyRect, one past the last pixel on both axes. FillRect needs kW - 1 and kH - 1
// instead.
const Point kFrame(kW, kH);

// BRect names its last pixel too, so 1919 and 1079 give a frame of 1920 x 1080. The caller owns
// the result.
std::unique_ptr<Bitmap> frame(color_space space) {
    auto b = std::make_unique<Bitmap>(BRect(0, 0, kW - 1, kH - 1), space, false, true);
    // Something other than zero pages, so that every run reads real memory.
    auto* bytes = static_cast<uint8_t*>(b->Bits());
    // The shifted term changes the pattern from one 2 KiB block to the next: byte 0 is 0 and byte
    // 2048 is 1.
    for (int32 i = 0; i < b->BitsLength(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 11));
    return b;
}

void countBytes(benchmark::State& state, int64_t bytesPerIteration) {
    state.SetBytesProcessed(int64_t(state.iterations()) * bytesPerIteration);
}

// SDL surfaces over memory of their own, the way an SDL program holds its frames.
struct SdlSurface {
    // Takes the depth from the format itself, 32 for ARGB8888 and 16 for RGB565. On failure s
    // stays null, and users test it before the loop.
    explicit SdlSurface(Uint32 format)
        : s(SDL_CreateRGBSurfaceWithFormat(0, kW, kH, SDL_BITSPERPIXEL(format), format)) {
        if (s != nullptr) {
            // With the default mode for formats that have alpha, SDL_BlitSurface would blend,
            // which is more work than the plain copies it is compared with.
            SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
            // Writing the pixels here touches their pages before timing starts, so the loop does
            // not pay for first use.
            std::memset(s->pixels, 0x5a, size_t(s->pitch) * kH);
        }
    }
    ~SdlSurface() { SDL_FreeSurface(s); }
    SdlSurface(const SdlSurface&) = delete;
    SdlSurface& operator=(const SdlSurface&) = delete;
    SDL_Surface* s;
};

// --- FillRect of the whole frame ---

void fillKuv(benchmark::State& state, color_space space) {
    auto b = frame(space);
    // The colour is set once, so the loop times the fill alone.
    b->SetColor(rgba{40, 90, 200, 255});
    for (auto _ : state) {
        b->FillRect(kOrigin, Point(kW - 1, kH - 1));
        benchmark::ClobberMemory();
    }
    countBytes(state, b->BitsLength());
}

// The peers fill the same bytes: a frame of the same bitmap kind.
void fillMemset(benchmark::State& state, color_space space) {
    auto b = frame(space);
    for (auto _ : state) {
        std::memset(b->Bits(), 0x3c, size_t(b->BitsLength()));
        benchmark::ClobberMemory();
    }
    countBytes(state, b->BitsLength());
}

void fillPixman(benchmark::State& state, color_space space) {
    auto b = frame(space);
    // pixel_size is in bytes, while pixman_fill wants bits per pixel.
    const int bpp = b->pixel_size * 8;
    // pixman_fill stores the value's bits unconverted, so it must already be packed for the depth.
    // Any depth other than 32 gets the 16-bit value, which fits the two colour spaces used here.
    const uint32_t value = bpp == 32 ? 0xff2850c8u : 0x2a99u;
    for (auto _ : state) {
        // The stride counts 32-bit words even for 16-bit pixels: rows of 7680 bytes give 1920,
        // rows of 3840 bytes give 960. The last two sizes are a width and a height, not a corner.
        pixman_fill(static_cast<uint32_t*>(b->Bits()), b->BytesPerRow() / 4, bpp, 0, 0, kW, kH,
                    value);
        benchmark::ClobberMemory();
    }
    countBytes(state, b->BitsLength());
}

void fillSdl(benchmark::State& state, Uint32 format) {
    SdlSurface s(format);
    if (s.s == nullptr) return state.SkipWithError(SDL_GetError());
    // SDL_MapRGB sets full alpha where the format has it, matching the opaque colour in fillKuv.
    const Uint32 color = SDL_MapRGB(s.s->format, 40, 90, 200);
    for (auto _ : state) {
        SDL_FillRect(s.s, nullptr, color);
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(s.s->pitch) * kH);
}

void BM_FillRect32_Kuv(benchmark::State& state) {
    fillKuv(state, B_RGB32);
}
void BM_FillRect32_Memset(benchmark::State& state) {
    fillMemset(state, B_RGB32);
}
void BM_FillRect32_PixmanFill(benchmark::State& state) {
    fillPixman(state, B_RGB32);
}
// ARGB8888 stands opposite B_RGB32 because both hold 32-bit pixels, so each peer writes 1920 *
// 1080 * 4 bytes of pixels.
void BM_FillRect32_SDL(benchmark::State& state) {
    fillSdl(state, SDL_PIXELFORMAT_ARGB8888);
}
void BM_FillRect16_Kuv(benchmark::State& state) {
    fillKuv(state, B_RGB16);
}
void BM_FillRect16_Memset(benchmark::State& state) {
    fillMemset(state, B_RGB16);
}
void BM_FillRect16_PixmanFill(benchmark::State& state) {
    fillPixman(state, B_RGB16);
}
void BM_FillRect16_SDL(benchmark::State& state) {
    fillSdl(state, SDL_PIXELFORMAT_RGB565);
}
BENCHMARK(BM_FillRect32_Kuv);
BENCHMARK(BM_FillRect32_Memset);
BENCHMARK(BM_FillRect32_PixmanFill);
BENCHMARK(BM_FillRect32_SDL);
BENCHMARK(BM_FillRect16_Kuv);
BENCHMARK(BM_FillRect16_Memset);
BENCHMARK(BM_FillRect16_PixmanFill);
BENCHMARK(BM_FillRect16_SDL);

// --- CopyRect of the whole frame, same colour space ---

void BM_CopyRect32_Kuv(benchmark::State& state) {
    auto src = frame(B_RGB32), dst = frame(B_RGB32);
    for (auto _ : state) {
        // The call is made on the destination and borrows the source; src keeps ownership and must
        // outlive the loop.
        dst->CopyRect(kOrigin, kOrigin, kFrame, src.get());
        benchmark::ClobberMemory();
    }
    countBytes(state, dst->BitsLength());
}

void BM_CopyRect32_Memcpy(benchmark::State& state) {
    auto src = frame(B_RGB32), dst = frame(B_RGB32);
    for (auto _ : state) {
        std::memcpy(dst->Bits(), src->Bits(), size_t(dst->BitsLength()));
        benchmark::ClobberMemory();
    }
    countBytes(state, dst->BitsLength());
}

void BM_CopyRect32_PixmanBlt(benchmark::State& state) {
    auto src = frame(B_RGB32), dst = frame(B_RGB32);
    for (auto _ : state) {
        // The source comes first, the reverse of memcpy. Both strides are given as kW 32-bit
        // words, which requires rows of exactly 1920 * 4 bytes; fillPixman reads the stride from
        // the bitmap instead.
        pixman_blt(static_cast<uint32_t*>(src->Bits()), static_cast<uint32_t*>(dst->Bits()), kW, kW,
                   32, 32, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    countBytes(state, dst->BitsLength());
}

void BM_CopyRect32_SDL(benchmark::State& state) {
    SdlSurface src(SDL_PIXELFORMAT_ARGB8888), dst(SDL_PIXELFORMAT_ARGB8888);
    if (src.s == nullptr || dst.s == nullptr) return state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        SDL_BlitSurface(src.s, nullptr, dst.s, nullptr);
        benchmark::ClobberMemory();
    }
    // Counts the bytes once, not once for reading and once for writing, as the other copy
    // benchmarks do.
    countBytes(state, int64_t(dst.s->pitch) * kH);
}
BENCHMARK(BM_CopyRect32_Kuv);
BENCHMARK(BM_CopyRect32_Memcpy);
BENCHMARK(BM_CopyRect32_PixmanBlt);
BENCHMARK(BM_CopyRect32_SDL);

// --- CopyRect of square 32-bit frames, one that the last-level cache keeps and one too large
// for it, against memcpy ---

std::unique_ptr<Bitmap> square(int64_t side) {
    // The side is a pixel count, so the last coordinate is one less: 1024 gives a rectangle from 0
    // to 1023.
    auto b = std::make_unique<Bitmap>(BRect(0, 0, float(side - 1), float(side - 1)), B_RGB32, false,
                                      true);
    auto* bytes = static_cast<uint8_t*>(b->Bits());
    for (int32 i = 0; i < b->BitsLength(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 11));
    return b;
}

void BM_CopyRect32Square_Kuv(benchmark::State& state) {
    // range(0) is the side given by Arg. Both frames are made before the loop, so allocation and
    // filling are not timed.
    auto src = square(state.range(0)), dst = square(state.range(0));
    const Point size(float(state.range(0)), float(state.range(0)));
    for (auto _ : state) {
        dst->CopyRect(kOrigin, kOrigin, size, src.get());
        benchmark::ClobberMemory();
    }
    countBytes(state, dst->BitsLength());
}

void BM_CopyRect32Square_Memcpy(benchmark::State& state) {
    auto src = square(state.range(0)), dst = square(state.range(0));
    for (auto _ : state) {
        std::memcpy(dst->Bits(), src->Bits(), size_t(dst->BitsLength()));
        benchmark::ClobberMemory();
    }
    countBytes(state, dst->BitsLength());
}
// One side of 1024 needs 4 MiB per frame and 8 MiB for the pair; 2048 needs 16 MiB and 32 MiB.
// Both benchmarks must keep the same sides to be comparable.
BENCHMARK(BM_CopyRect32Square_Kuv)->Arg(1024)->Arg(2048);
BENCHMARK(BM_CopyRect32Square_Memcpy)->Arg(1024)->Arg(2048);

// --- CopyRect converting 32 to 16 bit ---

void BM_CopyRect32to16_Kuv(benchmark::State& state) {
    auto src = frame(B_RGB32), dst = frame(B_RGB16);
    for (auto _ : state) {
        dst->CopyRect(kOrigin, kOrigin, kFrame, src.get());
        benchmark::ClobberMemory();
    }
    // Counts the 32-bit source, 8,294,400 bytes, although half as many are written. The two peers
    // use the same figure, so the three rates compare directly.
    countBytes(state, int64_t(kW) * kH * 4);
}

void BM_CopyRect32to16_SDL(benchmark::State& state) {
    SdlSurface src(SDL_PIXELFORMAT_ARGB8888), dst(SDL_PIXELFORMAT_RGB565);
    if (src.s == nullptr || dst.s == nullptr) return state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        SDL_BlitSurface(src.s, nullptr, dst.s, nullptr);
        benchmark::ClobberMemory();
    }
    countBytes(state, int64_t(kW) * kH * 4);
}

void BM_CopyRect32to16_PixmanComposite(benchmark::State& state) {
    auto src = frame(B_RGB32), dst = frame(B_RGB16);
    // The image wraps the bitmap's memory without copying it. Here the row stride is in bytes,
    // unlike in pixman_fill, and pixman needs a multiple of four: kW * 4 is 7680 and kW * 2 is
    // 3840.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                 static_cast<uint32_t*>(src->Bits()), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH,
                                                 static_cast<uint32_t*>(dst->Bits()), kW * 2);
    for (auto _ : state) {
        // PIXMAN_OP_SRC replaces the destination instead of blending by alpha, and the null mask
        // leaves the work at pure format conversion.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    // Releases just the image objects. The pixels belong to src and dst, which live until the
    // function returns.
    pixman_image_unref(d);
    pixman_image_unref(s);
    countBytes(state, int64_t(kW) * kH * 4);
}
BENCHMARK(BM_CopyRect32to16_Kuv);
BENCHMARK(BM_CopyRect32to16_SDL);
BENCHMARK(BM_CopyRect32to16_PixmanComposite);

// --- FadeToBlack of the whole frame against a copy of the same bytes ---

void BM_FadeToBlack_Kuv(benchmark::State& state) {
    auto b = frame(B_RGB32);
    for (auto _ : state) {
        // The frame is not refilled between passes, so later passes work on the result of earlier
        // ones rather than on the first pattern.
        b->FadeToBlack(0);
        benchmark::ClobberMemory();
    }
    countBytes(state, b->BitsLength());
}

void BM_FadeToBlack_Memcpy(benchmark::State& state) {
    auto src = frame(B_RGB32), dst = frame(B_RGB32);
    for (auto _ : state) {
        // Reads one buffer and writes another, whereas the fade works within a single frame; the
        // byte count is the same for both.
        std::memcpy(dst->Bits(), src->Bits(), size_t(dst->BitsLength()));
        benchmark::ClobberMemory();
    }
    countBytes(state, dst->BitsLength());
}
BENCHMARK(BM_FadeToBlack_Kuv);
BENCHMARK(BM_FadeToBlack_Memcpy);

} // namespace

namespace {

// --- A small bitmap made and destroyed, against allocating its cleared memory ---

color_space spaceOfDepth(int64_t bits) {
    // Any depth but 32 becomes B_CMAP8. A new Arg such as 16 needs a case here, or it would
    // compare an 8-bit bitmap with the two bytes per pixel that BM_Bitmap64_Calloc takes.
    return bits == 32 ? B_RGB32 : B_CMAP8;
}

void BM_Bitmap64_Kuv(benchmark::State& state) {
    const color_space space = spaceOfDepth(state.range(0));
    for (auto _ : state) {
        // Built inside the loop and destroyed at the end of each pass, so both construction and
        // destruction are timed.
        Bitmap b(BRect(0, 0, 63, 63), space, false, true);
        benchmark::DoNotOptimize(b.Bits());
        benchmark::ClobberMemory();
    }
}

// The bytes a 64 x 64 bitmap of that depth holds, cleared.
void BM_Bitmap64_Calloc(benchmark::State& state) {
    // Depth 8 gives 4096 bytes and depth 32 gives 16,384.
    const size_t bytes = 64 * 64 * size_t(state.range(0) / 8);
    for (auto _ : state) {
        void* p = std::calloc(bytes, 1);
        // Lets the pointer escape; otherwise the compiler could remove an allocation that is freed
        // unused.
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        std::free(p);
    }
}
// Neither benchmark sets a byte count, so the result to compare is the time per pass. The depths
// must be the same in both lines.
BENCHMARK(BM_Bitmap64_Kuv)->Arg(8)->Arg(32);
BENCHMARK(BM_Bitmap64_Calloc)->Arg(8)->Arg(32);

} // namespace
