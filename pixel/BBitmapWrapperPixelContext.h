// A surface over a bitmap that belongs to the caller; the bitmap is neither owned nor changed
// beyond drawing into it.
#pragma once

#include "../platform/interface/Bitmap.h"
#include "../platform/support/Export.h"
#include "PixelContext.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT BBitmapWrapperPixelContext : public PixelContext {
public:
    BBitmap* bitmap; // the described bitmap; not owned, may be null

    // Validates at once, so a missing bitmap is reported here.
    explicit BBitmapWrapperPixelContext(BBitmap* bitmap);
    ~BBitmapWrapperPixelContext() override;

    // Describes the bitmap as it is now; the reverse palette is built once per lifetime.
    bool ValidatePixelInfo() override;
};

} // namespace pixel
} // namespace kuv
