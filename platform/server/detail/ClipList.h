// Pixel sets as lists of rectangles, the way the screen server hands visible pieces to direct
// windows. Rectangles are clipping_rects, inclusive on all sides; one whose right is below its
// left (or bottom below top) is empty.
//
// Results are in one canonical banded form: bands from top to bottom, each as tall as the set
// allows, and within a band rectangles from left to right that neither overlap nor touch. Two
// lists in that form are equal exactly when they describe the same pixels.
#pragma once

#include <vector>

#include "platform/interface/GraphicsDefs.h"

namespace kuv {
namespace platform {

bool IsEmpty(const clipping_rect& r);
// Where a and b overlap (empty when they do not).
clipping_rect Intersection(const clipping_rect& a, const clipping_rect& b);
bool SameRect(const clipping_rect& a, const clipping_rect& b);
bool SameRects(const std::vector<clipping_rect>& a, const std::vector<clipping_rect>& b);

// The pixels of `pieces` (which may overlap) that lie in none of `cut`.
std::vector<clipping_rect> Subtract(const std::vector<clipping_rect>& pieces,
                                    const std::vector<clipping_rect>& cut);

// The visible pieces of a window: its frame cut to the screen, minus the frames in front of it.
std::vector<clipping_rect> VisiblePieces(const clipping_rect& frame, const clipping_rect& screen,
                                         const std::vector<clipping_rect>& inFront);

// Smallest rectangle holding every piece; empty (0, 0, -1, -1) for no pieces.
clipping_rect BoundingBox(const std::vector<clipping_rect>& pieces);

} // namespace platform
} // namespace kuv
