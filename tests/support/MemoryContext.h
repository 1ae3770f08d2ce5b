// The test surface: a context over memory the test owns, laid out as a Surface says (pixel size
// and colour space, row pitch, misaligned start, guard bytes around it to catch stray writes,
// what its bytes start as, window and clip rectangles). Every suite makes its surfaces here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/PixelContext.h"
#include "support/GuardedBytes.h"

namespace kuvtest {

using kuv::pixel::PixelContext;
using kuv::pixel::rgba;

// The colour space the tests give a pixel size (the library's for 4, 2, 1 and 3 bytes).
inline color_space spaceFor(int32 size) {
    switch (size) {
    case 1:
        return B_CMAP8;
    case 2:
        return B_RGB16;
    case 3:
        return B_RGB24;
    default:
        return B_RGB32;
    }
}

// How a test surface is laid out; the setters chain:
//   MemoryContext c(Surface(16, 4, 2).pitch(40).misaligned(1).window({2, 1, 10, 4}));
// By default: w x h pixels of `size` bytes in spaceFor(size), rows w pixels apart, guarded,
// zero bytes, offscreen, the whole memory as window and one clip rectangle.
struct Surface {
    Surface(int32 width, int32 height, int32 bytes)
        : Surface(width, height, bytes, spaceFor(bytes)) {}
    Surface(int32 width, int32 height, int32 bytes, color_space colours)
        : w(width), h(height), size(bytes),
          space(colours), window_{0, 0, width, height}, clips_{clipping_rect{0, 0, width - 1,
                                                                             height - 1}} {}

    // Rows `bytes` apart (pixel_pitch); 0 for w pixels.
    Surface& pitch(int32 bytes) { return rowBytes = bytes, *this; }
    // The first pixel `bytes` past an aligned address (the bytes before it are guard bytes).
    Surface& misaligned(size_t bytes) { return lead = bytes, *this; }
    // Memory of exactly the pixels' bytes, no guards: the sanitizers see any access past it.
    Surface& exact() { return guard = 0, *this; }
    // Every byte of the memory starts as b.
    Surface& filled(uint8_t b) { return fill = b, *this; }
    // Stored colours have red and blue exchanged (pixel_bgr).
    Surface& exchanged(bool yes = true) { return bgr = yes, *this; }
    // A drawing area within the memory and the clip rectangles drawn through (not offscreen).
    Surface& window(clipping_rect area) { return window_ = area, offscreen_ = false, *this; }
    Surface& clips(std::vector<clipping_rect> rects) { return clips_ = std::move(rects), *this; }
    // Pixels of a channel layout of their own (pixel_layout), as other frameworks' surfaces.
    Surface& channels(const PixelContext::ChannelLayout& l) { return layout = l, *this; }
    // No memory at all: the description has a null pointer (a client's incomplete one).
    Surface& withoutMemory() { return memory = false, *this; }
    // Offscreen (memory wholly the context's) or not, whatever the window.
    Surface& offscreen(bool yes) { return offscreen_ = yes, *this; }

    int32 w, h, size;
    color_space space;
    int32 rowBytes = 0;
    size_t lead = 0;
    size_t guard = kGuard;
    uint8_t fill = 0;
    bool bgr = false;
    bool offscreen_ = true;
    bool memory = true;
    PixelContext::ChannelLayout layout;
    clipping_rect window_;
    std::vector<clipping_rect> clips_;
};

// The fields below are read at validation, so a test may change them until then (and again
// after clearing pixel_valid). Validation fails while `valid` is false.
class MemoryContext : public PixelContext, public GuardedBytes {
public:
    explicit MemoryContext(const Surface& s)
        : GuardedBytes(s.memory ? size_t(s.rowBytes > 0 ? s.rowBytes : s.w * s.size) * s.h : 0,
                       s.fill, s.lead, s.guard),
          width(s.w), height(s.h), bytes(s.size), pitch(s.rowBytes), type(s.space), bgr(s.bgr),
          offscreen(s.offscreen_), layout(s.layout), window(s.window_), clips(s.clips_) {}
    MemoryContext(int32 w, int32 h, int32 size) : MemoryContext(Surface(w, h, size)) {}
    MemoryContext(int32 w, int32 h, int32 size, color_space space)
        : MemoryContext(Surface(w, h, size, space)) {}

    bool ValidatePixelInfo() override {
        if (!valid) return false;
        pixel_ptr = memory.empty() ? nullptr : guarded();
        pixel_w = pixel_wall = pixel_wplus = width;
        pixel_h = height;
        pixel_size = bytes;
        pixel_pitch = pitch;
        pixel_type = type;
        pixel_bgr = bgr;
        pixel_layout = layout;
        pixel_count = width * height;
        pixel_offscreen = offscreen;
        window_bounds = window;
        delete[] clip_list;
        clip_list = new clipping_rect[clips.size() ? clips.size() : 1];
        for (size_t i = 0; i < clips.size(); ++i) clip_list[i] = clips[i];
        clip_list_count = int32(clips.size());
        return true;
    }

    // Bytes from one row to the next.
    size_t stride() const { return size_t(pitch > 0 ? pitch : width * bytes); }
    size_t byteCount() const { return stride() * size_t(height); }
    uint8_t* bytesAt(int32 x, int32 y) {
        return guarded() + size_t(y) * stride() + size_t(x) * bytes;
    }
    uint32_t word(int32 x, int32 y) {
        uint32_t v = 0;
        std::memcpy(&v, bytesAt(x, y), size_t(bytes));
        return v;
    }
    std::vector<uint8_t> pixel(int32 x, int32 y) {
        return std::vector<uint8_t>(bytesAt(x, y), bytesAt(x, y) + bytes);
    }
    void set(int32 x, int32 y, uint8_t v) { std::memset(bytesAt(x, y), v, size_t(bytes)); }
    // The memory's bytes (guards left out), a copy and a fill.
    std::vector<uint8_t> contents() {
        return std::vector<uint8_t>(guarded(), guarded() + byteCount());
    }
    void fill(uint8_t v) { std::memset(guarded(), v, byteCount()); }

    int32 width, height, bytes, pitch;
    color_space type;
    bool bgr;
    bool valid = true;
    bool offscreen;
    PixelContext::ChannelLayout layout;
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
