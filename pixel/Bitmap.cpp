/*
 * Turns a platform bitmap's memory into the description that drawing works from: pixel format,
 * address, size, palette and a single clip rectangle. The shared routine fills any PixelContext
 * from a BBitmap; Bitmap, being both, passes itself twice. Its constructors store the outcome in
 * pixel_valid.
 */
#include "pixel/Bitmap.h"

#include "pixel/detail/BitmapDescription.h"

namespace kuv {
namespace pixel {

bool detail::describeBitmap(PixelContext& ctx, const BBitmap& b) {
    ctx.pixel_offscreen = true;
    if (b.Bits() == nullptr || b.BitsLength() <= 0) return false;
    ctx.pixel_type = b.ColorSpace();
    switch (b.ColorSpace() & 0xff) {
    case 0x08:
        ctx.pixel_size = 4;
        ctx.pixel_bgr = true; // 32-bit bitmaps store blue, green, red, alpha
        break;
    case 0x10:
    case 0x05:
        ctx.pixel_size = 2;
        break;
    default:
        ctx.pixel_size = 1;
        break;
    }
    ctx.pixel_ptr = b.Bits();
    ctx.pixel_count = b.BitsLength() / ctx.pixel_size;
    // Width comes from the row stride, so padding counts as pixels: an 8-byte row at 2 bytes each
    // gives 4, whatever the bounds say.
    const int32 r = b.BytesPerRow() / ctx.pixel_size;
    // A row shorter than one pixel describes no memory.
    if (r <= 0) return false;
    ctx.pixel_w = ctx.pixel_wall = ctx.pixel_wplus = r;
    ctx.pixel_h = ctx.pixel_count / r;
    const color_map* colors = system_colors();
    ctx.palette = colors != nullptr ? reinterpret_cast<const rgba*>(colors->color_list) : nullptr;
    if (ctx.palette != nullptr) ctx.palette_count = 256;
    ctx.window_bounds = clipping_rect{0, 0, ctx.pixel_w, ctx.pixel_h};
    // An array that already holds one rectangle is reused.
    if (ctx.clip_list == nullptr) {
        ctx.clip_list = new clipping_rect[1];
    } else if (ctx.clip_list_count != 1) {
        delete[] ctx.clip_list;
        ctx.clip_list = new clipping_rect[1];
    }
    ctx.clip_list_count = 1;
    // Clip edges are inclusive, unlike window_bounds: 640 by 480 pixels give 639 and 479 here, 640
    // and 480 there.
    ctx.clip_list[0] = clipping_rect{0, 0, ctx.pixel_w - 1, ctx.pixel_h - 1};
    return true;
}

Bitmap::Bitmap(BRect bounds, color_space space, bool acceptsViews, bool needsContiguous)
    : BBitmap(bounds, space, acceptsViews, needsContiguous) {
    pixel_valid = ValidatePixelInfo();
}

Bitmap::Bitmap(BBitmap* source, bool acceptsViews, bool needsContiguous)
    : BBitmap(source, acceptsViews, needsContiguous) {
    pixel_valid = ValidatePixelInfo();
}

Bitmap::~Bitmap() = default;

bool Bitmap::ValidatePixelInfo() {
    // The reverse table is rebuilt at every validation.
    pixel_offscreen = true;
    // Checked before the old table is freed, so a bitmap without memory keeps it.
    if (Bits() == nullptr || BitsLength() <= 0) return false;
    delete[] reverse_palette;
    reverse_palette = nullptr;
    if (!detail::describeBitmap(*this, *this)) return false;
    if (reverse_palette == nullptr) setupReversePalette();
    return true;
}

} // namespace pixel
} // namespace kuv
