// DirectDisplay: a direct window that redraws a list of DisplayComponents at a fixed rate on
// the thread of its Timed base, composing each frame offscreen in a base map and copying only
// the pixels that changed (the union of this and the previous frame's regions) to the screen.
//
// Plain mode draws over a backdrop picture (setBackdropMap) or over white; overlay mode
// (SetOverlayScreen(true)) draws over the whole screen and keeps a copy of what other programs
// show under the components.
//
// Threads and locks. The window's thread (messages, QuitRequested, FrameResized), the screen
// server's connection thread (DirectConnected) and the timer thread (Cycle) meet here. Locks,
// always taken in this order, never the other way round:
//   1. the window lock (Lock()/Unlock() of the window),
//   2. the display's scene lock, which guards `components`, `backdrop`, the regions and
//      `current`,
//   3. the components' locks, in list order,
//   4. the screen surface's own lock, then the frame buffer's (DirectPixelContext::LockPixels),
//      held only around each access to the screen's pixels, never while waiting for another
//      lock.
// The mode (`overlay`) and the backdrop change only under both the window and the scene lock;
// a cycle reads the mode once, and a frame begun before a switch is not shown. The cycle holds
// the window lock and the scene lock at different times and never a component lock together
// with the window lock. So: do not call
// addDisplayComponent, removeDisplayComponent or setBackdropMap while holding a component's lock;
// any thread may call them otherwise, the window's own thread included, while the timer runs.
// A component removed with removeDisplayComponent is not called again once it returns.
#pragma once

#include <atomic>
#include <vector>

#include "../platform/game/DirectWindow.h"
#include "../platform/support/Export.h"
#include "../platform/support/Locker.h"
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
    std::vector<DisplayComponent*> components; // drawn each cycle in this order; not owned
    PixelContext* context;     // the screen surface (DirectPixelContext, or a Bitmap offscreen)
    PixelContext* basemap;     // the frame being composed; made by the cycle, owned
    PixelContext* backdrop;    // plain: the client's picture or null; overlay: the screen's copy
    LinedRegion* regions[2];   // this and the previous cycle's areas; made by the first cycle
    int32 current;             // index into regions of the region the running cycle builds;
                               // flipped by the cycle under the scene lock
    std::atomic<bool> overlay; // overlay mode; changed under the window and the scene lock
    Preference* prefs;         // holds the window frame under "win_frame"; owned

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
    PixelContext* getBaseMap();
    PixelContext* getContext();

    void DirectConnected(direct_buffer_info* info) override;
    void MessageReceived(BMessage* message) override;
    // Drops every queued resize notification; the cycle adapts to the new size by itself.
    void FrameResized(float width, float height) override;
    // Stops the cycle and asks the application to quit; always true.
    bool QuitRequested() override;
    // One frame; called by the timer thread only. Its steps, in order:
    //   1 wait until the screen surface is connected;    2 advance every component;
    //   3-7 under the window lock: read the mode, replace the base map when the screen's size
    //     changed (seeded from the backdrop) and stop here while there is none;
    //   8-16 under the scene lock: make the regions, restore the background under the previous
    //     region, let the locked components add their areas and draw;
    //   17-19 under the window lock: copy both regions' union to the screen, swap the regions.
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
    bool awaitScreen();
    void advanceComponents();
    bool prepareBaseMap(CycleFrame& frame);
    bool replaceBaseMap(CycleFrame& frame);
    void seedNewBaseMap(const CycleFrame& frame);
    void composeFrame(const CycleFrame& frame);
    void makeRegions(Point size);
    void whitenPrevious(const LinedRegion& before);
    void lockComponents();
    void collectAreas(LinedRegion& now);
    void restoreUnderPrevious(const CycleFrame& frame, const LinedRegion& before,
                              const LinedRegion& now);
    void drawComponents();
    void unlockComponents();
    void showFrame(const CycleFrame& frame);
    void copyToScreen(const CycleFrame& frame);

    // Exclusive use of the screen's pixels, when the screen is connected (false: not taken).
    bool lockScreen();
    // Releases it; the screen learns that the window's area changed (wrote), or nothing.
    void unlockScreen(bool wrote);
    // Releases it; the screen learns which pixels the frame of now and before changed.
    void unlockScreen(const LinedRegion& now, const LinedRegion& before);

    // The window lock for the cycle; gives up (false) when the timer is being stopped, so that
    // a QuitRequested holding the window lock while it waits for the timer cannot deadlock.
    bool lockWindowForCycle();
    // The screen surface's drawing area, read under its lock; false while it is not connected.
    bool screenSize(Point& size);
    // The colour space backdrops are kept in: the screen surface's, or the main screen's
    // before the surface is connected.
    color_space screenSpace();
    void undrawRegion(const LinedRegion& region);

    BLocker fSceneLock;
    DirectPixelContext* fDirect = nullptr; // context, when it is a direct surface
    uint32 fSceneChanges = 0;              // counts mode and backdrop switches; under both locks
    std::vector<clipping_rect> fChanged, fOpenAreas; // the frame's changes; timer thread only
};

} // namespace pixel
} // namespace kuv
