// The screen server: the virtual screen of this process and the windows on it.
//
// One frame buffer of the size and colour space of the main screen (KUV_SCREEN, see BScreen),
// rows back to back (bytes_per_row = width x bytes per pixel). 32-bit pixels are stored as the
// platform's 32-bit bitmaps store them, as the bytes blue, green, red, alpha, so a base map
// copied byte for byte shows its colours; 16- and 15-bit pixels in the library's 16-bit encoding
// (red at bit 11, green at bit 6, blue at bit 0, five bits each); 8-bit pixels as indices into
// system_colors().
//
// Windows stand in z-order, the one shown last in front. The desktop and every plain window are
// painted by the server (a window in its paint, see BWindow::SetPaint); a direct window gets only
// its background painted, white (a view's colour), where it appears (shown, moved, resized or
// uncovered) and before it is handed those pixels; its owner draws into the frame buffer through
// the visible pieces of its frame (the frame cut to the screen, minus the frames of the shown
// windows in front of it), which the server hands it as a clip list in canonical banded form
// (ClipList.h). Each direct window
// gets its notifications through BDirectWindow::DirectConnected on a connection thread of its
// own: B_DIRECT_START when it is shown, B_DIRECT_MODIFY when it moves, is resized or its
// visible pieces change (another window shown, hidden, moved or resized over it), and
// B_DIRECT_STOP when it is hidden or closed. A notification's record, clip list included, is
// owned by the server and valid only during the call.
//
// Every window operation is synchronous: it changes the model, then notifies each direct window
// it concerns and waits for each call to return, and only then paints the screen. Direct
// windows that lose visible pixels are notified first, then the others, each group front to
// back. A window's Frame() and IsHidden() already tell the new state during those calls.
//
// Locks (platform/support/LockOrder.h has the whole ladder): every window operation holds the
// server lock (rung 50) for its whole length, its notifications included, and the frame buffer
// lock (rung 70) while it paints. A window's thread holds its window's lock (rung 20) while it
// handles a message, and may call window operations then. DirectConnected runs while the server
// waits for it: it locks no window and no application and calls no window operation (such calls
// are refused with a line on standard error instead of deadlocking). A thread that holds a lock
// that DirectConnected takes neither calls a window operation nor waits for a window's lock.
// The server's own members below take the server lock too and are refused there likewise
// (they give nothing or an empty result). Reading Frame(), Bounds() or IsHidden() takes only a
// leaf lock and is allowed everywhere.
#pragma once

#include <vector>

#include "../interface/GraphicsDefs.h"
#include "../interface/Rect.h"
#include "../support/Export.h"
#include "../support/Mutex.h"
#include "../support/SupportDefs.h"
#include "../support/TypeConstants.h"

class BApplication;
class BDirectWindow;
class BWindow;

namespace kuv {
namespace platform {

class FrameBuffer;

// How the server paints a plain window: one colour, or a checkerboard of two colours in
// squares of `cell` pixels from the window's top-left corner.
struct WindowPaint {
    // Whether the server paints the window at all; the colour (and the checkerboard's second
    // colour).
    bool paints;
    rgb_color first;
    rgb_color second;
    int32 cell; // 0: plain colour
};

class ScreenServer {
public:
    // The server of this process, made on first use; it lives as long as the process.
    KUV_EXPORT static ScreenServer& Get();

    ScreenServer(const ScreenServer&) = delete;
    ScreenServer& operator=(const ScreenServer&) = delete;

    // --- The screen (fixed for the process) ---

    // False when the frame buffer could not be allocated: windows still work, but nothing is
    // painted and no direct window is ever connected.
    bool HasFrameBuffer() const { return fBits != nullptr; }
    int32 Width() const { return fWidth; }
    int32 Height() const { return fHeight; }
    color_space ColorSpace() const { return fSpace; }
    uint32 BitsPerPixel() const { return fBitsPerPixel; }
    int32 BytesPerRow() const { return fBytesPerRow; }
    // Screen pixel (0, 0). Tests and examples may write here directly, as another program
    // drawing on the screen: holding Buffer()'s lock, and recording there what they changed.
    uint8* Bits() const { return fBits; }
    // The lock of the frame buffer's pixels and the record of their changes (FrameBuffer.h).
    FrameBuffer& Buffer() const { return *fBuffer; }
    // (0, 0, width - 1, height - 1).
    KUV_EXPORT clipping_rect ScreenRect() const;

    // --- Other programs' drawing and reading the screen (any thread; each under the frame
    // buffer lock, a whole access at a time) ---

    // Fills r, cut to the screen, with c.
    KUV_EXPORT void FillRect(const clipping_rect& r, rgb_color c);
    // The colour of screen pixel (x, y), alpha 255; (0, 0, 0, 0) outside the screen.
    KUV_EXPORT rgb_color ColorAt(int32 x, int32 y) const;
    // The whole screen, 4 bytes per pixel (red, green, blue, 255), rows back to back; the
    // second form reuses *rgba's memory.
    KUV_EXPORT std::vector<uint8> ReadScreen() const;
    KUV_EXPORT void ReadScreen(std::vector<uint8>* rgba) const;
    // The pixels of each rectangle (inclusive, each wholly on the screen), rows back to back and
    // the rectangles one after another, as 32-bit words 0xffRRGGBB, all read under one hold of
    // the frame buffer lock; *words is resized to fit.
    KUV_EXPORT void ReadRects(const std::vector<clipping_rect>& rects,
                              std::vector<uint32>* words) const;
    // Writes the whole screen to path as an opaque 8-bit RGBA PNG, through a file beside it that is
    // renamed into place. B_OK; B_NO_INIT without a frame buffer; B_BAD_VALUE for a null path;
    // B_NOT_ALLOWED inside DirectConnected; B_ERROR when the file cannot be written.
    KUV_EXPORT status_t SaveScreen(const char* path) const;
    // The colour of the desktop (everything no window covers); (51, 102, 152) at first.
    KUV_EXPORT void SetDesktopColor(rgb_color c);
    KUV_EXPORT rgb_color DesktopColor() const;
    // Paints the desktop and every plain window again (after other programs' drawing).
    KUV_EXPORT void Repaint();

