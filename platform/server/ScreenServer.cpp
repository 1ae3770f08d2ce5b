/*
 * Keeps a frame buffer in memory and decides which window shows in each of its pixels. Window
 * operations find their Entry under fLock and pass their change to apply(), which saves the old
 * state, recomputes the visible pieces, calls the direct windows affected, and then paints plain
 * windows and exposed desktop. fWindows is ordered frontmost first. Direct windows are called on
 * threads of their own while the server waits with fLock held, so refuse() turns away operations
 * made from inside such a call. Where both locks are needed, fLock is taken before the frame
 * buffer lock.
 */
#include "platform/server/ScreenServer.h"
#include "platform/interface/PixelEncoding.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "platform/game/DirectWindow.h"
#include "platform/interface/Screen.h"
#include "platform/interface/Window.h"
#include "platform/kernel/OS.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/detail/ClipList.h"
#include "platform/storage/ReplacementFile.h"
#include "platform/support/Autolock.h"
#include "platform/support/Messages.h"

namespace kuv {
namespace platform {

namespace {

// Window coordinates stay within this, so frame arithmetic never leaves int32.
constexpr double kCoordLimit = 1 << 24;

// Set on a connection thread for the length of DirectConnected(). Being per thread, it needs no
// lock and does not affect operations that other threads start meanwhile.
thread_local bool tInConnectionCall = false;

// A view's colour: what a window the server does not paint shows until its owner draws.
constexpr rgb_color kWindowBackground = {255, 255, 255, 255};

// Clamps v to [lo, kCoordLimit] and rounds it to the nearest whole number, so 10.5 gives 11. NaN
// and infinities return false and leave out untouched.
bool toCoord(double v, double lo, int32& out) {
    if (!std::isfinite(v)) return false;
    out = static_cast<int32>(std::lround(std::min(std::max(v, lo), kCoordLimit)));
    return true;
}

// Zero means a format the server cannot draw in; the constructor then sets up no pixels.
uint32 bitsPerPixel(color_space space) {
    switch (space) {
    case B_RGB32:
    case B_RGBA32:
        return 32;
    case B_RGB16:
        return 16;
    case B_RGB15:
    case B_RGBA15:
        return 15;
    case B_CMAP8:
    case B_GRAY8:
        return 8;
    default:
        return 0;
    }
}

} // namespace

// The hand-over between the server and one direct window's connection thread. The record is
// written by the server only while the thread is idle (done == requested) and read by the
// thread only during a call; the hand-over lock orders the two.
struct ScreenServer::Connection {
    BDirectWindow* window = nullptr;
    thread_id thread = -1;
    std::mutex lock;
    std::condition_variable changed;
    // deliver() raises requested and the thread copies that number into done, so the two differ
    // exactly while a call is waiting or running.
    uint64 requested = 0;
    uint64 done = 0;
    bool exit = false;
    direct_buffer_info info;

    static int32 run(void* data);
    // Has the thread call DirectConnected(&info) and waits until it returns.
    void deliver();
};

int32 ScreenServer::Connection::run(void* data) {
    Connection* c = static_cast<Connection*>(data);
    std::unique_lock<std::mutex> guard(c->lock);
    for (;;) {
        c->changed.wait(guard, [c] { return c->exit || c->requested != c->done; });
        // A pending call is still made when exit is set; the thread ends only when nothing is left
        // to do.
        if (c->requested == c->done) return 0;
        const uint64 n = c->requested;
        // The window's code runs without the hand-over lock. info needs none here, because the
        // server does not write it again until done has caught up.
        guard.unlock();
        tInConnectionCall = true;
        c->window->DirectConnected(&c->info);
        tInConnectionCall = false;
        guard.lock();
        c->done = n;
        c->changed.notify_all();
    }
}

// Callers must come one at a time, which fLock ensures. With two requests outstanding, done could
// jump past the first caller's number and leave it waiting for good.
void ScreenServer::Connection::deliver() {
    std::unique_lock<std::mutex> guard(lock);
    const uint64 n = ++requested;
    changed.notify_all();
    changed.wait(guard, [this, n] { return done == n; });
}

// The server's record of one window: what was asked for, what the screen shows as a result, and a
// copy of that result from before the current change. Comparing the last two tells whom to call
// and what to paint.
struct ScreenServer::Entry {
    BWindow* window = nullptr;
    // Tells windows apart in closeWindows() even after an entry is deleted, when its address may
    // be in use again.
    uint64 serial = 0;
    bool direct = false; // gets notifications
    // A new window needs one show(). The level may fall below zero: two show() calls leave -1, and
    // one hide() then gives 0, which is still shown.
    int32 hideLevel = 1; // hidden while above 0
    bool closed = false; // never shown again
    bool silent = false; // disconnect without a call (the subclass is gone)
    // Cleared before closeWindows() asks the window to quit, set by declined().
    bool declined = false;
    clipping_rect frame = {0, 0, 0, 0};
    WindowPaint paint = {};

