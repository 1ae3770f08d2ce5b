/*
 * Records which screen rectangles have changed until a watcher fetches them. Writers add through
 * Changed(), and the watcher turns collecting on with Watch() and drains the list with
 * TakeChanges(). The list has its own lock, so recording a change does not need the pixel lock.
 */
#include "platform/server/FrameBuffer.h"

#include <algorithm>

#include "platform/server/detail/ClipList.h"
#include "platform/support/LockOrder.h"

namespace kuv {
namespace platform {

namespace {

int64 area(const clipping_rect& r) {
    return IsEmpty(r) ? 0 : (int64(r.right) - r.left + 1) * (int64(r.bottom) - r.top + 1);
}

clipping_rect bounding(const clipping_rect& a, const clipping_rect& b) {
    return clipping_rect{std::min(a.left, b.left), std::min(a.top, b.top),
                         std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

} // namespace

FrameBuffer::FrameBuffer(int32 width, int32 height)
    : BLocker("frame buffer"), fScreen{0, 0, width - 1, height - 1} {
    SetLockRank(*this, kLockFrameBuffer);
    fChanges.reserve(kMaxChanges);
}

void FrameBuffer::Changed(const clipping_rect& changed) {
    if (!Watched()) return;
    const clipping_rect r = Intersection(changed, fScreen);
    if (IsEmpty(r)) return;
    MutexLock guard(fChangesLock);
    // Within room, a rectangle of its own; else it joins the one it grows least.
    size_t best = 0;
    int64 growth = -1;
    for (size_t i = 0; i < fChanges.size(); ++i) {
        const clipping_rect& c = fChanges[i];
        // Growth is the area added by joining: {0,0,9,9} and {10,0,19,9} give 200 - 100 = 100.
        const int64 g = area(bounding(c, r)) - area(c);
        if (g == 0) return; // already covered
        if (growth < 0 || g < growth) best = i, growth = g;
    }
    if (fChanges.size() < kMaxChanges)
        fChanges.push_back(r);
    else
        fChanges[best] = bounding(fChanges[best], r);
}

void FrameBuffer::Watch(bool on) {
    MutexLock guard(fChangesLock);
    fWatched = on;
    fChanges.clear();
    if (on && !IsEmpty(fScreen)) fChanges.push_back(fScreen);
}

bool FrameBuffer::TakeChanges(std::vector<clipping_rect>* out) {
    out->clear();
    MutexLock guard(fChangesLock);
    // The swap keeps the locked time short, and the caller's emptied vector becomes the next
    // record, so its storage is used again.
    out->swap(fChanges);
    fChanges.reserve(kMaxChanges);
    return !out->empty();
}

} // namespace platform
} // namespace kuv
