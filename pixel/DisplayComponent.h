// DisplayComponent: a client object that a DirectDisplay redraws every cycle. The display calls
// the three operations on its timer thread, in list order, all under its scene lock: Advance()
// without the component's own lock, then, holding every component's lock (the BLocker base,
// recursive, rung 40 of platform/support/LockOrder.h), AddToRegion() and Draw(). None of them
// may call what takes the display's window lock (Lock() of the window); see DirectDisplay.h.
#pragma once

#include "../platform/support/Export.h"
#include "../platform/support/Locker.h"

namespace kuv {
namespace pixel {

class LinedRegion;
class PixelContext;

class KUV_EXPORT DisplayComponent : public BLocker {
public:
    DisplayComponent();
    ~DisplayComponent() override;

    // Draws this frame's picture into the base map, only inside what AddToRegion declared.
    // Without an implementation it prints "ZelDisplayComponent::Draw abstract".
    virtual void Draw(PixelContext* basemap);
    // Adds, in window coordinates, every pixel the next Draw will touch. Adds nothing by default.
    virtual void AddToRegion(LinedRegion* region);
    // Moves on by one frame, before anything is drawn. Does nothing by default.
    virtual void Advance();
};

} // namespace pixel
} // namespace kuv