    // --- Windows (any thread) ---

    // Windows in existence, shown or not.
    KUV_EXPORT int32 CountWindows() const;
    // The visible pieces of a shown window as the server computes them (also for plain
    // windows); empty for a hidden or unknown window.
    KUV_EXPORT std::vector<clipping_rect> VisiblePiecesOf(const BWindow* window) const;
    // True while a direct window is connected (between its start and its stop).
    KUV_EXPORT bool IsConnected(const BDirectWindow* window) const;
    // True on a connection thread while it runs DirectConnected.
    KUV_EXPORT static bool InConnectionCall();
    // Whether direct windows are connected: there is a frame buffer and KUV_DIRECT is not "0"
    // (read at each call; a direct window decides when it is made).
    KUV_EXPORT bool DirectModeEnabled() const;

private:
    friend class ::BApplication;
    friend class ::BDirectWindow;
    friend class ::BWindow;

    // Messages the server posts to a window when the application closes windows.
    static constexpr uint32 kQuitAsked = four_char_code("_kqa");  // quit if QuitRequested() agrees
    static constexpr uint32 kQuitForced = four_char_code("_kqf"); // quit

    struct Connection;
    struct Entry;

    ScreenServer();
    ~ScreenServer() = delete;

    // The kit's side (BWindow, BDirectWindow, BApplication).
    void attach(BWindow* window, const BRect& frame, bool direct);
    // Closes the window without notifying it (its subclass is gone) and forgets it.
    void detach(BWindow* window);
    // Show() and Hide() nest: the window is shown while it has been shown more often than
    // hidden (it starts hidden once). Showing brings it to the front. False when the window is
    // closed or unknown.
    bool show(BWindow* window);
    void hide(BWindow* window);
    // Hides the window for good (B_DIRECT_STOP first, unless notify is false).
    void close(BWindow* window, bool notify);
    // True when the frame changed. x, y (or dx, dy) are rounded; non-finite values change
    // nothing.
    bool moveTo(BWindow* window, float x, float y, bool relative);
    // Width and height as Bounds() counts them (pixels - 1), at least 0.
    bool resizeTo(BWindow* window, float width, float height, bool relative);
    void setPaint(BWindow* window, const WindowPaint& paint);
    void sync();
    // Asks (or, forced, tells) every window to quit, one at a time, and waits for each to go or
    // decline. True when all have gone.
    bool closeWindows(bool force);
    // A window asked by closeWindows declined.
    void declined(BWindow* window);

    // Refuses a window operation on a connection thread; true when refused.
    static bool refuse(const char* operation);
    Entry* find(const BWindow* window) const KUV_REQUIRES(fLock);
    template <typename Change> void apply(Change change) KUV_REQUIRES(fLock);
    void recompute() KUV_REQUIRES(fLock);
    void notify() KUV_REQUIRES(fLock);
    void send(Entry& e, uint32 state) KUV_REQUIRES(fLock);
    void paint() KUV_REQUIRES(fLock);
    // The pieces of a window the server does not paint that are new on the screen, and their
    // background.
    std::vector<clipping_rect> newPieces(const Entry& e) const KUV_REQUIRES(fLock);
    void paintBackground(const std::vector<clipping_rect>& pieces) KUV_REQUIRES(fLock);
    void publish(Entry& e) KUV_REQUIRES(fLock);
    void paintPieces(const std::vector<clipping_rect>& pieces, const WindowPaint& paint,
                     const clipping_rect& origin);
    void fillLocked(const clipping_rect& r, rgb_color c);
    uint32 encode(rgb_color c) const;
    rgb_color decode(const uint8* p) const;
    void stopConnection(Entry& e) KUV_REQUIRES(fLock);

    int32 fWidth = 0;
    int32 fHeight = 0;
    color_space fSpace = B_NO_COLOR_SPACE;
    uint32 fBitsPerPixel = 0;
    int32 fPixelSize = 0;
    int32 fBytesPerRow = 0;
    // Neither is ever freed: the server lives as long as the process.
    uint8* fBits = nullptr;
    FrameBuffer* fBuffer = nullptr; // guards the pixels at fBits

    mutable Mutex fLock;            // the server lock
    MutexCondition fWindowsChanged; // a window went or declined to quit
    // Front to back, hidden ones included; owned.
    std::vector<Entry*> fWindows KUV_GUARDED_BY(fLock);
    uint64 fNextSerial KUV_GUARDED_BY(fLock) = 1;
    rgb_color fDesktop KUV_GUARDED_BY(fLock) = {51, 102, 152, 255};
};

} // namespace platform
} // namespace kuv
