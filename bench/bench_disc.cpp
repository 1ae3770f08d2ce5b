// Discs with soft edges beside cairo's anti-aliased disc of the same radius, Phong-lit domes,
// and shading through a region of 64 discs, on a 32-bit 512 x 512 surface.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/ColorContinuum.h"
#include "pixel/LinedRegion.h"

namespace {

using kuv::pixel::Bitmap;
using kuv::pixel::ColorContinuum;
using kuv::pixel::LinedRegion;
using kuv::pixel::rgba;
using kuv::util::Point;

constexpr int kSide = 512;
// Off the pixel grid, as discs of moving objects are.
const Point kCentre(256.3f, 255.6f);
// Half the width of the soft edge: a band of two pixels, one on each side of the radius - 1
// circle, against cairo's one-pixel anti-aliased rim.
constexpr double kEdge = 0.5;

std::unique_ptr<Bitmap> surface() {
    auto b = std::make_unique<Bitmap>(BRect(0, 0, kSide - 1, kSide - 1), B_RGB32, false, true);
    auto* bytes = static_cast<uint8_t*>(b->Bits());
    for (int32 i = 0; i < b->BitsLength(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 11));
    b->SetColors(rgba{250, 200, 40, 255}, rgba{20, 30, 90, 255});
    return b;
}

void countDisc(benchmark::State& state, double radius) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(M_PI * radius * radius));
}

enum class Disc { Shade, Fade, Fade32 };

void discKuv(benchmark::State& state, Disc kind) {
    auto b = surface();
    const float r = float(state.range(0));
    for (auto _ : state) {
        switch (kind) {
        case Disc::Shade:
            b->ShadeDisc(kCentre, r, kEdge);
            break;
        case Disc::Fade:
            b->FadeDisc(kCentre, r, kEdge);
            break;
        case Disc::Fade32:
            b->FadeDisc32(kCentre, r, kEdge);
            break;
        }
        benchmark::ClobberMemory();
    }
    countDisc(state, r);
}

