#include "pixel/BBufferPixelContext.h"

#include <cstdint>

namespace kuv {
namespace pixel {

BBufferPixelContext::BBufferPixelContext(BBuffer* buffer) : media_buffer(buffer) {
    AssertPixelInfo();
}

BBufferPixelContext::~BBufferPixelContext() = default;

bool BBufferPixelContext::ValidatePixelInfo() {
    pixel_offscreen = true;
    if (media_buffer == nullptr || media_buffer->Data() == nullptr) return false;
    pixel_type = B_RGB32;
    pixel_size = 4;
    pixel_ptr = media_buffer->Data();
    // A header claiming more than the buffer holds is cut to the buffer, so rows never reach
    // past its memory.
    const size_t pixels = media_buffer->SizeUsed() / 4;
    pixel_count = pixels > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32>(pixels);
    pixel_h = media_buffer->VideoHeader()->line_count;
    pixel_w = pixel_h != 0 ? pixel_count / pixel_h : 0;
    pixel_wall = pixel_wplus = pixel_w;
    window_bounds = clipping_rect{0, 0, pixel_w, pixel_h};
    if (clip_list == nullptr || clip_list_count != 1) {
        delete[] clip_list;
        clip_list = new clipping_rect[1];
        clip_list_count = 1;
    }
    clip_list[0] = clipping_rect{0, 0, pixel_w - 1, pixel_h - 1};
    return true;
}

} // namespace pixel
} // namespace kuv
