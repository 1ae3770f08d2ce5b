// The pixels of the screen's frame buffer are written by several threads (direct windows'
// drawing, the screen server's painting, other programs) and read by others (screenshots, the
// presenter). FrameBuffer is their one lock, and the record of what changed since the
// presenter last looked.
//
// The frame buffer lock is rung 70 of the lock ladder (platform/support/LockOrder.h): hold it
// only around one access to the pixels (one frame's copy, one screenshot's read), and while
// holding it take no other lock but the change record's and wait for nothing.
#pragma once

#include <atomic>
#include <vector>

#include "../interface/GraphicsDefs.h"
#include "../support/Export.h"
#include "../support/Locker.h"
#include "../support/Mutex.h"

namespace kuv {
namespace platform {

class KUV_EXPORT FrameBuffer : public BLocker {
public:
    // The most rectangles the record keeps; more changes are merged into them.
    static constexpr size_t kMaxChanges = 64;

    // A frame buffer of width x height pixels (changes are cut to it).
    FrameBuffer(int32 width, int32 height);

    // Records that the pixels of r (inclusive, screen coordinates) changed. Any thread, with or
    // without the lock; does nothing while nobody watches.
    void Changed(const clipping_rect& r);
    // True while a watcher collects the changes: a writer may skip working out what it changed
    // when it is false.
    bool Watched() const { return fWatched.load(std::memory_order_relaxed); }
    // Starts (the whole screen counts as changed) or stops collecting.
    void Watch(bool on);
    // Moves the changes since the last call into *out, at most kMaxChanges rectangles (which
    // may overlap) that cover every changed pixel. False when nothing changed.
    bool TakeChanges(std::vector<clipping_rect>* out);

private:
    clipping_rect fScreen;
    std::atomic<bool> fWatched{false}; // written under fChangesLock, read without it
    Mutex fChangesLock;                // a leaf
    std::vector<clipping_rect> fChanges KUV_GUARDED_BY(fChangesLock);
};

} // namespace platform
} // namespace kuv
