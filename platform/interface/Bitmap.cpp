/*
 * Allocates zeroed pixel memory and keeps its geometry. Both constructors go through allocate(),
 * which sets the sizes only once memory exists, so a failed bitmap keeps its bounds and colour
 * space but reports zero lengths.
 */
#include "platform/interface/Bitmap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr double kMaxSide = 32767;
}

BBitmap::BBitmap(BRect bounds, color_space space, bool acceptsViews, bool needsContiguous)
    : fAcceptsViews(acceptsViews), fNeedsContiguous(needsContiguous) {
    allocate(bounds, space);
}

BBitmap::BBitmap(const BBitmap* source, bool acceptsViews, bool needsContiguous)
    : fAcceptsViews(acceptsViews), fNeedsContiguous(needsContiguous) {
    if (source == nullptr || !source->IsValid()) {
        fStatus = B_BAD_VALUE;
        return;
    }
    allocate(source->Bounds(), source->ColorSpace());
    // Equal bounds and colour space give both bitmaps the same fLength, so this copy stays inside
    // both.
    if (fBits != nullptr) std::memcpy(fBits, source->Bits(), static_cast<size_t>(fLength));
}

BBitmap::~BBitmap() {
    std::free(fBits);
}

void BBitmap::allocate(BRect bounds, color_space space) {
    fBounds = bounds;
    fSpace = space;
    const int32 size = bytes_per_pixel(space);
    // Pixels spanned, counted as the kit counts them: ceil(right - left) + 1.
    const double w = std::ceil(static_cast<double>(bounds.right) - bounds.left) + 1;
    const double h = std::ceil(static_cast<double>(bounds.bottom) - bounds.top) + 1;
    // Written as a negated range so that NaN sides fail too, before the casts below.
    if (size == 0 || !(w >= 1 && w <= kMaxSide && h >= 1 && h <= kMaxSide)) {
        fStatus = B_BAD_VALUE;
        return;
    }
    // Rounds up to 4 bytes: 5 pixels of 3 bytes take 15, padded to 16.
    const int64 rowBytes = (static_cast<int64>(w) * size + 3) / 4 * 4;
    const int64 length = rowBytes * static_cast<int64>(h);
    // Sides within the limit can still overflow int32: 32767 by 32767 at 4 bytes needs about
    // 4.29e9.
    if (length > INT32_MAX) {
        fStatus = B_NO_MEMORY;
        return;
    }
    fBits = std::calloc(static_cast<size_t>(length), 1);
    if (fBits == nullptr) {
        fStatus = B_NO_MEMORY;
        return;
    }
    fBytesPerRow = static_cast<int32>(rowBytes);
    fLength = static_cast<int32>(length);
    fStatus = B_OK;
}
