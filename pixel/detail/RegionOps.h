// The inner region transfers: everything they need comes in as arguments, nothing is
// validated or checked again. The public members of PixelContext check their surfaces and
// regions, pick the run words or the row loop once, and call these. Not part of the public API.
#pragma once

#include "pixel/LinedRegion.h"
#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"

namespace kuv {
namespace pixel {
namespace detail {

// One row of a copy: n pixels from s (of src) to d (of dst), converted where the formats differ.
typedef void (*CopyRowFn)(const PixelContext& src, const uint8* s, const PixelContext& dst,
                          uint8* d, int32 n);

// The start of every drawing operation (validation, then a description of memory), for
// callers of the inner transfers outside PixelContext.
bool readyToDraw(PixelContext& c);

// The row loop that copies src's pixels into dst's format (the one rectangle copies use).
CopyRowFn copyRowFor(const PixelContext& src, const PixelContext& dst);

// The run words of colour in c's format, as SetColor would encode it, leaving c as it is.
RunWords colourRunOf(const PixelContext& c, const rgba& colour);

// Fills region (of target's window size) in target (valid, describing memory) with run, which
// is made for target's pixel size.
void fillRegion(PixelContext& target, const LinedRegion& region, const RunWords& run);

// Copies region (of target's window size) into target from source, pixel (x, y) of target's
// window from pixel (x, y) of source's window where that lies in source's memory, through row;
// null row copies the bytes of equal pixel sizes. Both surfaces valid and describing memory.
void copyRegion(PixelContext& target, const PixelContext& source, const LinedRegion& region,
                CopyRowFn row);

} // namespace detail
} // namespace pixel
} // namespace kuv
