#include "pixel/SDL2SurfacePixelContext.h"
#include "pixel/detail/ChannelMasks.h"
#include "pixel/detail/PixelFormats.h"
#include "platform/support/Messages.h"

#include <cstddef>

namespace kuv {
namespace pixel {

// Palette entries are read in place as rgba: red, green, blue, alpha.
static_assert(sizeof(SDL_Color) == sizeof(rgba) && offsetof(SDL_Color, r) == 0 &&
                  offsetof(SDL_Color, g) == 1 && offsetof(SDL_Color, b) == 2 &&
                  offsetof(SDL_Color, a) == 3,
              "SDL_Color is laid out as rgba");

namespace {

constexpr const char* kRefusedFormat =
    "SDL2SurfacePixelContext: cannot draw in this pixel format\n";

// The masks of a packed format from its enum alone (no SDL call): the layout gives the four
// fields from the highest bits down, the order says which channel each field holds. Layouts
// of three fields leave the highest one empty. False for formats that are not packed, indexed
// at 8 bits or 3-byte arrays.
bool masksOfFormat(Uint32 format, uint32 masks[4]) {
    masks[0] = masks[1] = masks[2] = masks[3] = 0;
    if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_FOURCC(format)) return false;
    const Uint32 type = SDL_PIXELTYPE(format);
    if (type == SDL_PIXELTYPE_INDEX8) return true;
    if (type == SDL_PIXELTYPE_ARRAYU8 && SDL_BYTESPERPIXEL(format) == 3) return true;
    if (type != SDL_PIXELTYPE_PACKED8 && type != SDL_PIXELTYPE_PACKED16 &&
        type != SDL_PIXELTYPE_PACKED32)
        return false;
    uint32 field[4];
    switch (SDL_PIXELLAYOUT(format)) {
    case SDL_PACKEDLAYOUT_332:
        field[0] = 0, field[1] = 0xe0, field[2] = 0x1c, field[3] = 0x03;
        break;
    case SDL_PACKEDLAYOUT_4444:
        field[0] = 0xf000, field[1] = 0x0f00, field[2] = 0x00f0, field[3] = 0x000f;
        break;
    case SDL_PACKEDLAYOUT_1555:
        field[0] = 0x8000, field[1] = 0x7c00, field[2] = 0x03e0, field[3] = 0x001f;
        break;
    case SDL_PACKEDLAYOUT_5551:
        field[0] = 0xf800, field[1] = 0x07c0, field[2] = 0x003e, field[3] = 0x0001;
        break;
    case SDL_PACKEDLAYOUT_565:
        field[0] = 0, field[1] = 0xf800, field[2] = 0x07e0, field[3] = 0x001f;
        break;
    case SDL_PACKEDLAYOUT_8888:
        field[0] = 0xff000000, field[1] = 0xff0000, field[2] = 0xff00, field[3] = 0xff;
        break;
    case SDL_PACKEDLAYOUT_2101010:
        field[0] = 0xc0000000, field[1] = 0x3ff00000, field[2] = 0xffc00, field[3] = 0x3ff;
        break;
    case SDL_PACKEDLAYOUT_1010102:
        field[0] = 0xffc00000, field[1] = 0x3ff000, field[2] = 0xffc, field[3] = 0x3;
        break;
    default:
        return false;
    }
    // For each order, the field of red, green, blue and alpha (-1: none, an X field).
    int r, g, b, a;
    switch (SDL_PIXELORDER(format)) {
    case SDL_PACKEDORDER_XRGB:
        r = 1, g = 2, b = 3, a = -1;
        break;
    case SDL_PACKEDORDER_RGBX:
        r = 0, g = 1, b = 2, a = -1;
        break;
    case SDL_PACKEDORDER_ARGB:
        r = 1, g = 2, b = 3, a = 0;
        break;
    case SDL_PACKEDORDER_RGBA:
        r = 0, g = 1, b = 2, a = 3;
        break;
    case SDL_PACKEDORDER_XBGR:
        b = 1, g = 2, r = 3, a = -1;
        break;
    case SDL_PACKEDORDER_BGRX:
        b = 0, g = 1, r = 2, a = -1;
        break;
    case SDL_PACKEDORDER_ABGR:
        b = 1, g = 2, r = 3, a = 0;
        break;
    case SDL_PACKEDORDER_BGRA:
        b = 0, g = 1, r = 2, a = 3;
        break;
    default:
        return false;
    }
    masks[0] = field[r], masks[1] = field[g], masks[2] = field[b];
    masks[3] = a < 0 ? 0 : field[a];
    return true;
}

// The depth the masks are read at follows the bytes (XRGB8888 counts 24 bits in 4 bytes); 0
// for sizes the library has no pixels of.
int depthOf(int bits, int bytes) {
    switch (bytes) {
    case 4:
        return 32;
    case 3:
        return 24;
    case 2:
        return bits == 15 || bits == 16 ? bits : 0;
    case 1:
        return bits == 8 ? 8 : 0;
    default:
        return 0;
    }
}

} // namespace

SDL2SurfacePixelContext::SDL2SurfacePixelContext(SDL_Surface* s, LockFunction lock,
                                                 UnlockFunction unlock)
    : surface(s) {
    if (s == nullptr || s->format == nullptr) return;
    if (SDL_MUSTLOCK(s)) {
        if (lock == nullptr || unlock == nullptr || lock(s) != 0) {
            kuv::detail::Print("SDL2SurfacePixelContext: cannot lock the surface\n");
            return;
        }
        unlock_ = unlock;
    }
    const SDL_PixelFormat& f = *s->format;
    const uint32 masks[4] = {f.Rmask, f.Gmask, f.Bmask, f.Amask};
    describe(s->pixels, s->w, s->h, s->pitch, f.format, f.BitsPerPixel, f.BytesPerPixel, masks,
             f.palette);
    readClipRect();
}

SDL2SurfacePixelContext::SDL2SurfacePixelContext(void* pixels, int w, int h, int pitch,
                                                 Uint32 format, const SDL_Palette* palette)
    : surface(nullptr) {
    uint32 masks[4];
    const bool known = masksOfFormat(format, masks);
    describe(pixels, w, h, pitch, known ? format : Uint32(SDL_PIXELFORMAT_UNKNOWN),
             known ? int(SDL_BITSPERPIXEL(format)) : 0, known ? int(SDL_BYTESPERPIXEL(format)) : 0,
             masks, palette);
    readClipRect();
}

SDL2SurfacePixelContext::~SDL2SurfacePixelContext() {
    if (unlock_ != nullptr) unlock_(surface);
}

void SDL2SurfacePixelContext::describe(void* pixels, int w, int h, int pitch, Uint32 format,
                                       int bits, int bytes, const uint32 masks[4],
                                       const SDL_Palette* pal) {
    // Until the memory is accepted the context describes none, so that even the operations
    // that do not validate (copies) leave it alone.
    pixel_ptr = nullptr;
    pixel_w = pixel_wall = pixel_wplus = w;
    pixel_h = h;
    window_bounds = clipping_rect{0, 0, w, h};
    if (pixels == nullptr) return; // nothing to describe: invalid without a word

    const int depth = depthOf(bits, bytes);
    const bool indexed = bytes == 1 && SDL_PIXELTYPE(format) == SDL_PIXELTYPE_INDEX8;
    ChannelLayout layout;
    bool bgr = false;
    const char* refusal = nullptr;
    if (w < 0 || h < 0) {
        refusal = "SDL2SurfacePixelContext: surface of negative size\n";
    } else if (depth == 0 || SDL_ISPIXELFORMAT_FOURCC(format) || (bytes == 1 && !indexed) ||
               detail::describeMasks(depth, masks, layout, bgr) == detail::MaskedKind::Refused) {
        refusal = kRefusedFormat;
    } else if (pitch < int64(w) * bytes) {
        refusal = "SDL2SurfacePixelContext: pitch is shorter than a row of the surface\n";
    }
    if (refusal != nullptr) {
        kuv::detail::Print("%s", refusal);
        return;
    }

    // The colours in logical order, to be encoded again for this memory.
    const rgba fg = detail::toLogicalOrder(*this, fg_color);
    const rgba bg = detail::toLogicalOrder(*this, bg_color);
    Lock();
    format_ = format;
    pixel_ptr = pixels;
    pixel_size = bytes;
    pixel_pitch = pitch;
    pixel_type = detail::spaceOfDepth(depth);
    pixel_bgr = bgr;
    pixel_layout = layout;
    if (indexed) {
        if (pal != nullptr && pal->colors != nullptr && pal->ncolors > 0) {
            palette = reinterpret_cast<const rgba*>(pal->colors);
            // An 8-bit pixel reaches 256 entries at most.
            palette_count = pal->ncolors > 256 ? 256 : static_cast<uint32>(pal->ncolors);
        }
        setupReversePalette(); // says "no palette" without one
    }
    pixel_valid = true;
    if (detail::formatOf(*this) != PixelFormat::index8 || reverse_palette != nullptr)
        SetColors(fg, bg);
    Unlock();
}

void SDL2SurfacePixelContext::readClipRect() {
    if (clip_list == nullptr) clip_list = new clipping_rect[1];
    clip_list_count = 0;
    if (pixel_ptr == nullptr || pixel_w <= 0 || pixel_h <= 0) return;
    clipping_rect r{0, 0, pixel_w - 1, pixel_h - 1};
    if (surface != nullptr) {
        const SDL_Rect& c = surface->clip_rect;
        // SDL keeps clip_rect inside the surface; a record changed by hand is cut to it.
        if (c.w <= 0 || c.h <= 0) return;
        const int64 right = int64(c.x) + c.w - 1, bottom = int64(c.y) + c.h - 1;
        r.left = c.x > 0 ? c.x : 0;
        r.top = c.y > 0 ? c.y : 0;
        r.right = right < r.right ? int32(right) : r.right;
        r.bottom = bottom < r.bottom ? int32(bottom) : r.bottom;
        if (r.left > r.right || r.top > r.bottom) return;
    }
    clip_list[0] = r;
    clip_list_count = 1;
}

bool SDL2SurfacePixelContext::ValidatePixelInfo() {
    return pixel_ptr != nullptr && (surface == nullptr || surface->pixels != nullptr);
}

} // namespace pixel
} // namespace kuv
