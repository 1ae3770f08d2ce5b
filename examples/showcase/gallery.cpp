// The gallery: one plate per shading effect, drawn into 32-bit bitmaps and written as PNG.
#include "gallery.h"

#include <KuvPixel.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using kuv::pixel::Bitmap;
using kuv::pixel::ColorContinuum;
using kuv::pixel::LinedRegion;
using kuv::pixel::LNode;
using kuv::pixel::PhongColorSetup;
using kuv::pixel::PixelContext;
using kuv::pixel::rgba;
using kuv::util::Point;

namespace {

constexpr int kW = 640;
constexpr int kH = 400;

unsigned char* pixelAt(PixelContext& c, int x, int y) {
    return static_cast<unsigned char*>(c.pixel_ptr) +
           (static_cast<long>(y) * c.pixel_w + x) * c.pixel_size;
}

// A vertical gradient between two colours: one ramp, one level per row.
void backdrop(PixelContext& c, rgba top, rgba bottom) {
    ColorContinuum ramp(&c, bottom, top, true);
    c.UseColorContinuum(&ramp);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            c.ShadePixel(pixelAt(c, x, y), static_cast<unsigned char>(255 - y * 255 / (kH - 1)));
    c.UseColorContinuum(nullptr);
}

// Diagonal stripes, so that faded pixels show what lies below them. SetPixel takes colours
// in the memory's byte order.
void stripes(PixelContext& c, int top, int bottom, rgba a, rgba b) {
    if (c.pixel_bgr) a = a.swappedRB(), b = b.swappedRB();
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < kW; ++x) c.SetPixel(pixelAt(c, x, y), ((x + y) / 12) % 2 ? a : b);
}

bool write(PixelContext& c, const std::string& dir, const char* name, const char* what) {
    const std::string path = dir + "/gallery-" + name + ".png";
    const status_t status = kuv::pixel::WritePNG(c, path.c_str());
    if (status != B_OK) {
        std::fprintf(stderr, "showcase: cannot write %s: %s\n", path.c_str(),
                     strerror_status(status));
        return false;
    }
    std::printf("showcase: wrote %s (%s)\n", path.c_str(), what);
    return true;
}

// Discs: ShadeDisc with soft edges from hard to wide, FadeDisc over stripes, translucent
// FadeDiscAlpha discs overlapping, and FadeCircle rings of several falloffs.
void discPlate(Bitmap& c) {
    const rgba night{14, 18, 40, 255};
    backdrop(c, rgba{30, 34, 70, 255}, night);
    // Row 1: the band runs from the background colour to the foreground, so a ShadeDisc on a
    // plain ground of the background colour looks like a disc with a soft rim.
    const double edges[] = {0, 1, 3, 6, 12, 24};
    const rgba warm[] = {{255, 214, 90, 255}, {255, 170, 70, 255}, {250, 120, 80, 255},
                         {230, 90, 120, 255}, {190, 90, 200, 255}, {130, 110, 255, 255}};
    c.SetColor(rgba{30, 34, 70, 255});
    c.FillRect(Point(0, 0), Point(kW - 1, 125));
    for (int i = 0; i < 6; ++i) {
        c.SetColors(warm[i], rgba{30, 34, 70, 255});
        c.ShadeDisc(Point(56 + 105 * i, 62), 46, edges[i] / 2);
    }
    // Row 2: FadeDisc over stripes: the core covers them, the band lets them through.
    stripes(c, 130, 265, rgba{40, 60, 90, 255}, rgba{70, 100, 140, 255});
    const double fades[] = {0.5, 2, 5, 10, 20};
    for (int i = 0; i < 5; ++i) {
        c.SetColor(rgba{120, 250, 200, 255});
        c.FadeDisc(Point(70 + 125 * i, 198), 56, fades[i]);
    }
    // Row 3: discs of a translucent foreground faded on top of each other, and rings.
    const rgba glass[] = {{255, 80, 80, 150}, {80, 255, 120, 150}, {90, 140, 255, 150}};
    for (int i = 0; i < 3; ++i) {
        c.SetColor(glass[i]);
        c.FadeDiscAlpha(Point(75 + 40 * i, 330 + (i == 1 ? -30 : 0)), 48, 3);
    }
    // Rings: the lower the falloff, the brighter the ring; concentric rings beside them.
    c.SetColor(rgba{255, 240, 180, 255});
    const double falloffs[] = {0.02, 0.8, 0.95, 0.98};
    for (int i = 0; i < 4; ++i) c.FadeCircle(Point(280 + 90 * i, 330), 38, falloffs[i]);
    c.SetColor(rgba{140, 220, 255, 255});
    for (int r = 6; r <= 36; r += 6) c.FadeCircle(Point(598, 330), float(r), 0.9);
}

