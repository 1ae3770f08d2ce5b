// libFuzzer target: the drawing operations with any arguments (huge, tiny, negative, infinite,
// NaN) on small surfaces of every pixel size. Run with -timeout: an operation whose work grows
// with a radius or a length instead of with the pixels it can write fails like a crash; the
// sanitizers catch writes outside the memory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "pixel/Bitmap.h"
#include "pixel/LinedRegion.h"
#include "pixel/PhongColorSetup.h"
#include "platform/support/Messages.h"

using kuv::pixel::Bitmap;
using kuv::pixel::LinedRegion;
using kuv::pixel::PhongColorSetup;
using kuv::pixel::rgba;
using kuv::util::Point;

namespace {

float anyFloat(FuzzedDataProvider& in) {
    // Mostly values of the surface's scale, sometimes any bit pattern at all.
    if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange<float>(-100.0f, 100.0f);
    uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float f;
    static_assert(sizeof f == sizeof bits, "float bits");
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

double anyDouble(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
    return double(anyFloat(in));
}

Point anyPoint(FuzzedDataProvider& in) {
    float x = anyFloat(in);
    return Point(x, anyFloat(in));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kuv::SetMessagesSilenced(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const color_space kSpaces[] = {B_CMAP8, B_RGB16, B_RGB32, B_RGBA32, B_RGB15};
    const color_space space = kSpaces[in.ConsumeIntegralInRange<int>(0, 4)];
    const int32 w = in.ConsumeIntegralInRange<int32>(1, 48);
    const int32 h = in.ConsumeIntegralInRange<int32>(1, 48);
    // One surface per space and size, kept: an 8-bit one builds its reverse palette when made,
    // which would otherwise take most of every iteration.
    static std::map<std::tuple<int, int32, int32>, std::unique_ptr<Bitmap>> surfaces;
    std::unique_ptr<Bitmap>& kept = surfaces[std::make_tuple(int(space), w, h)];
    if (!kept) kept.reset(new Bitmap(BRect(0, 0, w - 1, h - 1), space, false, true));
    Bitmap& map = *kept;
    if (!map.AssertPixelInfo()) return 0;
    memset(map.pixel_ptr, 0x5a, size_t(map.pixel_h) * map.bytesPerRow());
    map.SetColors(rgba{250, 120, 30, uint8(in.ConsumeIntegral<uint8_t>())}, rgba{0, 0, 60, 255});
    PhongColorSetup setup(&map, rgba{200, 40, 40, 255}, rgba{0, 0, 0, 255},
                          rgba{255, 255, 255, 255});
    map.SetPhongColorSetup(&setup);
    // Made on first use: its node pool is the costliest part of an iteration.
    std::unique_ptr<LinedRegion> regionStore;
    auto region = [&]() -> LinedRegion& {
        if (!regionStore) regionStore.reset(new LinedRegion(Point(float(w), float(h)), 0));
        return *regionStore;
    };
    std::vector<float> profile;

    for (int op = 0; op < 8 && in.remaining_bytes() > 0; op++) {
        switch (in.ConsumeIntegralInRange<int>(0, 13)) {
        case 0: {
            Point c = anyPoint(in);
            map.FadeCircle(c, anyFloat(in), anyDouble(in));
            break;
        }
        case 1: {
            Point c = anyPoint(in);
            map.ShadeDisc(c, anyFloat(in), anyDouble(in));
            break;
        }
        case 2: {
            Point c = anyPoint(in);
            map.FadeDisc(c, anyFloat(in), anyDouble(in));
            break;
        }
        case 3: {
            Point c = anyPoint(in);
            map.FadeDisc32(c, anyFloat(in), anyDouble(in));
            break;
        }
        case 4: {
            Point c = anyPoint(in);
            map.FadeDiscAlpha(c, anyFloat(in), anyDouble(in));
            break;
        }
        case 5: {
            Point c = anyPoint(in);
            float r = anyFloat(in);
            double rim = anyDouble(in);
            Point light = anyPoint(in);
            map.PhongCircle(c, r, rim, light, anyFloat(in));
            break;
        }
        case 6: {
            Point c = anyPoint(in);
            float r = anyFloat(in);
            double rim = anyDouble(in);
            Point light = anyPoint(in);
            profile.resize(in.ConsumeIntegralInRange<size_t>(0, 64));
            for (float& v : profile) v = anyFloat(in);
            map.PhongCircle(c, r, rim, light, profile.empty() ? nullptr : profile.data(),
                            profile.size());
            break;
        }
        case 7: {
            Point light = anyPoint(in);
            map.PhongIt(light, 0);
            break;
        }
        case 8: {
            Point a = anyPoint(in);
            map.FillRect(a, anyPoint(in));
            break;
        }
        case 9: {
            Point a = anyPoint(in);
            map.DrawRect(a, anyPoint(in));
            break;
        }
        case 10: {
            Point a = anyPoint(in);
            map.ClearRect(a, anyPoint(in));
            break;
        }
        case 11: {
            Point c = anyPoint(in);
            region().AddDisc(c, anyFloat(in));
            break;
        }
        case 12: {
            float l = anyFloat(in), t = anyFloat(in), r = anyFloat(in);
            region().AddRect(nullptr, BRect(l, t, r, anyFloat(in)));
            break;
        }
        case 13:
            region().Monochromize();
            map.SetLinedRegion(region());
            break;
        }
    }
    return 0;
}
