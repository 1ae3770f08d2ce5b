// DirectDisplay: a direct window that redraws a list of DisplayComponents at a fixed rate on
// the thread of its Timed base, composing each frame offscreen in a base map and copying only
// the pixels that changed (the union of this and the previous frame's regions) to the screen.
//
// Plain mode draws over a backdrop picture (setBackdropMap) or over white; overlay mode
// (SetOverlayScreen(true)) draws over the whole screen and keeps a copy of what other programs
// show under the components.
//
// Threads and locks (the whole ladder: platform/support/LockOrder.h). The window's thread
// (messages, QuitRequested, FrameResized), the screen server's connection thread
// (DirectConnected) and the timer thread (Cycle) meet here. The display's locks, in the order
// they are taken:
//   the window lock (Lock()/Unlock() of the window, rung 20), then
//   the scene lock (rung 30), which guards `components`, `basemap`, `backdrop`, the regions and
//     `current`, then
//   the components' locks (rung 40), in list order, then
//   the screen surface's own lock and the frame buffer's (DirectPixelContext::LockPixels, rungs
//     60 and 70), held only around each access to the screen's pixels.
// The mode (`overlay`) and the backdrop change under the window lock and the scene lock
// together, so a window-thread client holding the window lock sees neither change under it; a
// cycle reads the mode once, and a frame begun before a switch is not shown. The cycle never
// holds the window lock and a component's lock together. So: do not call addDisplayComponent,
// removeDisplayComponent, setBackdropMap, SetOverlayScreen or finalUndraw while holding a
// component's lock; any thread may call them otherwise, the window's own thread included,
// while the timer runs. A component removed with removeDisplayComponent is not called again
// once it returns.
//
// The cycle, step by step (Cycle() and its helpers carry these numbers):
//    1  wait until the screen surface is connected (give up when the timer is being stopped);
//    2  under the scene lock: Advance() every component, in list order;
//  3-7  under the window lock and, inside it, the scene lock: read the mode and the scene's
//       switch count; replace the base map when the screen's size changed (3-5: seeded from
//       the backdrop, and in plain mode copied to the screen whole, or cleared); stop here while
//       there is no base map (6-7);
// 8-16  under the scene lock: make the regions (8); without a backdrop whiten the previous
//       region in the base map (9); empty the current region (10); lock every component (11);
//       collect their areas and merge them (12-13); restore the background under the previous
//       region (14); let every component Draw (15); unlock the components (16);
// 17-19 under the window lock and, inside it, the scene lock: unless the mode or backdrop was
//       switched since step 3, copy the union of both regions from the base map to the screen
//       (17-18) and swap the regions' roles (19).
#pragma once

#include <atomic>
#include <vector>

#include "../platform/game/DirectWindow.h"
#include "../platform/support/Export.h"
#include "../platform/support/Locker.h"
#include "../platform/support/ThreadAnnotations.h"
#include "../util/Point.h"
#include "Timed.h"

class Preference;

namespace kuv {
namespace pixel {

class DirectPixelContext;
class DisplayComponent;
class LinedRegion;
class PixelContext;
using kuv::util::Point;

class KUV_EXPORT DirectDisplay : public BDirectWindow, public Timed {
public:
    // Drawn each cycle in this order; not owned. Under the scene lock.
    std::vector<DisplayComponent*> components KUV_GUARDED_BY(fSceneLock);
    // The screen surface (DirectPixelContext, or a Bitmap offscreen); made by the constructor.
    PixelContext* context;
    // The frame being composed; made by the cycle, owned.
    PixelContext* basemap KUV_GUARDED_BY(fSceneLock);
    // Plain: the client's picture or null; overlay: the screen's copy. Changed under the window
    // and the scene lock.
    PixelContext* backdrop KUV_GUARDED_BY(fSceneLock);
    // This and the previous cycle's areas; made by the first cycle.
    LinedRegion* regions[2] KUV_GUARDED_BY(fSceneLock);
    // Index into regions of the region the running cycle builds; flipped by the cycle.
    int32 current KUV_GUARDED_BY(fSceneLock);
    // Overlay mode; changed under the window and the scene lock, read by the cycle under the
    // scene lock.
    std::atomic<bool> overlay;
    Preference* prefs; // holds the window frame under "win_frame"; owned

    // A hidden window of frame, a suspended timer (25 cycles a second) and the screen surface.
    //
    // The window frame is remembered between runs: the constructor loads the Preference record
    // "<application signature><title>" and, when it holds "win_frame", opens the window there
    // instead of at frame; the destructor saves the window's last frame into it. So a display
    // with the same application and title opens where the last one was closed.
    //
    // Those transfers go to the preference server: the first one starts it (through the roster,
    // by its registration) when it is not running. It is a separate program: it runs on after
    // this one ends, serving every program of the user, and ends by itself once no client has
    // used it for a while (see tools/prefserver). Without a server the record goes to files
    // under the user's settings directory. To keep a program from starting the server, set
    // KUV_APP_PATH to an empty value: nothing is found to launch and the files are used.
    DirectDisplay(const char* title, BRect frame, window_type type, unsigned long flags);
    // Stops the timer, hides the window, stores its frame and releases everything it owns.
    ~DirectDisplay() override;