// Phong spheres: the surface's own setup under three lights, then client setups (gold, a flat
// jade dome, and a ruby lit from beyond 2.25, where the shadow ramp wraps into bands).
void phongPlate(Bitmap& c) {
    backdrop(c, rgba{50, 50, 60, 255}, rgba{10, 10, 14, 255});
    c.SetColor(rgba{70, 130, 230, 255});
    // The normal points from a pixel towards the centre: a light at (0.25, 0.2) lights the
    // upper left, one at (-0.25, 0.1) the right side.
    const Point lights[] = {Point(0, 0), Point(0.25f, 0.2f), Point(-0.25f, 0.1f)};
    for (int i = 0; i < 3; ++i) c.PhongCircle(Point(110 + 210 * i, 105), 80, 3, lights[i], 1);

    struct Setup {
        rgba base, shadow, highlight;
        Point light;
        float depth;
        double rim;
    } setups[] = {
        {{215, 160, 40, 255}, {50, 20, 0, 255}, {255, 250, 220, 255}, Point(0.2f, 0.25f), 1, 6},
        {{40, 170, 110, 255}, {0, 30, 20, 255}, {220, 255, 230, 255}, Point(0.1f, 0.15f), 0.25f, 2},
        {{200, 20, 50, 255}, {30, 0, 10, 255}, {255, 200, 210, 255}, Point(-1.9f, -1.5f), 1, 2},
    };
    for (int i = 0; i < 3; ++i) {
        PhongColorSetup setup(&c, setups[i].base, setups[i].shadow, setups[i].highlight);
        c.SetPhongColorSetup(&setup);
        c.PhongCircle(Point(110 + 210 * i, 295), 80, setups[i].rim, setups[i].light,
                      setups[i].depth);
        c.SetPhongColorSetup(nullptr);
    }
}

// Radial profiles: a lens, a torus-like ring, ripples and a coin with a bevelled rim. With
// count a multiple of radius + 1 every pixel compares samples the same distance apart, and
// heights of a few pixels keep the slopes (times radius / 25) within the ramps.
void profilePlate(Bitmap& c) {
    backdrop(c, rgba{24, 30, 36, 255}, rgba{60, 70, 80, 255});
    const float radius = 92;
    const int n = 4 * int(radius + 1);
    std::vector<float> lens(n), torus(n), ripple(n), coin(n);
    for (int i = 0; i < n; ++i) {
        const double u = double(i) / n; // distance from the centre over radius + 1
        lens[i] = float(4 * (1 - u * u));
        const double t = (u - 0.65) / 0.28;
        torus[i] = float(t * t < 1 ? 2.5 * std::pow(std::cos(1.5707963 * t), 2) : 0);
        ripple[i] = float(0.6 * std::cos(u * 26) * (1 - u));
        coin[i] = float(
            u < 0.78 ? 2
                     : (u < 0.86 ? 2 - (u - 0.78) * 12 : 1.04 + 0.4 * std::sin((u - 0.86) * 22)));
    }
    struct Object {
        const std::vector<float>* profile;
        rgba base;
        Point centre;
    } objects[] = {
        {&lens, {120, 200, 255, 255}, Point(165, 105)},
        {&torus, {230, 140, 60, 255}, Point(475, 105)},
        {&ripple, {80, 160, 200, 255}, Point(165, 295)},
        {&coin, {210, 190, 120, 255}, Point(475, 295)},
    };
    for (const Object& o : objects) {
        PhongColorSetup setup(&c, o.base, rgba{10, 12, 20, 255}, rgba{255, 255, 245, 255});
        c.SetPhongColorSetup(&setup);
        c.PhongCircle(o.centre, radius, 3, Point(0.15f, 0.2f),
                      const_cast<float*>(o.profile->data()), o.profile->size());
        c.SetPhongColorSetup(nullptr);
    }
}

