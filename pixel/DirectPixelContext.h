// DirectPixelContext: the part of the screen's frame buffer that belongs to a window with direct
// frame-buffer access. The memory is the whole screen, window_bounds the window's rectangle on
// it, the clip list the visible pieces of the window. Fake full-screen mode treats the whole
// frame buffer as the window while the real window geometry is still tracked underneath.
//
// Threads: DirectConnected runs on the platform's notification thread; drawing runs elsewhere.
// The description, pixel_valid, the saved geometry and fake_fullscreen are read and changed
// only while holding the context's lock (its BLocker base, rung 60 of the lock ladder in
// platform/support/LockOrder.h). Draw on this context between LockPixels() and UnlockPixels():
// a notification then cannot move the memory or free the clip list under a drawing operation,
// and no screenshot or presenter reads the screen while the drawing is half done. A validating
// operation that has to wait for the connection waits on a condition of the context's lock,
// which gives up every level the waiting thread holds meanwhile, so that DirectConnected can
// deliver the connection.
#pragma once

#include <atomic>

#include "../platform/game/DirectWindow.h"
#include "../platform/support/Condition.h"
#include "../platform/support/Export.h"
#include "../platform/support/ThreadAnnotations.h"
#include "PixelContext.h"

namespace kuv {
namespace pixel {

class KUV_EXPORT DirectPixelContext : public PixelContext {
public:
    // Fake full-screen mode, and while it is on the real geometry; all under the lock.
    bool fake_fullscreen KUV_GUARDED_BY(this);              // fake full-screen mode is on
    int32 saved_clip_list_count KUV_GUARDED_BY(this);       // entries in saved_clip_list
    clipping_rect* saved_clip_list KUV_GUARDED_BY(this);    // the real clip list (owned)
    clipping_rect saved_window_bounds KUV_GUARDED_BY(this); // the real window bounds

    // Not connected: validation waits for the first start or modify notification.
    DirectPixelContext();
    // Leaves fake full screen (without waiting for a connection) and frees the clip lists.
    ~DirectPixelContext() override;

    // Takes one notification, under the context's lock. Start and modify re-read the whole
    // description: memory, pixel format, the number of rows (buffer_rows, or the main screen's
    // height when the notification leaves it 0), window bounds and up to clip_list_count clip
    // rectangles (never more than the record holds; 0 gives an empty clip list). Any other mode
    // (stop) only marks the context not valid. A null info is ignored.
    void DirectConnected(direct_buffer_info* info);

    // Waits until the context is connected and returns true; returns false at once while the
    // wait is abandoned (see AbandonWait).
    bool ValidatePixelInfo() override;

    // Takes the context's lock and, once connected, the screen's frame buffer lock
    // (BDirectWindow::LockDirectPixels): exclusive use of the window's pixels for one access.
    // With wait, waits for the connection first (outside both locks); without, gives up at once
    // when not connected. True holding both (or the context's alone, for memory that is not the
    // screen's); false holding nothing.
    bool LockPixels(bool wait = true) KUV_TRY_ACQUIRE(true);
    // Records what the access changed on the screen: the whole drawing area, or only the
    // rectangles given (screen coordinates, inclusive), then releases both locks.
    void UnlockPixels() KUV_RELEASE();
    void UnlockPixels(const clipping_rect* changed, int32 count) KUV_RELEASE();
    // Between LockPixels() and UnlockPixels(): whether the screen collects what this access
    // changes (false for memory that is not the screen's). Without, a writer need not work out
    // what it changed.
    bool ChangesWatched() const KUV_REQUIRES(this);

    // Switches fake full-screen mode. On: waits for the connection (outside the lock), then
    // makes the drawing area the whole frame buffer with one clip rectangle over it, keeping
    // the real window bounds and clip list aside; notifications keep those current. Off: puts
    // back the real geometry of that moment. Both end by validating. Switching on when the wait
    // is abandoned before a connection leaves the mode off.
    void fakeFullscreen(bool on);

    // Makes every wait for the connection, current and later, give up: validation of a context
    // that is not connected then fails at once and draws nothing. An owner that stops the
    // thread drawing here (a display's timer) calls this first, so the stop cannot hang on a
    // window that is never shown. Any thread not holding the frame buffer lock.
    void AbandonWait();
    // Lets validation wait for the connection again. Any thread.
    void ResumeWaiting();
    // True between AbandonWait() and ResumeWaiting().
    bool WaitAbandoned() const;

private:
    // Waits, with none of the caller's levels of the lock held meanwhile, until the context is
    // connected or the wait is abandoned; true when connected (checked under the lock).
    bool awaitConnection();
    // Fills in the description from a start or modify notification; clips is the new copy of
    // its clip list (count entries, owned from now on). Called with the lock held.
    void takeGeometry(const direct_buffer_info& info, clipping_rect* clips, int32 count)
        KUV_REQUIRES(this);

    std::atomic<bool> wait_abandoned{false};
    kuv::platform::Condition connection_changed;    // signalled under the lock
    bool holds_screen KUV_GUARDED_BY(this) = false; // LockPixels took the frame buffer lock
};

} // namespace pixel
} // namespace kuv