// cairo_arc and cairo_fill on an image surface with the default (anti-aliased) settings.
void discCairo(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.1, 0.15, 0.35);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.98, 0.78, 0.16);
    const double r = double(state.range(0));
    for (auto _ : state) {
        cairo_new_path(cr);
        cairo_arc(cr, kCentre.x, kCentre.y, r, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_surface_flush(s);
        benchmark::ClobberMemory();
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    countDisc(state, r);
}

void BM_ShadeDisc_Kuv(benchmark::State& state) {
    discKuv(state, Disc::Shade);
}
void BM_ShadeDisc_Cairo(benchmark::State& state) {
    discCairo(state);
}
void BM_FadeDisc_Kuv(benchmark::State& state) {
    discKuv(state, Disc::Fade);
}
void BM_FadeDisc_Cairo(benchmark::State& state) {
    discCairo(state);
}
void BM_FadeDisc32_Kuv(benchmark::State& state) {
    discKuv(state, Disc::Fade32);
}
void BM_FadeDisc32_Cairo(benchmark::State& state) {
    discCairo(state);
}

// The floor under a disc: the same disc's pixels (those whose centre lies within the radius)
// written as one solid span per row, each row's ends from one square root, as a hard-edged
// disc costs at the least.
void BM_ShadeDisc_Spans(benchmark::State& state) {
    auto b = surface();
    const double r = double(state.range(0));
    const uint32_t fg = 0xff28c8fau;
    auto* const base = static_cast<uint32_t*>(b->Bits());
    const int32 w = b->BytesPerRow() / 4;
    const int y0 = std::max(0, int(std::ceil(kCentre.y - r - 0.5)));
    const int y1 = std::min(kSide - 1, int(std::floor(kCentre.y + r - 0.5)));
    for (auto _ : state) {
        for (int y = y0; y <= y1; ++y) {
            const double dy = kCentre.y - y - 0.5, half = std::sqrt(r * r - dy * dy);
            const int x0 = std::max(0, int(std::ceil(kCentre.x - 0.5 - half)));
            const int x1 = std::min(kSide - 1, int(std::floor(kCentre.x - 0.5 + half)));
            if (x1 >= x0) std::fill_n(base + size_t(y) * w + x0, x1 - x0 + 1, fg);
        }
        benchmark::ClobberMemory();
    }
    countDisc(state, r);
}

BENCHMARK(BM_ShadeDisc_Kuv)->Arg(8)->Arg(40)->Arg(200);
BENCHMARK(BM_ShadeDisc_Cairo)->Arg(8)->Arg(40)->Arg(200);
BENCHMARK(BM_ShadeDisc_Spans)->Arg(8);
BENCHMARK(BM_FadeDisc_Kuv)->Arg(8)->Arg(40)->Arg(200);
BENCHMARK(BM_FadeDisc_Cairo)->Arg(8)->Arg(40)->Arg(200);
BENCHMARK(BM_FadeDisc32_Kuv)->Arg(8)->Arg(40)->Arg(200);
BENCHMARK(BM_FadeDisc32_Cairo)->Arg(8)->Arg(40)->Arg(200);

// A lit sphere with a soft rim: items are the disc's pixels.
const Point kLight(-0.3f, -0.25f);

void BM_PhongCircle_Kuv(benchmark::State& state) {
    auto b = surface();
    const float r = float(state.range(0));
    for (auto _ : state) {
        b->PhongCircle(kCentre, r, 2.0, kLight, 1.0f);
        benchmark::ClobberMemory();
    }
    countDisc(state, r);
}

// The floors under the Phong rows: the per-pixel heart of the same object written plainly in
// scalar double over the same pixels (the box, the pixels within the radius), each pixel
// stored from one 256-entry table.
template <class Normal> void phongFloor(benchmark::State& state, const Normal& normal) {
    auto b = surface();
    const double r = double(state.range(0));
    uint32_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = 0xff000000u | uint32_t(i) * 0x010101u;
    auto* const base = static_cast<uint32_t*>(b->Bits());
    const int32 w = b->BytesPerRow() / 4;
    const int x0 = std::max(0, int(kCentre.x - r - 0.5)),
              y0 = std::max(0, int(kCentre.y - r - 0.5));
    const int x1 = std::min(kSide - 1, int(kCentre.x + r + 0.5));
    const int y1 = std::min(kSide - 1, int(kCentre.y + r + 0.5));
    for (auto _ : state) {
        for (int y = y0; y <= y1; ++y) {
            const double ny = (kCentre.y - y) / r;
            for (int x = x0; x <= x1; ++x) {
                const double nx = (kCentre.x - x) / r, rho = std::sqrt(nx * nx + ny * ny);
                if (!(rho < 1)) continue;
                double qx, qy;
                normal(nx, ny, rho, qx, qy);
                const double ex = qx - kLight.x, ey = qy - kLight.y;
                const double D = std::sqrt(ex * ex + ey * ey);
                const int index = D > 0.3 ? int(255 * (D - 0.3) / 0.95) : int(255 * D / 0.3);
                base[size_t(y) * w + x] = table[index & 0xff];
            }
        }
        benchmark::ClobberMemory();
    }
    countDisc(state, r);
}

// Two square roots (rho and the height), a division and an arc tangent per pixel.
void BM_PhongCircle_Floor(benchmark::State& state) {
    phongFloor(state, [](double nx, double ny, double rho, double& qx, double& qy) {
        const double h = std::sqrt(1 - rho * rho);
        const double s = rho == 0 ? 0 : 1 - std::atan(h / rho) / 1.5707963267948966;
        qx = s * nx, qy = s * ny;
    });
}
BENCHMARK(BM_PhongCircle_Kuv)->Arg(40)->Arg(200)->Arg(300);
BENCHMARK(BM_PhongCircle_Floor)->Arg(40)->Arg(200)->Arg(300);

// The same sphere through a radial profile of 256 samples.
std::vector<float> sphereProfile(float r) {
    std::vector<float> profile(256);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = float(r * std::sqrt(1 - std::pow(i / 256.0, 2)));
    return profile;
}

void BM_PhongProfile_Kuv(benchmark::State& state) {
    auto b = surface();
    const float r = float(state.range(0));
    const std::vector<float> profile = sphereProfile(r);
    for (auto _ : state) {
        b->PhongCircle(kCentre, r, 2.0, kLight, const_cast<float*>(profile.data()), profile.size());
        benchmark::ClobberMemory();
    }
    countDisc(state, r);
}

// Two profile indices, an arc tangent of their difference and the scaled normal per pixel.
void BM_PhongProfile_Floor(benchmark::State& state) {
    const double r = double(state.range(0));
    const std::vector<float> profile = sphereProfile(float(r));
    const double n = double(profile.size());
    phongFloor(state, [&](double nx, double ny, double rho, double& qx, double& qy) {
        const size_t i1 = size_t(n * r * rho / (r + 1)), i2 = size_t(n * (r * rho + 1) / (r + 1));
        const double s = std::atan(double(profile[i1]) - profile[std::min(i2, profile.size() - 1)]);
        qx = rho == 0 ? 0 : r * (s * nx / rho) / 25;
        qy = rho == 0 ? 0 : r * (s * ny / rho) / 25;
    });
}
BENCHMARK(BM_PhongProfile_Kuv)->Arg(40)->Arg(100)->Arg(200)->Arg(300);
BENCHMARK(BM_PhongProfile_Floor)->Arg(40)->Arg(100)->Arg(200)->Arg(300);

// 64 discs of radius 12 to 40 on an 8 x 8 grid, overlapping their neighbours.
void addDiscs(LinedRegion& region) {
    for (int i = 0; i < 64; ++i) {
        const float x = 32 + 64 * (i % 8) + 5 * std::sin(i),
                    y = 32 + 64 * (i / 8) + 5 * std::cos(i);
        region.AddDisc(Point(x, y), 12 + float((i * 37) % 29));
    }
    region.Monochromize();
}

int64_t regionPixels(const LinedRegion& region) {
    int64_t n = 0;
    for (int y = 0; y < kSide; ++y)
        for (const kuv::pixel::LNode* s = region.FirstInLine(y); s; s = s->Next())
            if (s->to >= s->from) n += s->to - s->from + 1;
    return n;
}

// Levels from an 8-bit source through the ramp; the previous frame's discs, moved by a few
// pixels, are cleared to the background where the new ones do not cover them.
void BM_ShadeRegion64_Kuv(benchmark::State& state) {
    auto b = surface();
    Bitmap levels(BRect(0, 0, kSide - 1, kSide - 1), B_GRAY8, false, true);
    auto* bytes = static_cast<uint8_t*>(levels.Bits());
    for (int32 i = 0; i < levels.BitsLength(); ++i) bytes[i] = uint8_t((i % kSide) ^ (i / kSide));
    ColorContinuum ramp(b.get(), rgba{255, 240, 200, 255}, rgba{30, 0, 60, 255}, true);
    b->UseColorContinuum(&ramp);
    LinedRegion shaded(Point(kSide, kSide), 0), cleared(Point(kSide, kSide), 0);
    addDiscs(shaded);
    for (int i = 0; i < 64; ++i)
        cleared.AddDisc(Point(35 + 64 * (i % 8), 30 + 64 * (i / 8)), 12 + float((i * 37) % 29));
    cleared.Monochromize();
    for (auto _ : state) {
        b->ShadeLinedRegionUpdating(levels, cleared, shaded);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * regionPixels(shaded));
}
BENCHMARK(BM_ShadeRegion64_Kuv);

// A horizontal gradient on every span of the region.
void BM_ShadeRegion64Array_Kuv(benchmark::State& state) {
    auto b = surface();
    ColorContinuum ramp(b.get(), rgba{255, 240, 200, 255}, rgba{30, 0, 60, 255}, true);
    b->UseColorContinuum(&ramp);
    LinedRegion region(Point(kSide, kSide), 0);
    std::vector<float> gradient(kSide);
    for (int i = 0; i < kSide; ++i) gradient[i] = float(i) * 0.5f;
    for (int i = 0; i < 64; ++i) {
        const float x = 64 * (i % 8) + 8, y = 64 * (i / 8) + 8;
        region.AddRect(gradient.data(), BRect(x, y, x + 47, y + 47));
    }
    for (auto _ : state) {
        b->ShadeLinedRegionUCharArray(region);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * regionPixels(region));
}
BENCHMARK(BM_ShadeRegion64Array_Kuv);

} // namespace