// A relief lit by PhongIt from heights in the alpha bytes: rolling hills, a ring wall and
// the letters K U V standing on a plain.
void reliefPlate(Bitmap& c) {
    std::vector<double> h(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double v = 40 + 25 * std::sin(x * 0.02) * std::cos(y * 0.025);
            const double d = std::hypot(x - 500, y - 200);
            v += 130 * std::exp(-std::pow((d - 95) / 9, 2));
            v += 90 * std::exp(-(std::pow(x - 500, 2) + std::pow(y - 200, 2)) / 900.0);
            h[size_t(y) * kW + x] = v;
        }
    // Letters from strokes with bevelled sides: the height falls by 50 a pixel outside a
    // stroke's half width.
    struct Stroke {
        double x0, y0, x1, y1;
    } strokes[] = {
        {75, 115, 75, 285},   {80, 205, 160, 115},  {105, 180, 160, 285}, // K
        {200, 115, 200, 245}, {200, 245, 235, 285}, {235, 285, 265, 285}, // U
        {265, 285, 295, 245}, {295, 245, 295, 115},                       //
        {330, 115, 372, 285}, {372, 285, 414, 115},                       // V
    };
    const double half = 11;
    for (const Stroke& st : strokes) {
        const double lx = st.x1 - st.x0, ly = st.y1 - st.y0, len2 = lx * lx + ly * ly;
        const int x0 = int(std::fmin(st.x0, st.x1) - half - 6),
                  x1 = int(std::fmax(st.x0, st.x1) + half + 6);
        const int y0 = int(std::fmin(st.y0, st.y1) - half - 6),
                  y1 = int(std::fmax(st.y0, st.y1) + half + 6);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double t = len2 > 0 ? ((x - st.x0) * lx + (y - st.y0) * ly) / len2 : 0;
                t = std::fmin(std::fmax(t, 0.0), 1.0);
                const double d = std::hypot(x - st.x0 - t * lx, y - st.y0 - t * ly);
                const double top = 230 - 50 * std::fmax(d - half, 0.0);
                double& v = h[size_t(y) * kW + x];
                if (top > v) v = top;
            }
    }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double v = h[size_t(y) * kW + x];
            pixelAt(c, x, y)[3] = static_cast<unsigned char>(v < 1 ? 1 : (v > 255 ? 255 : v));
        }
    PhongColorSetup setup(&c, rgba{150, 120, 90, 255}, rgba{30, 20, 30, 255},
                          rgba{255, 245, 220, 255});
    c.SetPhongColorSetup(&setup);
    c.PhongIt(Point(-0.12f, -0.12f), 0); // lit from the upper left
    c.SetPhongColorSetup(nullptr);
}

