// An offscreen surface that owns its memory: a platform bitmap and a PixelContext at once.
#pragma once

#include "../platform/interface/Bitmap.h"
#include "../platform/support/Export.h"
#include "PixelContext.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT Bitmap : public BBitmap, public PixelContext {
public:
    // New memory of bounds and space; the description is filled in at once.
    Bitmap(BRect bounds, color_space space, bool acceptsViews, bool needsContiguous);
    // A copy of source's bounds, colour space and pixels.
    Bitmap(BBitmap* source, bool acceptsViews, bool needsContiguous);
    ~Bitmap() override;

    // Describes the bitmap's memory; false when it has none. Rebuilds the reverse palette.
    bool ValidatePixelInfo() override;
    // B_OK when the bitmap has memory, else why it has none: the platform bitmap's check (the
    // lock of the PixelContext base has one too, which always succeeds).
    status_t InitCheck() const { return BBitmap::InitCheck(); }
};

} // namespace pixel
} // namespace kuv
