// Pixel memory on the heap: rows of whole pixels, each row padded to a multiple of 4 bytes.
#pragma once

#include "../support/Export.h"
#include "GraphicsDefs.h"
#include "Rect.h"

class KUV_EXPORT BBitmap {
public:
    // Memory for the pixels of bounds (right and bottom inclusive) in the given colour space,
    // zero-filled. Invalid bounds, unknown colour spaces or sizes beyond 32767 pixels a side
    // give a bitmap without memory (InitCheck() fails, Bits() is null).
    BBitmap(BRect bounds, color_space space, bool acceptsViews = false,
            bool needsContiguous = false);
    // A copy of source's bounds, colour space and pixels; a null source gives no memory.
    BBitmap(const BBitmap* source, bool acceptsViews = false, bool needsContiguous = false);
    virtual ~BBitmap();

    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;

    // B_OK when the bitmap has memory, else why it has none; whether it has memory.
    status_t InitCheck() const { return fBits != nullptr ? B_OK : fStatus; }
    bool IsValid() const { return fBits != nullptr; }

    // The memory (null without), its size in bytes, the bytes of one row (padded to a multiple of
    // 4), the colour space, the bounds, and the two flags given when it was made.
    void* Bits() const { return fBits; }
    int32 BitsLength() const { return fLength; }
    int32 BytesPerRow() const { return fBytesPerRow; }
    color_space ColorSpace() const { return fSpace; }
    BRect Bounds() const { return fBounds; }
    bool AcceptsViews() const { return fAcceptsViews; }
    bool NeedsContiguous() const { return fNeedsContiguous; }

private:
    void allocate(BRect bounds, color_space space);

    BRect fBounds;
    color_space fSpace = B_NO_COLOR_SPACE;
    void* fBits = nullptr;
    int32 fLength = 0;
    int32 fBytesPerRow = 0;
    status_t fStatus = B_NO_INIT;
    bool fAcceptsViews;
    bool fNeedsContiguous;
};
