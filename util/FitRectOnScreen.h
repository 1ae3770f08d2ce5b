// Window placement on the main screen.
#pragma once

#include "../platform/interface/Rect.h"
#include "../platform/interface/Window.h"
#include "../platform/support/Export.h"

// Moves *frame (a window's content frame in screen coordinates) so that the window, with the
// border and tab its look draws around the frame, lies on the main screen; never resizes it. A
// window larger than the screen keeps its tab at the top edge and its left border at the left
// edge. Only the main screen is considered. A null frame is ignored.
KUV_EXPORT void FitRectOnScreen(BRect* frame, window_look look);
