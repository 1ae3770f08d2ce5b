// PNG files: writing a surface's drawing area and reading an image into a new Bitmap.
//
// Both return a status and never print; a failure leaves no partial result behind (no Bitmap,
// and no half-written file in place of the destination).
#pragma once

#include "../platform/interface/GraphicsDefs.h"
#include "../platform/support/Export.h"
#include "../platform/support/SupportDefs.h"

namespace kuv {
namespace pixel {

class Bitmap;
class PixelContext;

// Images larger than this are refused when read (the bitmap would not fit in memory sensibly).
constexpr int32 kPngMaxSide = 32767;
constexpr int64 kPngMaxPixels = INT64_C(1) << 26;

// Writes the drawing area (window_bounds) of surface to path as an 8-bit RGBA PNG, each pixel
// read with RGBAt and put back in logical colour order (red and blue exchanged back on
// pixel_bgr memory). For a bitmap (Bitmap, BBitmapWrapperPixelContext) the picture is as wide as
// its bounds: the padding that ends its rows is left out. Alpha is kept only for B_RGBA32 memory;
// other spaces are written opaque. Validates the surface. The new file replaces path in one step
// once complete (kuv::platform::ReplacementFile): a failed or killed writer leaves no partial file
// behind. B_OK; B_BAD_VALUE (null argument, incomplete description or empty area); B_NO_INIT
// (validation fails); B_NOT_SUPPORTED (3-byte pixels, which have no encoding); B_PERMISSION_DENIED,
// B_ENTRY_NOT_FOUND (no such directory), B_NOT_A_DIRECTORY (a file where a directory should
// be), B_IO_ERROR, B_DEVICE_FULL; B_NO_MEMORY.
KUV_EXPORT status_t WritePNG(PixelContext& surface, const char* path);

// Reads the PNG at path into a new Bitmap of the given space (B_RGB32, B_RGBA32, B_RGB16,
// B_RGB15, B_CMAP8 or B_GRAY8); on success *out receives it and the caller owns it. Colours
// are converted as CopyRect converts them; B_CMAP8 goes through the reverse palette, B_GRAY8
// stores the luminance, B_RGB32 is made opaque. Gamma and colour profiles are not applied.
// Only the chunks that carry the pixels are read (others are skipped unread), so memory stays
// bounded by the image size limits whatever lengths the file claims.
// On failure *out is null and the result tells why: B_BAD_VALUE (null argument, unsupported
// space); B_ENTRY_NOT_FOUND; B_NOT_A_DIRECTORY; B_PERMISSION_DENIED; B_IS_A_DIRECTORY; B_BAD_TYPE
// (not a PNG); B_BAD_DATA (damaged or truncated, also a file too short to hold the image its
// header declares); B_IO_ERROR; B_NO_MEMORY (also for images beyond kPngMaxSide a side or
// kPngMaxPixels in all).
KUV_EXPORT status_t ReadPNG(const char* path, color_space space, Bitmap** out);

} // namespace pixel
} // namespace kuv
