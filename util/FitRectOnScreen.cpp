#include "util/FitRectOnScreen.h"

#include "platform/interface/Screen.h"

namespace {

struct Decoration {
    float border; // each side
    float tab;    // above the top border
};

Decoration decorationOf(window_look look) {
    switch (look) {
    case B_MODAL_WINDOW_LOOK:
        return {5, 0};
    case B_FLOATING_WINDOW_LOOK:
        return {3, 15};
    case B_BORDERED_WINDOW_LOOK:
        return {1, 0};
    case B_NO_BORDER_WINDOW_LOOK:
        return {0, 0};
    default:
        return {5, 19};
    }
}

} // namespace

void FitRectOnScreen(BRect* frame, window_look look) {
    if (frame == nullptr) return;
    const BRect s = BScreen(B_MAIN_SCREEN_ID).Frame();
    const Decoration d = decorationOf(look);
    const float b = d.border, t = d.tab;
    // Top and left come last, so an oversized window overhangs at the bottom and right.
    if (s.bottom <= frame->bottom + b) frame->OffsetBy(0, s.bottom - (frame->bottom + b));
    if (s.top >= frame->top - (t + b)) frame->OffsetBy(0, s.top - (frame->top - (t + b)));
    if (s.right <= frame->right + b) frame->OffsetBy(s.right - (frame->right + b), 0);
    if (s.left >= frame->left - b) frame->OffsetBy(s.left - (frame->left - b), 0);
}
