// Test surfaces over memory the test owns, with guard bytes around it to catch stray writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/PixelContext.h"
#include "support/GuardedBytes.h"

namespace kuvtest {

using kuv::pixel::PixelContext;
using kuv::pixel::rgba;

// A context over w x h pixels of `size` bytes; offscreen by default. window() and clips()
// turn it into a window-like destination. Validation fails while `valid` is false.
class MemoryContext : public PixelContext, public GuardedBytes {
public:
    MemoryContext(int32 w, int32 h, int32 size, color_space space = B_RGB32)
        : GuardedBytes(size_t(w) * h * size) {
        width = w, height = h, bytes = size, type = space;
        window = clipping_rect{0, 0, w, h};
        clips = {clipping_rect{0, 0, w - 1, h - 1}};
    }

    bool ValidatePixelInfo() override {
        if (!valid) return false;
        pixel_ptr = guarded();
        pixel_w = pixel_wall = pixel_wplus = width;
        pixel_h = height;
        pixel_size = bytes;
        pixel_type = type;
        pixel_count = width * height;
        pixel_offscreen = offscreen;
        window_bounds = window;
        delete[] clip_list;
        clip_list = new clipping_rect[clips.size() ? clips.size() : 1];
        for (size_t i = 0; i < clips.size(); ++i) clip_list[i] = clips[i];
        clip_list_count = int32(clips.size());
        return true;
    }

    uint8_t* bytesAt(int32 x, int32 y) { return guarded() + (size_t(y) * width + x) * bytes; }
    uint32_t word(int32 x, int32 y) {
        uint32_t v = 0;
        std::memcpy(&v, bytesAt(x, y), bytes);
        return v;
    }
    void fill(uint8_t v) { std::memset(guarded(), v, memory.size() - 2 * kGuard); }
    int32 width, height, bytes;
    color_space type;
    bool valid = true;
    bool offscreen = true;
    clipping_rect window;
    std::vector<clipping_rect> clips;
};

// What f prints on standard output.
template <typename F> std::string printed(F f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace kuvtest
