// Window kinds: how the frame is decorated (window_look) and the usual look-and-feel
// combinations (window_type). (BWindow joins this header with the window classes.)
#pragma once

#include "../app/Looper.h"
#include "../support/Export.h"
#include "../support/Mutex.h"
#include "../support/SupportDefs.h"
#include "GraphicsDefs.h"
#include "Rect.h"

// A fixed underlying type, so that any look or type value a caller passes is a valid value.
enum window_look : int32 {
    B_BORDERED_WINDOW_LOOK = 20,
    B_NO_BORDER_WINDOW_LOOK = 19,
    B_TITLED_WINDOW_LOOK = 1,
    B_DOCUMENT_WINDOW_LOOK = 11,
    B_MODAL_WINDOW_LOOK = 3,
    B_FLOATING_WINDOW_LOOK = 7,
};

// What kind of window: its behaviour, and its look unless one is given (see BWindow).
enum window_type : int32 {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
};

// Window flags. They are kept and reported; the virtual screen has no decorations and no user
// input, so none of them changes what a window does.
enum : uint32 {
    B_NOT_MOVABLE = 1u << 0,
    B_NOT_CLOSABLE = 1u << 1,
    B_NOT_ZOOMABLE = 1u << 2,
    B_NOT_MINIMIZABLE = 1u << 3,
    B_NOT_RESIZABLE = 1u << 4,
    B_NOT_H_RESIZABLE = 1u << 5,
    B_NOT_V_RESIZABLE = 1u << 6,
    B_ASYNCHRONOUS_CONTROLS = 1u << 7,
    B_QUIT_ON_WINDOW_CLOSE = 1u << 8,
};

// Workspaces: one bit each; the virtual screen has one workspace, which both values name.
constexpr uint32 B_CURRENT_WORKSPACE = 0;
constexpr uint32 B_ALL_WORKSPACES = 0xffffffff;

// Notifications a window receives in its own queue: "width" and "height" (float, as Bounds()
// counts them) or "where" (BPoint, the new left-top corner), and "when" (int64, system_time()).
constexpr uint32 B_WINDOW_RESIZED = four_char_code("_WRS");
constexpr uint32 B_WINDOW_MOVED = four_char_code("_WMV");

namespace kuv {
namespace platform {
class ScreenServer;
struct WindowPaint;
} // namespace platform
} // namespace kuv

// A window on the virtual screen (see platform/server/ScreenServer.h): a frame in screen
// coordinates (its content area; the screen draws no decorations) and a looper whose thread
// starts with the first Show().
//
// The window operations may be called from any thread, locked or not; each is done, and every
// direct window it concerns notified, when it returns. They must not be called from
// DirectConnected (they are refused there). A window is ended with Quit(); see BLooper.
class KUV_EXPORT BWindow : public BLooper {
public:
    // A hidden window; the look follows from the type. Frame coordinates are rounded to whole
    // pixels, a right or bottom edge before the left or top one is moved onto it, and a frame
    // that is not finite becomes (0, 0, 0, 0).
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    BWindow(BRect frame, const char* title, window_look look, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    // Takes the window off the screen (without notifying it any more) and stops its thread.
    ~BWindow() override;

    // Show() and Hide() nest: the window is on screen while Show() has been called more often
    // than Hide() (it is made hidden once). The first Show() starts the window's thread; a
    // window that becomes visible comes to the front.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const;

    // The frame on the screen, and the same size at (0, 0).
    BRect Frame() const;
    BRect Bounds() const;
    // Moves the left-top corner (rounded to whole pixels; non-finite values are ignored) and,
    // when the frame changed, posts B_WINDOW_MOVED to the window, which calls FrameMoved().
    void MoveTo(BPoint where);
    void MoveTo(float x, float y);
    void MoveBy(float dx, float dy);
    // Sets the size as Bounds() counts it (pixels - 1, at least 0) and, when it changed, posts
    // B_WINDOW_RESIZED to the window, which calls FrameResized() when it handles it.
    void ResizeTo(float width, float height);
    void ResizeBy(float dx, float dy);
    // Returns once the screen has done everything asked of it so far, by any thread.
    void Sync() const;

    // Called on the window's thread when it may close; true unless overridden.
    bool QuitRequested() override;
    // Takes the window off the screen (a connected direct window gets B_DIRECT_STOP first, and
    // the screen waits for it), then ends the looper, which deletes the window.
    void Quit() override;
    // B_WINDOW_RESIZED to FrameResized(), B_WINDOW_MOVED to FrameMoved(), the rest to BLooper.
    void DispatchMessage(BMessage* message) override;
    void MessageReceived(BMessage* message) override;
    // The window's size (as Bounds() counts it) or position changed. Do nothing unless
    // overridden.
    virtual void FrameResized(float newWidth, float newHeight);
    virtual void FrameMoved(BPoint newPosition);

    // Valid until the next SetTitle().
    const char* Title() const;
    void SetTitle(const char* title);
    window_look Look() const { return fLook; }
    window_type Type() const { return fType; }
    uint32 Flags() const { return fFlags; }
    uint32 Workspaces() const { return fWorkspaces; }

    // How the screen paints this window, as another program's window would look: one colour,
    // or a checkerboard of two in squares of cellSize pixels from the window's corner. A plain
    // window starts light grey (216, 216, 216); direct windows are never painted.
    void SetPaint(rgb_color color);
    void SetPaint(rgb_color first, rgb_color second, int32 cellSize);

protected:
    // For BDirectWindow: a window that draws itself and is connected to the frame buffer.
    BWindow(BRect frame, const char* title, window_look look, window_type type, uint32 flags,
            uint32 workspace, bool direct);
    // The look that goes with a type.
    static window_look lookFor(window_type type);

private:
    friend class kuv::platform::ScreenServer;

    // The state the screen server decided, for the readers above.
    void publish(const BRect& frame, bool hidden);
    void postMoved();
    void postResized();

    window_look fLook;
    window_type fType;
    uint32 fFlags;
    uint32 fWorkspaces;
    mutable kuv::platform::Mutex fStateLock; // a leaf lock
    char* fTitle KUV_GUARDED_BY(fStateLock); // owned (malloc)
    BRect fFrame KUV_GUARDED_BY(fStateLock);
    bool fHidden KUV_GUARDED_BY(fStateLock) = true;
    bool fStarted KUV_GUARDED_BY(fStateLock) = false; // Show() has started the thread
};
