// The description of a context over a platform bitmap, shared by Bitmap and the wrapper.
// Not part of the public API.
#pragma once

#include "pixel/PixelContext.h"
#include "platform/interface/Bitmap.h"

namespace kuv {
namespace pixel {
namespace detail {

// Fills in ctx's description from bitmap b; false when b has no memory. The reverse palette is
// left to the caller.
bool describeBitmap(PixelContext& ctx, const BBitmap& b);

} // namespace detail
} // namespace pixel
} // namespace kuv