    // Creates the screen surface when there is none: a DirectPixelContext when the main screen
    // supports direct windows, else an offscreen B_RGBA32 bitmap of the window's size.
    void allocContext();
    // Makes map the backdrop and takes it over (converted to the screen's colour space when it
    // differs); with resize the window is made the backdrop's size. A backdrop of another size
    // shows where it reaches, with white beyond it. Null or the current backdrop is refused.
    void setBackdropMap(PixelContext* map, bool resize);
    // Switches overlay mode; either way a backdrop picture the client set is discarded. Call it
    // while the window is shown: switching needs the frame buffer.
    void SetOverlayScreen(bool on);
    // Appends component (a component may stand in the list more than once).
    void addDisplayComponent(DisplayComponent& component);
    // Removes every entry of component; waits for a running cycle to be done with it.
    void removeDisplayComponent(DisplayComponent& component);
    // Puts the backdrop back on the screen under both regions; nothing before the first frame.
    void finalUndraw();
    // The base map (null before the first frame). It is replaced when the screen's size
    // changes: use it on the timer thread (inside Draw) or while the timer is stopped.
    PixelContext* getBaseMap();
    PixelContext* getContext();

    void DirectConnected(direct_buffer_info* info) override;
    void MessageReceived(BMessage* message) override;
    // Drops every queued resize notification; the cycle adapts to the new size by itself.
    void FrameResized(float width, float height) override;
    // Stops the cycle and asks the application to quit; always true.
    bool QuitRequested() override;
    // One frame; called by the timer thread only. Its steps are listed above.
    void Cycle() override;

protected:
    // Abandons the screen surface's wait for a connection, so that Stop() always returns.
    void StopRequested() override;

private:
    // What one cycle read at its start and keeps to.
    struct CycleFrame {
        Point size; // the screen surface's drawing area
        bool overlay = false;
        uint32 sceneChanges = 0; // fSceneChanges then
    };

    // The steps of Cycle(), in the order they run.
    bool awaitScreen();                     // 1
    void advanceComponents();               // 2
    bool prepareBaseMap(CycleFrame& frame); // 3-7
    bool replaceBaseMap(CycleFrame& frame) KUV_REQUIRES(fSceneLock);
    void seedNewBaseMap(const CycleFrame& frame) KUV_REQUIRES(fSceneLock);
    void composeFrame(const CycleFrame& frame); // 8-16
    void makeRegions(Point size) KUV_REQUIRES(fSceneLock);
    void whitenPrevious(const LinedRegion& before) KUV_REQUIRES(fSceneLock);
    void lockComponents() KUV_REQUIRES(fSceneLock);
    void collectAreas(LinedRegion& now) KUV_REQUIRES(fSceneLock);
    void restoreUnderPrevious(const CycleFrame& frame, const LinedRegion& before,
                              const LinedRegion& now) KUV_REQUIRES(fSceneLock);
    void drawComponents() KUV_REQUIRES(fSceneLock);
    void unlockComponents() KUV_REQUIRES(fSceneLock);
    void showFrame(const CycleFrame& frame); // 17-19
    void copyToScreen(const CycleFrame& frame) KUV_REQUIRES(fSceneLock);

    // Exclusive use of the screen's pixels, when the screen is connected (false: not taken).
    bool lockScreen() KUV_TRY_ACQUIRE(true, context);
    // Releases it; the screen learns that the window's area changed (wrote), or nothing.
    void unlockScreen(bool wrote) KUV_RELEASE(context);
    // Releases it; the screen learns which pixels the frame of now and before changed.
    void unlockScreen(const LinedRegion& now, const LinedRegion& before) KUV_RELEASE(context);

    // The window lock for the cycle; gives up (false) when the timer is being stopped, so that
    // a QuitRequested holding the window lock while it waits for the timer cannot deadlock.
    bool lockWindowForCycle() KUV_TRY_ACQUIRE(true);
    // The screen surface's drawing area, read under its lock; false while it is not connected.
    bool screenSize(Point& size);
    // The colour space backdrops are kept in: the screen surface's, or the main screen's
    // before the surface is connected.
    color_space screenSpace();
    void undrawRegion(const LinedRegion& region) KUV_REQUIRES(fSceneLock);

    BLocker fSceneLock;
    DirectPixelContext* fDirect = nullptr; // context, when it is a direct surface
    // Counts mode and backdrop switches; changed under both locks.
    uint32 fSceneChanges KUV_GUARDED_BY(fSceneLock) = 0;
    std::vector<clipping_rect> fChanged, fOpenAreas; // the frame's changes; timer thread only
};

} // namespace pixel
} // namespace kuv
