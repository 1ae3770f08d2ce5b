/*
 * Presents a caller's bitmap as a drawing surface by running the description routine shared with
 * Bitmap, validating during construction and refusing a null bitmap with a printed message.
 */
#include "pixel/BBitmapWrapperPixelContext.h"

#include <cstdio>

#include "pixel/Bitmap.h"
#include "pixel/detail/BitmapDescription.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace pixel {

BBitmapWrapperPixelContext::BBitmapWrapperPixelContext(BBitmap* b) : bitmap(b) {
    AssertPixelInfo();
}

BBitmapWrapperPixelContext::~BBitmapWrapperPixelContext() = default;

bool BBitmapWrapperPixelContext::ValidatePixelInfo() {
    if (bitmap == nullptr) {
        kuv::detail::Print("BBitmapWrapperPixelContext: have no bitmap\n");
        return false;
    }
    if (!detail::describeBitmap(*this, *bitmap)) return false;
    // A failed description returns earlier, so it never builds the table.
    if (reverse_palette == nullptr) setupReversePalette();
    return true;
}

} // namespace pixel
} // namespace kuv