// Region shading: horizontal gradients through the spans of bars and discs, a source of
// rings shaded through a cluster of discs with a cleared frame around it, and three groups of
// discs, each with its own ramp and source, on an "off" panel reset to the background.
void regionPlate(Bitmap& c) {
    backdrop(c, rgba{20, 20, 28, 255}, rgba{44, 40, 56, 255});
    const Point size(kW, kH);

    // Left: gradients. Every span of a disc gets the array from its own first column on, so
    // the gradient runs across the whole picture.
    std::vector<float> across(kW);
    for (int x = 0; x < kW; ++x) across[x] = float(x) * 255 / 200;
    LinedRegion gradients(size, 0);
    for (int i = 0; i < 5; ++i)
        gradients.AddRect(across.data(), BRect(12, 20 + 26 * i, 200, 38 + 26 * i));
    for (int i = 0; i < 3; ++i) gradients.AddDisc(Point(55 + 55 * i, 240 + 45 * (i % 2)), 38);
    gradients.Monochromize();
    for (int y = 150; y < kH; ++y)
        for (LNode* n = gradients.FirstInLine(y); n; n = n->Next())
            if (n->data == nullptr && n->from >= 0 && n->from < kW)
                n->data = across.data() + n->from;
    ColorContinuum sunset(&c, rgba{255, 220, 120, 255}, rgba{120, 20, 90, 255}, true);
    c.UseColorContinuum(&sunset);
    c.ShadeLinedRegionUCharArray(gradients);

    // Middle: levels from a source of rings, shaded through discs; the frame around them is
    // the cleared region, reset to the background colour where no disc covers it.
    Bitmap rings(BRect(0, 0, kW - 1, kH - 1), B_GRAY8, false, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            pixelAt(rings, x, y)[0] =
                static_cast<unsigned char>(128 + 127 * std::cos(std::hypot(x - 320, y - 200) / 5));
    LinedRegion shaded(size, 0), cleared(size, 0);
    for (int i = 0; i < 7; ++i)
        shaded.AddDisc(Point(320 + 60 * std::cos(i * 0.9), 200 + 70 * std::sin(i * 1.3)),
                       26 + 5 * (i % 3));
    shaded.Monochromize();
    cleared.AddRect(nullptr, BRect(225, 90, 415, 310));
    ColorContinuum ice(&c, rgba{230, 250, 255, 255}, rgba{10, 40, 110, 255}, true);
    c.UseColorContinuum(&ice);
    c.SetBGColor(rgba{8, 8, 12, 255});
    c.ShadeLinedRegionUpdating(rings, cleared, shaded);

    // Right: three groups of discs on an off panel, each group with its ramp and source.
    Bitmap stripesSrc(BRect(0, 0, kW - 1, kH - 1), B_GRAY8, false, true);
    Bitmap dotsSrc(BRect(0, 0, kW - 1, kH - 1), B_GRAY8, false, true);
    Bitmap waveSrc(BRect(0, 0, kW - 1, kH - 1), B_GRAY8, false, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            pixelAt(stripesSrc, x, y)[0] = static_cast<unsigned char>(((x + y) * 6) & 0xff);
            pixelAt(dotsSrc, x, y)[0] = static_cast<unsigned char>(
                255 * (0.5 + 0.5 * std::sin(x * 0.4) * std::sin(y * 0.4)));
            pixelAt(waveSrc, x, y)[0] =
                static_cast<unsigned char>(128 + 127 * std::sin(x * 0.08 + 3 * std::sin(y * 0.05)));
        }
    LinedRegion fire(size, 0), leaf(size, 0), water(size, 0), panel(size, 0);
    for (int i = 0; i < 4; ++i) {
        fire.AddDisc(Point(470 + 22 * i, 70 + 10 * (i % 2)), 22);
        leaf.AddDisc(Point(480 + 25 * (i % 2), 160 + 40 * (i / 2)), 24);
        water.AddDisc(Point(560 + 20 * (i % 2), 280 + 35 * (i / 2)), 26);
    }
    for (LinedRegion* r : {&fire, &leaf, &water}) r->Monochromize();
    panel.AddRect(nullptr, BRect(440, 30, 628, 380));
    ColorContinuum flame(&c, rgba{255, 240, 120, 255}, rgba{140, 10, 0, 255}, true);
    ColorContinuum green(&c, rgba{220, 255, 150, 255}, rgba{0, 60, 20, 255}, true);
    ColorContinuum sea(&c, rgba{160, 230, 255, 255}, rgba{0, 30, 90, 255}, true);
    LinedRegion* on[] = {&fire, &leaf, &water};
    PixelContext* sources[] = {&stripesSrc, &dotsSrc, &waveSrc};
    LinedRegion* off[] = {&panel};
    ColorContinuum* ramps[] = {&flame, &green, &sea};
    c.SetBGColor(rgba{235, 230, 220, 255});
    c.ShadeMultiLinedRegionOnOff(on, sources, 3, off, 1, ramps, 3);
    c.UseColorContinuum(nullptr);
}

} // namespace

bool drawGalleryPlates(const char* outDir, int* written) {
    const std::string dir = outDir != nullptr ? outDir : ".";
    bool ok = true;
    struct Plate {
        void (*draw)(Bitmap&);
        const char* name;
        const char* what;
    } plates[] = {
        {discPlate, "discs", "shaded and faded discs, translucent discs, faded rings"},
        {phongPlate, "phong", "Phong-lit spheres under several lights and colour setups"},
        {profilePlate, "profiles", "lens, ring, ripples and coin from radial profiles"},
        {reliefPlate, "relief", "PhongIt relief of heights in the alpha bytes"},
        {regionPlate, "regions", "region shading: gradients, source levels, on/off regions"},
    };
    for (const Plate& p : plates) {
        Bitmap picture(BRect(0, 0, kW - 1, kH - 1), B_RGB32, false, true);
        p.draw(picture);
        if (write(picture, dir, p.name, p.what))
            ++*written;
        else
            ok = false;
    }
    std::fflush(stdout);
    return ok;
}
