// A surface over one video frame held in a media buffer, taken as 32-bit pixels in memory order
// red, green, blue, alpha. The buffer belongs to the caller and must outlive the context.
#pragma once

#include "../platform/media/Buffer.h"
#include "../platform/support/Export.h"
#include "PixelContext.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT BBufferPixelContext : public PixelContext {
public:
    BBuffer* media_buffer; // the described buffer; not owned, may be null

    // Describes buffer at once. The description is taken once: later changes of the frame's
    // size in the buffer are not noticed.
    explicit BBufferPixelContext(BBuffer* buffer);
    ~BBufferPixelContext() override;

    // The buffer the context draws into.
    BBuffer* getBuffer() { return media_buffer; }

    // The frame as rows of size_used / 4 / line_count pixels; false without a buffer or memory.
    // A frame of 0 lines is valid and has nothing to draw on.
    bool ValidatePixelInfo() override;
};

} // namespace pixel
} // namespace kuv
