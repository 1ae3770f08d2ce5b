// A display component for the display suites: a square of one colour that moves by (dx, dy)
// every frame, in window coordinates, counting its advances and draws.
#pragma once

#include <atomic>

#include "pixel/DisplayComponent.h"
#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"

namespace kuvtest {

class Square : public kuv::pixel::DisplayComponent {
public:
    Square(int x, int y, int size, int dx, int dy, kuv::pixel::rgba color)
        : x(x), y(y), size(size), dx(dx), dy(dy), color(color) {}
    void Advance() override {
        ++advanced;
        x += dx, y += dy;
    }
    void AddToRegion(kuv::pixel::LinedRegion* region) override {
        region->AddRect(nullptr, BRect(x, y, x + size - 1, y + size - 1));
    }
    void Draw(kuv::pixel::PixelContext* basemap) override {
        ++drawn;
        // The base map is offscreen: window and memory coordinates coincide.
        basemap->SetColor(color);
        basemap->FillRect(kuv::util::Point(x, y), kuv::util::Point(x + size - 1, y + size - 1));
    }
    std::atomic<int> x, y; // read by the test while the timer moves the square
    int size, dx, dy;
    kuv::pixel::rgba color;
    std::atomic<int> advanced{0}, drawn{0};
};

} // namespace kuvtest