    // What the screen shows.
    bool shown = false;
    // The parts of frame that are on the screen and not under a window in front, disjoint and in
    // screen coordinates.
    std::vector<clipping_rect> visible;
    bool connected = false;
    std::unique_ptr<Connection> connection;

    // The same before the change being applied.
    bool wasShown = false;
    clipping_rect oldFrame = {0, 0, 0, 0};
    std::vector<clipping_rect> oldVisible;
    // Set when the paint changes: the pieces stay the same then, so comparing them would find
    // nothing to paint.
    bool repaintAll = false;
};

ScreenServer& ScreenServer::Get() {
    // Never destroyed: windows and their threads may outlive static destruction.
    static ScreenServer* server = new ScreenServer;
    return *server;
}

// Takes size and format from the main screen. fBuffer is made on each path, with zero size for an
// unusable screen, so that there is always a lock to take; a null fBits is what says there are no
// pixels.
ScreenServer::ScreenServer() {
    BScreen screen(B_MAIN_SCREEN_ID);
    const BRect frame = screen.Frame();
    fSpace = screen.ColorSpace();
    fBitsPerPixel = bitsPerPixel(fSpace);
    // Rounds 15 bits up to two bytes, (15 + 1) / 8 = 2, while 32 bits still give 33 / 8 = 4 and 8
    // bits give 1.
    fPixelSize = static_cast<int32>((fBitsPerPixel + 1) / 8);
    if (!frame.IsValid() || fPixelSize == 0) {
        fBuffer = new FrameBuffer(0, 0);
        return;
    }
    // A BRect includes its right and bottom edges, so Width() is one less than the columns: 0 to
    // 639 has width 639 and 640 pixels.
    fWidth = static_cast<int32>(frame.Width()) + 1;
    fHeight = static_cast<int32>(frame.Height()) + 1;
    fBuffer = new FrameBuffer(fWidth, fHeight);
    fBytesPerRow = fWidth * fPixelSize;
    fBits = new (std::nothrow) uint8[size_t(fBytesPerRow) * size_t(fHeight)];
    if (fBits == nullptr) {
        kuv::detail::PrintError(
            "screen server: no memory for a %dx%d frame buffer; nothing is shown\n", int(fWidth),
            int(fHeight));
        return;
    }
    fillLocked(ScreenRect(), fDesktop);
}

clipping_rect ScreenServer::ScreenRect() const {
    return clipping_rect{0, 0, fWidth - 1, fHeight - 1};
}

// --- Pixels ---

uint32 ScreenServer::encode(rgb_color c) const {
    switch (fPixelSize) {
    case 4: {
        const uint8 bytes[4] = {c.blue, c.green, c.red, 255};
        uint32 v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    case 2:
        return encode_rgb16(c.red, c.green, c.blue);
    case 1:
        return system_colors()->index_map[encode_rgb15(c.red, c.green, c.blue)];
    default:
        return 0;
    }
}

rgb_color ScreenServer::decode(const uint8* p) const {
    switch (fPixelSize) {
    case 4:
        return rgb_color{p[2], p[1], p[0], 255};
    case 2: {
        uint16 v;
        std::memcpy(&v, p, 2);
        return decode_rgb16(v); // the encoding the screen's clients draw with
    }
    case 1: {
        rgb_color c = system_colors()->color_list[*p];
        c.alpha = 255;
        return c;
    }
    default:
        return rgb_color{0, 0, 0, 0};
    }
}

// Cuts area to the screen, so callers may pass rectangles that hang over its edge. It takes the
// frame buffer lock itself; a BLocker can be locked again by its holder, so callers may already
// hold it to make several fills one access.
void ScreenServer::fillLocked(const clipping_rect& area, rgb_color c) {
    if (fBits == nullptr) return;
    const clipping_rect r = Intersection(area, ScreenRect());
    if (IsEmpty(r)) return;
    BAutolock pixels(*fBuffer);
    // Recorded with the pixels locked: a reader that learns of the change early has to wait for
    // the lock, and then finds the fill finished.
    fBuffer->Changed(r);
    const uint32 v = encode(c);
    const size_t n = size_t(r.right - r.left + 1);
    uint8* row = fBits + size_t(r.top) * fBytesPerRow + size_t(r.left) * fPixelSize;
    if (fPixelSize == 1) {
        for (int32 y = r.top; y <= r.bottom; ++y, row += fBytesPerRow) std::memset(row, int(v), n);
        return;
    }
    // One row by pixel stores, the others copied from it.
    uint8* first = row;
    // Copies the low bytes of v, which come first in memory on a little-endian processor.
    for (size_t x = 0; x < n; ++x) std::memcpy(first + x * fPixelSize, &v, size_t(fPixelSize));
    for (int32 y = r.top + 1; y <= r.bottom; ++y)
        std::memcpy(first + size_t(y - r.top) * fBytesPerRow, first, n * fPixelSize);
}

// A cell of zero or less means a plain fill, otherwise a checkerboard that starts at the window's
// corner, so partial repaints join up and the pattern moves with the window. With cell 8 and
// origin (10, 20), pixel (18, 20) has cx 1 and cy 0 and gets the second colour. Checkerboard
// pieces are not cut here: they must lie on the screen and inside the frame, since the divisions
// count on distances that are not negative.
void ScreenServer::paintPieces(const std::vector<clipping_rect>& pieces, const WindowPaint& paint,
                               const clipping_rect& origin) {
    if (paint.cell <= 0) {
        for (const clipping_rect& r : pieces) fillLocked(r, paint.first);
        return;
    }
    const uint32 colors[2] = {encode(paint.first), encode(paint.second)};
    const int64 cell = paint.cell;
    BAutolock pixels(*fBuffer);
    for (const clipping_rect& r : pieces) {
        fBuffer->Changed(r);
        for (int32 y = r.top; y <= r.bottom; ++y) {
            uint8* row = fBits + size_t(y) * fBytesPerRow;
            const int64 cy = (int64(y) - origin.top) / cell;
            for (int32 x = r.left; x <= r.right; ++x) {
                const int64 cx = (int64(x) - origin.left) / cell;
                std::memcpy(row + size_t(x) * fPixelSize, &colors[(cx + cy) & 1],
                            size_t(fPixelSize));
            }
        }
    }
}

void ScreenServer::FillRect(const clipping_rect& r, rgb_color c) {
    if (refuse("ScreenServer::FillRect")) return;
    MutexLock guard(fLock);
    fillLocked(r, c);
}

// Needs only the frame buffer lock, as the pixels can be read without looking at the window list.
// A point outside the screen gives zero in all channels, alpha included.
rgb_color ScreenServer::ColorAt(int32 x, int32 y) const {
    if (fBits == nullptr || x < 0 || y < 0 || x >= fWidth || y >= fHeight)
        return rgb_color{0, 0, 0, 0};
    if (refuse("ScreenServer::ColorAt")) return rgb_color{0, 0, 0, 0};
    BAutolock pixels(*fBuffer);
    return decode(fBits + size_t(y) * fBytesPerRow + size_t(x) * fPixelSize);
}

std::vector<uint8> ScreenServer::ReadScreen() const {
    std::vector<uint8> out;
    ReadScreen(&out);
    return out;
}

void ScreenServer::ReadScreen(std::vector<uint8>* rgba) const {
    std::vector<uint8>& out = *rgba;
    if (fBits == nullptr || refuse("ScreenServer::ReadScreen")) {
        out.clear();
        return;
    }
    // Sized before locking, so that writers do not wait for an allocation.
    out.resize(size_t(fWidth) * fHeight * 4);
    BAutolock pixels(*fBuffer);
    if (fPixelSize == 4) {
        // Blue, green, red, alpha in the frame buffer; red first for the reader.
        const uint8* p = fBits;
        for (size_t i = 0; i < out.size(); i += 4, p += 4)
            out[i] = p[2], out[i + 1] = p[1], out[i + 2] = p[0], out[i + 3] = 255;
        return;
    }
    uint8* o = out.data();
    for (int32 y = 0; y < fHeight; ++y) {
        const uint8* p = fBits + size_t(y) * fBytesPerRow;
        for (int32 x = 0; x < fWidth; ++x, p += fPixelSize, o += 4) {
            const rgb_color c = decode(p);
            o[0] = c.red, o[1] = c.green, o[2] = c.blue, o[3] = 255;
        }
    }
}

// Packs the pixels of the rectangles one after another, row by row and without gaps, so the caller
// needs the sizes to take them apart. Rectangles that are empty or not wholly on the screen are
// left out. Both passes must apply the same test, or the second would write more than the first
// counted: {0,0,1,1} and {5,5,5,6} give 4 + 2 = 6 words.
void ScreenServer::ReadRects(const std::vector<clipping_rect>& rects,
                             std::vector<uint32>* words) const {
    size_t total = 0;
    for (const clipping_rect& r : rects) {
        if (IsEmpty(r) || !SameRect(Intersection(r, ScreenRect()), r)) continue;
        total += size_t(r.right - r.left + 1) * size_t(r.bottom - r.top + 1);
    }
    words->resize(total);
    if (fBits == nullptr || total == 0) return;
    uint32* o = words->data();
    BAutolock pixels(*fBuffer);
    for (const clipping_rect& r : rects) {
        if (IsEmpty(r) || !SameRect(Intersection(r, ScreenRect()), r)) continue;
        const size_t n = size_t(r.right - r.left + 1);
        for (int32 y = r.top; y <= r.bottom; ++y, o += n) {
            const uint8* p = fBits + size_t(y) * fBytesPerRow + size_t(r.left) * fPixelSize;
            if (fPixelSize == 4) {
                // Blue, green, red, alpha in memory: the word's own order on this processor.
                std::memcpy(o, p, n * 4);
                // A direct window may have left any value in the fourth byte, so the result is
                // made opaque here.
                for (size_t x = 0; x < n; ++x) o[x] |= 0xff000000u;
                continue;
            }
            for (size_t x = 0; x < n; ++x, p += fPixelSize) {
                const rgb_color c = decode(p);
                o[x] = 0xff000000u | uint32(c.red) << 16 | uint32(c.green) << 8 | c.blue;
            }
        }
    }
}

// Encodes from a copy of the screen, so the frame buffer lock is not held while the file is
// compressed and written.
status_t ScreenServer::SaveScreen(const char* path) const {
    if (path == nullptr) return B_BAD_VALUE;
    if (fBits == nullptr) return B_NO_INIT;
    if (refuse("ScreenServer::SaveScreen")) return B_NOT_ALLOWED;
    const std::vector<uint8> rgba = ReadScreen();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(fWidth);
    image.height = png_uint_32(fHeight);
    image.format = PNG_FORMAT_RGBA;
    // Put in place whole once written: a reader never sees half a file, a kill leaves none.
    kuv::platform::ReplacementFile file;
    FILE* stream = file.SetTo(path, 0666) == B_OK ? file.Stream() : nullptr;
    const bool written =
        stream != nullptr &&
        png_image_write_to_stdio(&image, stream, 0, rgba.data(), fWidth * 4, nullptr) != 0;
    png_image_free(&image);
    // Commit() is reached only after a complete write, so a failed one does not replace the file
    // at path.
    return written && file.Commit(false) == B_OK ? B_OK : B_ERROR;
}

void ScreenServer::SetDesktopColor(rgb_color c) {
    if (refuse("ScreenServer::SetDesktopColor")) return;
    MutexLock guard(fLock);
    fDesktop = c;
    // Whole frames count as covered, direct windows' included: the server could not restore what
    // such a window drew.
    std::vector<clipping_rect> covered;
    for (const auto& e : fWindows)
        if (e->shown) covered.push_back(e->frame);
    BAutolock pixels(*fBuffer);
    for (const clipping_rect& r : Subtract({ScreenRect()}, covered)) fillLocked(r, fDesktop);
}

rgb_color ScreenServer::DesktopColor() const {
    if (refuse("ScreenServer::DesktopColor")) return rgb_color{0, 0, 0, 0};
    MutexLock guard(fLock);
    return fDesktop;
}

// Draws again what the server itself is responsible for. Direct windows are left alone, but their
// frames still keep the desktop colour out.
void ScreenServer::Repaint() {
    if (refuse("ScreenServer::Repaint")) return;
    MutexLock guard(fLock);
    BAutolock pixels(*fBuffer);
    std::vector<clipping_rect> covered;
    for (const auto& e : fWindows) {
        if (!e->shown) continue;
        covered.push_back(e->frame);
        if (e->paint.paints) paintPieces(e->visible, e->paint, e->frame);
    }
    for (const clipping_rect& r : Subtract({ScreenRect()}, covered)) fillLocked(r, fDesktop);
}

// --- Windows: queries ---

int32 ScreenServer::CountWindows() const {
    if (refuse("ScreenServer::CountWindows")) return 0;
    MutexLock guard(fLock);
    return static_cast<int32>(fWindows.size());
}

std::vector<clipping_rect> ScreenServer::VisiblePiecesOf(const BWindow* window) const {
    if (refuse("ScreenServer::VisiblePiecesOf")) return {};
    MutexLock guard(fLock);
    const Entry* e = find(window);
    return e != nullptr && e->shown ? e->visible : std::vector<clipping_rect>();
}

bool ScreenServer::IsConnected(const BDirectWindow* window) const {
    if (refuse("ScreenServer::IsConnected")) return false;
    MutexLock guard(fLock);
    const Entry* e = find(window);
    return e != nullptr && e->connected;
}

bool ScreenServer::InConnectionCall() {
    return tInConnectionCall;
}

// An operation made inside DirectConnected() would wait for fLock while the holder of fLock waits
// for that very call to return, and neither would go on. On true the caller must return its own
// failure value without locking.
bool ScreenServer::refuse(const char* operation) {
    if (!tInConnectionCall) return false;
    kuv::detail::PrintError(
        "%s called from DirectConnected: refused (the screen server waits for that "
        "call)\n",
        operation);
    return true;
}

// Call with fLock held; the entry may be deleted once the lock is released.
ScreenServer::Entry* ScreenServer::find(const BWindow* window) const {
    for (const auto& e : fWindows)
        if (e->window == window) return e;
    return nullptr;
}

// --- Windows: the kit's side ---

bool ScreenServer::DirectModeEnabled() const {
    // Only the exact text "0" turns direct mode off; unset or other values leave it on, as long as
    // there are pixels to draw in.
    const char* v = std::getenv("KUV_DIRECT");
    return fBits != nullptr && !(v != nullptr && std::strcmp(v, "0") == 0);
}

// Adds the window at the back and hidden. Nothing on the screen changes by that, so apply() is not
// needed.
void ScreenServer::attach(BWindow* window, const BRect& frame, bool direct) {
    auto e = std::make_unique<Entry>();
    e->window = window;
    // With direct mode off, a direct window ends up with direct false here and paints false below:
    // it is neither called nor painted, and only gets its background from notify().
    e->direct = direct && DirectModeEnabled();
    // A frame that cannot be represented becomes one pixel at the origin.
    int32 l = 0, t = 0, r = 0, b = 0;
    if (!toCoord(frame.left, -kCoordLimit, l) || !toCoord(frame.top, -kCoordLimit, t) ||
        !toCoord(frame.right, -kCoordLimit, r) || !toCoord(frame.bottom, -kCoordLimit, b)) {
        l = t = r = b = 0;
    }
    // Keeps the frame at least one pixel in each direction: left 50 with right 20 becomes 50 to
    // 50.
    e->frame = clipping_rect{l, t, std::max(l, r), std::max(t, b)};
    // Direct windows draw themselves; plain ones show as other programs' windows do.
    e->paint = WindowPaint{!direct, {216, 216, 216, 255}, {216, 216, 216, 255}, 0};
    MutexLock guard(fLock);
    e->serial = fNextSerial++;
    publish(*e);
    // The list owns its entries through plain pointers; detach() deletes them.
    fWindows.push_back(e.release());
}

// Takes the window off the screen and forgets it. The BWindow must still exist, because apply()
// publishes to it, but silent keeps DirectConnected() from being called on a subclass that is
// already gone.
void ScreenServer::detach(BWindow* window) {
    MutexLock guard(fLock);
    Entry* e = find(window);
    if (e == nullptr) return;
    if (e->shown || e->connected) {
        apply([e] {
            e->closed = true;
            e->silent = true;
        });
    }
    // The connection thread has to end before the entry is deleted, since it works on the entry's
    // Connection.
    stopConnection(*e);
    fWindows.erase(std::find(fWindows.begin(), fWindows.end(), e));
    delete e;
    // Wakes closeWindows(), which may be waiting for this window to go.
    fWindowsChanged.Broadcast();
}

bool ScreenServer::show(BWindow* window) {
    if (refuse("BWindow::Show")) return false;
    MutexLock guard(fLock);
    Entry* e = find(window);
    if (e == nullptr || e->closed) return false;
    apply([this, e]() KUV_REQUIRES(fLock) {
        // Only reaching exactly 0 brings the window to the front; further calls just count. The
        // rotation keeps the order of the others: A B C becomes C A B when C is shown.
        if (--e->hideLevel != 0) return;
        auto it = std::find(fWindows.begin(), fWindows.end(), e);
        std::rotate(fWindows.begin(), it, it + 1);
    });
    return true;
}

void ScreenServer::hide(BWindow* window) {
    if (refuse("BWindow::Hide")) return;
    MutexLock guard(fLock);
    Entry* e = find(window);
    if (e == nullptr) return;
    apply([e] { ++e->hideLevel; });
}

// Takes the window off the screen for good but keeps its entry until detach(). With notify, a
// connected window still gets its B_DIRECT_STOP call; without it, the connection ends silently.
void ScreenServer::close(BWindow* window, bool notify) {
    if (notify && refuse("BWindow::Quit")) return;
    MutexLock guard(fLock);
    Entry* e = find(window);
    if (e == nullptr || (e->closed && !e->connected)) return;
    apply([e, notify] {
        e->closed = true;
        if (!notify) e->silent = true;
    });
}

// Also false when rounding leaves the position as it was: from 10, a move by 0.3 gives 10 again
// and no change is applied.
bool ScreenServer::moveTo(BWindow* window, float x, float y, bool relative) {
    if (refuse(relative ? "BWindow::MoveBy" : "BWindow::MoveTo")) return false;
    MutexLock guard(fLock);
    Entry* e = find(window);
    if (e == nullptr) return false;
    int32 left, top;
    const double dx = relative ? e->frame.left : 0, dy = relative ? e->frame.top : 0;
    if (!toCoord(dx + x, -kCoordLimit, left) || !toCoord(dy + y, -kCoordLimit, top)) return false;
    if (left == e->frame.left && top == e->frame.top) return false;
    apply([e, left, top] {
        clipping_rect& f = e->frame;
        f = clipping_rect{left, top, left + (f.right - f.left), top + (f.bottom - f.top)};
    });
    return true;
}

// Sizes are right minus left, one less than the pixels covered: width 99 is 100 columns and width
// 0 is one. Negative sizes become 0.
bool ScreenServer::resizeTo(BWindow* window, float width, float height, bool relative) {
    if (refuse(relative ? "BWindow::ResizeBy" : "BWindow::ResizeTo")) return false;
    MutexLock guard(fLock);
    Entry* e = find(window);
    if (e == nullptr) return false;
    int32 w, h;
    const double w0 = relative ? e->frame.right - e->frame.left : 0;
    const double h0 = relative ? e->frame.bottom - e->frame.top : 0;
    if (!toCoord(w0 + width, 0, w) || !toCoord(h0 + height, 0, h)) return false;
    if (w == e->frame.right - e->frame.left && h == e->frame.bottom - e->frame.top) return false;
    apply([e, w, h] {
        e->frame.right = e->frame.left + w;
        e->frame.bottom = e->frame.top + h;
    });
    return true;
}

void ScreenServer::setPaint(BWindow* window, const WindowPaint& paint) {
    if (refuse("BWindow::SetPaint")) return;
    MutexLock guard(fLock);
    Entry* e = find(window);
    // Windows that draw themselves are passed over. For the others paints is set back to true
    // below, so the caller's structure cannot switch the server's painting off.
    if (e == nullptr || !e->paint.paints) return;
    apply([e, &paint] {
        e->paint = paint;
        e->paint.paints = true;
        if (e->paint.cell < 0) e->paint.cell = 0;
        e->repaintAll = true;
    });
}

void ScreenServer::sync() {
    if (refuse("BWindow::Sync")) return;
    // Operations are synchronous: one that another thread has under way ends before this.
    MutexLock guard(fLock);
}

// Not followed by the analysis: a window's Quit() gives its lock up by destroying the window.
bool ScreenServer::closeWindows(bool force) KUV_NO_THREAD_SAFETY_ANALYSIS {
    if (refuse("closing the windows")) return false;
    // Each window is asked once. The search starts from the front again after each answer, because
    // the list can change while fLock is released; windows added meanwhile are asked too.
    std::set<uint64> asked;
    const thread_id self = find_thread(nullptr);
    bool skipped = false;
    MutexLock guard(fLock);
    for (;;) {
        Entry* e = nullptr;
        for (const auto& p : fWindows) {
            if (asked.count(p->serial) == 0) {
                e = p;
                break;
            }
        }
        if (e == nullptr) return !skipped;
        const uint64 serial = e->serial;
        BWindow* window = e->window;
        asked.insert(serial);
        if (window->Thread() == self) {
            // A window's own thread cannot wait for itself to quit; it stays.
            skipped = true;
            continue;
        }
        auto gone = [this, serial]() KUV_REQUIRES(fLock) {
            for (const auto& p : fWindows)
                if (p->serial == serial) return false;
            return true;
        };
        if (window->Thread() >= 0) {
            // Asked on its own thread, where its messages are handled.
            e->declined = false;
            window->MessageQueue()->AddMessage(new BMessage(force ? kQuitForced : kQuitAsked));
            // Wait() gives fLock up while it sleeps, which lets detach() or declined() in; both
            // broadcast. The entry may be deleted by then, so from here on the window is looked up
            // by serial and e is not used.
            auto answered = [&]() KUV_REQUIRES(fLock) {
                if (gone()) return true;
                for (const auto& p : fWindows)
                    if (p->serial == serial) return p->declined;
                return true;
            };
            while (!answered()) fWindowsChanged.Wait(fLock);
            // One refusal ends the round; windows that have already quit stay closed.
            if (!gone()) return false;
        } else {
            // No thread to ask it on: here, with its lock, as its thread would.
            guard.Unlock();
            // QuitRequested() and Quit() run window code that may call the server, so fLock must
            // not be held around them.
            window->Lock();
            if (!force && !window->QuitRequested()) {
                window->Unlock();
                return false;
            }
            window->Quit();
            guard.Lock();
        }
    }
}

void ScreenServer::declined(BWindow* window) {
    MutexLock guard(fLock);
    if (Entry* e = find(window)) e->declined = true;
    fWindowsChanged.Broadcast();
}

// --- Applying a change ---

template <typename Change> void ScreenServer::apply(Change change) {
    // Call with fLock held. The order matters: the old state is saved before change() touches it,
    // recompute() needs the new one, and direct windows are told to leave their pixels in notify()
    // before paint() gives those to others.
    for (const auto& e : fWindows) {
        e->wasShown = e->shown;
        e->oldFrame = e->frame;
        e->oldVisible = e->visible;
    }
    change();
    recompute();
    for (const auto& e : fWindows) publish(*e);
    notify();
    paint();
    for (const auto& e : fWindows) e->repaintAll = false;
}

// Goes from front to back, so inFront holds just the frames that can cover the window at hand.
// With columns 0 to 99 in front and 50 to 149 behind on the same rows, the second keeps 100 to
// 149.
void ScreenServer::recompute() {
    std::vector<clipping_rect> inFront;
    for (const auto& e : fWindows) {
        e->shown = e->hideLevel <= 0 && !e->closed;
        if (!e->shown) {
            e->visible.clear();
            continue;
        }
        e->visible = VisiblePieces(e->frame, ScreenRect(), inFront);
        inFront.push_back(e->frame);
    }
}

void ScreenServer::publish(Entry& e) {
    e.window->publish(
        BRect(float(e.frame.left), float(e.frame.top), float(e.frame.right), float(e.frame.bottom)),
        e.hideLevel > 0 || e.closed);
}

// Splits the direct windows that need a call into those that give up pixels and the rest, and
// calls the first group first. send() returns only when the window has handled its call, so the
// pixels a window gives up are free after it.
void ScreenServer::notify() {
    struct Call {
        Entry* entry;
        uint32 state;
    };
    std::vector<Call> losing, others;
    for (const auto& p : fWindows) {
        Entry& e = *p;
        if (!e.direct) continue;
        if (e.silent) {
            // The subclass is gone: nothing to call, the connection just ends.
            e.connected = e.connected && e.shown;
            continue;
        }
        if (e.connected && !e.shown) {
            losing.push_back({&e, B_DIRECT_STOP});
        } else if (!e.connected && e.shown) {
            others.push_back({&e, B_DIRECT_START | B_BUFFER_RESET | B_CLIPPING_MODIFIED});
        } else if (e.connected) {
            // Moving from left 10 to left 30 adds B_BUFFER_MOVED, and B_CLIPPING_MODIFIED as well
            // when the visible pieces differ. With no difference found, the window is not called.
            uint32 state = B_DIRECT_MODIFY;
            const clipping_rect &f = e.frame, &o = e.oldFrame;
            if (f.left != o.left || f.top != o.top) state |= B_BUFFER_MOVED;
            if (f.right - f.left != o.right - o.left || f.bottom - f.top != o.bottom - o.top)
                state |= B_BUFFER_RESIZED;
            if (!SameRects(e.visible, e.oldVisible)) state |= B_CLIPPING_MODIFIED;
            if (state == B_DIRECT_MODIFY) continue;
            (Subtract(e.oldVisible, e.visible).empty() ? others : losing).push_back({&e, state});
        }
    }
    // A window is handed new pieces with its background painted in them. Pixels that a window
    // further down the losing group still uses are painted once it is told (a window and the
    // one behind it swapping pieces, when the front one moves).
    std::vector<clipping_rect> deferred;
    for (size_t i = 0; i < losing.size(); ++i) {
        const std::vector<clipping_rect> gained = newPieces(*losing[i].entry);
        if (!gained.empty()) {
            // Collects what the losing windows still to be told are about to give up. If columns 0
            // to 99 are gained and 60 to 99 are in use, free is 0 to 59, and taking free from
            // gained leaves 60 to 99 for later.
            std::vector<clipping_rect> inUse;
            for (size_t j = i + 1; j < losing.size(); ++j) {
                const Entry& later = *losing[j].entry;
                for (const clipping_rect& r : Subtract(later.oldVisible, later.visible))
                    inUse.push_back(r);
            }
            const std::vector<clipping_rect> free = Subtract(gained, inUse);
            paintBackground(free);
            for (const clipping_rect& r : Subtract(gained, free)) deferred.push_back(r);
        }
        send(*losing[i].entry, losing[i].state);
    }
    paintBackground(deferred);
    // Windows the server neither paints nor connects show their background too.
    for (const auto& p : fWindows)
        if (!p->direct && !p->paint.paints) paintBackground(newPieces(*p));
    // The losing windows have all been dealt with by now, so each of these gets its background and
    // then its call.
    for (const Call& c : others) {
        paintBackground(newPieces(*c.entry));
        send(*c.entry, c.state);
    }
}

// The pieces of e that need a background before its owner draws. Windows the server paints have
// none, as paint() fills them. A moved window counts whole even where its old and new frames
// overlap, because those pixels show a different part of it.
std::vector<clipping_rect> ScreenServer::newPieces(const Entry& e) const {
    if (!e.shown || e.paint.paints) return {};
    // Shown, moved or resized: all of it is new on the screen; else what was uncovered.
    const bool whole = !e.wasShown || !SameRect(e.frame, e.oldFrame);
    return whole ? e.visible : Subtract(e.visible, e.oldVisible);
}

void ScreenServer::paintBackground(const std::vector<clipping_rect>& pieces) {
    if (fBits == nullptr || pieces.empty()) return;
    // Held across the loop so that the fills count as one access.
    BAutolock pixels(*fBuffer);
    for (const clipping_rect& r : pieces) fillLocked(r, kWindowBackground);
}

// Starts the connection thread when first needed and keeps it through later stops. If no thread
// can be made, connected stays false, and the next change tries B_DIRECT_START again.
void ScreenServer::send(Entry& e, uint32 state) {
    if (!e.connection) {
        auto c = std::make_unique<Connection>();
        c->window = static_cast<BDirectWindow*>(e.window);
        c->thread = spawn_thread(Connection::run, "direct connection", B_DISPLAY_PRIORITY, c.get());
        if (c->thread < 0) {
            kuv::detail::PrintError("screen server: no connection thread for a direct window\n");
            return;
        }
        resume_thread(c->thread);
        // Only the ownership moves; the object stays where it is, so the pointer given to the
        // thread remains good.
        e.connection = std::move(c);
    }
    direct_buffer_info& info = e.connection->info;
    const bool stop = (state & B_DIRECT_MODE_MASK) == B_DIRECT_STOP;
    info.buffer_state = state;
    info.driver_state = 0;
    info.bits = fBits;
    info.bytes_per_row = fBytesPerRow;
    info.bits_per_pixel = fBitsPerPixel;
    info.pixel_format = fSpace;
    info.buffer_rows = fHeight;
    info.window_bounds = e.frame;
    // A screen with more pieces than a record holds gives the first ones: a window then
    // draws less of itself, never over another.
    const size_t count = stop ? 0 : std::min(e.visible.size(), size_t(B_DIRECT_MAX_CLIP_RECTS));
    std::copy(e.visible.begin(), e.visible.begin() + long(count), info.clip_list);
    info.clip_list_count = uint32(count);
    // Bounds the pieces handed over, not all the visible ones. With none, as on a stop, it is the
    // empty {0, 0, -1, -1}.
    info.clip_bounds =
        BoundingBox(std::vector<clipping_rect>(info.clip_list, info.clip_list + count));
    e.connection->deliver();
    e.connected = !stop;
}

void ScreenServer::stopConnection(Entry& e) {
    if (!e.connection) return;
    {
        // Setting exit under the lock keeps it from falling between the thread's test and its
        // sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> guard(e.connection->lock);
        e.connection->exit = true;
    }
    e.connection->changed.notify_all();
    // The thread uses the Connection until it returns, so it is waited for before the object is
    // freed.
    wait_for_thread(e.connection->thread, nullptr);
    e.connection.reset();
}

void ScreenServer::paint() {
    if (fBits == nullptr) return;
    // One access: a screenshot sees the screen before or after the change, never half of it.
    BAutolock pixels(*fBuffer);
    std::vector<clipping_rect> now, before;
    for (const auto& e : fWindows) {
        if (e->shown) now.push_back(e->frame);
        if (e->wasShown) before.push_back(e->oldFrame);
        if (!e->shown || !e->paint.paints) continue;
        // A window that kept its frame and paint needs only the pieces that were uncovered;
        // otherwise all it shows is drawn again.
        const bool whole = e->repaintAll || !e->wasShown || !SameRect(e->frame, e->oldFrame);
        paintPieces(whole ? e->visible : Subtract(e->visible, e->oldVisible), e->paint, e->frame);
    }
    const clipping_rect screen = ScreenRect();
    // Desktop that is bare now, less what was bare before, is what has just been exposed. A lone
    // window moving from columns 0 to 99 to columns 10 to 109 exposes 0 to 9 on its rows.
    const std::vector<clipping_rect> exposed =
        Subtract(Subtract({screen}, now), Subtract({screen}, before));
    for (const clipping_rect& r : exposed) fillLocked(r, fDesktop);
}

} // namespace platform
} // namespace kuv
