// Direct frame-buffer access for windows: the record the screen hands a direct window whenever
// its frame buffer is connected, changed or taken away. (BDirectWindow joins this header with
// the window classes.)
#pragma once

#include "../interface/GraphicsDefs.h"
#include "../interface/Screen.h"
#include "../interface/Window.h"
#include "../support/Export.h"
#include "../support/SupportDefs.h"

// buffer_state: the mode in the low four bits, flags telling what changed above them.
enum direct_buffer_state {
    B_DIRECT_MODE_MASK = 15,

    B_DIRECT_START = 0,
    B_DIRECT_STOP = 1,
    B_DIRECT_MODIFY = 2,

    B_CLIPPING_MODIFIED = 16,
    B_BUFFER_RESIZED = 32,
    B_BUFFER_MOVED = 64,
    B_BUFFER_RESET = 128,
};

// driver_state: set when the graphics mode or driver changed.
enum direct_driver_state {
    B_DRIVER_CHANGED = 0x0001,
    B_MODE_CHANGED = 0x0002,
};

// The most visible pieces one notification carries; the screen never reports more.
constexpr uint32 B_DIRECT_MAX_CLIP_RECTS = 1024;

namespace kuv {
namespace platform {
// The most changed rectangles the screen keeps between two looks; more are merged into them, so
// a writer that reports more gains nothing.
constexpr size_t kMaxDirectChanges = 64;
} // namespace platform
} // namespace kuv

// One notification. Rectangles are in screen coordinates, inclusive on all sides. Whoever draws
// at bits takes the screen's frame buffer lock around each access and records there what it
// changed (BDirectWindow::LockDirectPixels).
struct direct_buffer_info {
    uint32 buffer_state;                              // direct_buffer_state: mode | flags
    uint32 driver_state;                              // direct_driver_state flags
    void* bits;                                       // frame buffer, screen pixel (0, 0)
    int32 bytes_per_row;                              // row pitch of the frame buffer
    uint32 bits_per_pixel;                            // 8, 15, 16, 24 or 32
    color_space pixel_format;                         // colour space of the frame buffer
    int32 buffer_rows;                                // rows of the frame buffer at bits
    clipping_rect window_bounds;                      // the window's content area on the screen
    clipping_rect clip_bounds;                        // bounding box of clip_list
    uint32 clip_list_count;                           // entries of clip_list in use
    clipping_rect clip_list[B_DIRECT_MAX_CLIP_RECTS]; // visible pieces of the window
};

// A window whose owner draws straight into the screen's frame buffer, through the visible
// pieces of its frame. The screen server calls DirectConnected on a connection thread of the
// window's own: B_DIRECT_START when it is shown, B_DIRECT_MODIFY when it moves, is resized or
// its visible pieces change, B_DIRECT_STOP when it is hidden or closed; it waits for each call
// to return before it changes the window or the screen (see platform/server/ScreenServer.h for
// the lock order that DirectConnected must keep, and platform/support/LockOrder.h).
//
// A subclass whose DirectConnected uses its own members calls Hide() (or is closed with Quit())
// before those members go: the window's own destructor disconnects without calling it.
class KUV_EXPORT BDirectWindow : public BWindow {
public:
    // A hidden direct window of frame; the screen server connects it once it is shown (see BWindow
    // for the arguments).
    BDirectWindow(BRect frame, const char* title, window_type type, uint32 flags,
                  uint32 workspace = B_CURRENT_WORKSPACE);
    BDirectWindow(BRect frame, const char* title, window_look look, window_type type, uint32 flags,
                  uint32 workspace = B_CURRENT_WORKSPACE);
    ~BDirectWindow() override;

    // A notification; the record and its clip list are the server's and valid only during the
    // call (copy what is kept). Runs on the connection thread. Does nothing unless overridden.
    virtual void DirectConnected(direct_buffer_info* info);

    // True when windows on that screen can be connected to its frame buffer: the main screen,
    // unless the environment has KUV_DIRECT=0 (read at each call; a window decides when it is
    // made) or the frame buffer could not be allocated.
    static bool SupportsWindowMode(screen_id id = B_MAIN_SCREEN_ID);

    // Exclusive use of the screen's pixels at bits for one access (the frame buffer lock, rung
    // 70 of platform/support/LockOrder.h): true holding it when bits is the memory that
    // notifications hand over; false, holding nothing, for any other memory. Any thread.
    static bool LockDirectPixels(const void* bits);
    // Records what the access changed (screen coordinates, inclusive; count may be 0), then
    // releases the lock taken by LockDirectPixels.
    static void UnlockDirectPixels(const clipping_rect* changed, int32 count);
    // Whether anybody collects the screen's changes: a writer may skip working out what it
    // changed while nobody does.
    static bool DirectChangesWatched();
};
