/*
 * Joins a message looper to a window whose frame and visibility the screen server decides.
 * Showing, moving and resizing go to the server first, and the thread start or notification
 * follows only if that call returns true. The getters read a local copy of the state, which
 * publish() replaces under fStateLock. Move and resize notifications pass through the window's own
 * queue and come back in DispatchMessage(), which calls the hooks.
 */
#include "platform/interface/Window.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/server/ScreenServer.h"
#include "platform/support/LockOrder.h"

using kuv::platform::ScreenServer;
using kuv::platform::WindowPaint;

window_look BWindow::lookFor(window_type type) {
    switch (type) {
    case B_MODAL_WINDOW:
        return B_MODAL_WINDOW_LOOK;
    case B_DOCUMENT_WINDOW:
        return B_DOCUMENT_WINDOW_LOOK;
    case B_BORDERED_WINDOW:
        return B_BORDERED_WINDOW_LOOK;
    case B_FLOATING_WINDOW:
        return B_FLOATING_WINDOW_LOOK;
    default:
        // Titled and untyped windows end here, and so does any value outside the enumeration.
        return B_TITLED_WINDOW_LOOK;
    }
}

namespace {

std::string threadName(const char* title) {
    // A std::string cannot be built from a null pointer, so a null title leaves just the prefix.
    return std::string("w>") + (title != nullptr ? title : "");
}

} // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : BWindow(frame, title, lookFor(type), type, flags, workspace, false) {}

BWindow::BWindow(BRect frame, const char* title, window_look look, window_type type, uint32 flags,
                 uint32 workspace)
    : BWindow(frame, title, look, type, flags, workspace, false) {}

BWindow::BWindow(BRect frame, const char* title, window_look look, window_type type, uint32 flags,
                 uint32 workspace, bool direct)
    : BLooper(threadName(title).c_str(), B_DISPLAY_PRIORITY), fLook(look), fType(type),
      fFlags(flags), fWorkspaces(workspace), fTitle(strdup(title != nullptr ? title : "")) {
    kuv::platform::SetLockRank(looperLock(), kuv::platform::kLockWindow);
    // Attaching comes last, when every member has its value, because it hands this window to the
    // server.
    ScreenServer::Get().attach(this, frame, direct);
}

BWindow::~BWindow() {
    // The thread goes first: a handler still running could use the title or call the server for a
    // window already detached.
    stopThread();
    ScreenServer::Get().detach(this);
    std::free(fTitle);
}

void BWindow::publish(const BRect& frame, bool hidden) {
    // All four edges change under the lock, so Frame() cannot return a mix of old and new ones.
    kuv::platform::MutexLock guard(fStateLock);
    fFrame = frame;
    fHidden = hidden;
}

void BWindow::Show() {
    if (!ScreenServer::Get().show(this)) return;
    bool start;
    {
        kuv::platform::MutexLock guard(fStateLock);
        // Test and set share one lock, so when two threads call Show() together only one of them
        // starts the looper. Run() waits until the lock is released, since no other lock may be
        // taken under a leaf lock.
        start = !fStarted;
        fStarted = true;
    }
    if (start) Run();
}

void BWindow::Hide() {
    ScreenServer::Get().hide(this);
}

bool BWindow::IsHidden() const {
    kuv::platform::MutexLock guard(fStateLock);
    return fHidden;
}

BRect BWindow::Frame() const {
    kuv::platform::MutexLock guard(fStateLock);
    return fFrame;
}

BRect BWindow::Bounds() const {
    // One copy serves both sizes, so they belong to the same moment even if another thread resizes
    // the window.
    const BRect f = Frame();
    return BRect(0, 0, f.Width(), f.Height());
}

// The notifications of a changed frame, handled on the window's own thread.
void BWindow::postMoved() {
    BMessage m(B_WINDOW_MOVED);
    m.AddInt64("when", system_time());
    // Read back from the published frame, not passed in, because the server rounds the requested
    // position.
    m.AddPoint("where", Frame().LeftTop());
    PostMessage(&m);
}

void BWindow::postResized() {
    const BRect f = Frame();
    BMessage m(B_WINDOW_RESIZED);
    m.AddInt64("when", system_time());
    m.AddFloat("width", f.Width());
    m.AddFloat("height", f.Height());
    PostMessage(&m);
}

void BWindow::MoveTo(BPoint where) {
    MoveTo(where.x, where.y);
}

void BWindow::MoveTo(float x, float y) {
    if (!ScreenServer::Get().moveTo(this, x, y, false)) return;
    postMoved();
}

void BWindow::MoveBy(float dx, float dy) {
    // With true the values are offsets, and the server does the adding; adding them to Frame()
    // here could lose a move made by another thread in between.
    if (!ScreenServer::Get().moveTo(this, dx, dy, true)) return;
    postMoved();
}

void BWindow::ResizeTo(float width, float height) {
    if (!ScreenServer::Get().resizeTo(this, width, height, false)) return;
    postResized();
}

void BWindow::ResizeBy(float dx, float dy) {
    if (!ScreenServer::Get().resizeTo(this, dx, dy, true)) return;
    postResized();
}

void BWindow::Sync() const {
    ScreenServer::Get().sync();
}

bool BWindow::QuitRequested() {
    return true;
}

void BWindow::Quit() {
    // Inside DirectConnected the server waits for the caller, so close() refuses (with its
    // line), and the window stays.
    if (ScreenServer::InConnectionCall()) {
        ScreenServer::Get().close(this, true);
        return;
    }
    ScreenServer::Get().close(this, true);
    // This comes last because ending the looper deletes the window; no member may be used
    // afterwards.
    BLooper::Quit();
}

void BWindow::DispatchMessage(BMessage* message) {
    switch (message->what) {
    case B_WINDOW_RESIZED: {
        float width = 0, height = 0;
        message->FindFloat("width", &width);
        message->FindFloat("height", &height);
        FrameResized(width, height);
        break;
    }
    case B_WINDOW_MOVED: {
        BPoint where;
        message->FindPoint("where", &where);
        FrameMoved(where);
        break;
    }
    case ScreenServer::kQuitAsked:
        if (QuitRequested()) {
            // The window may be gone when this returns, so nothing after it in this function
            // touches a member.
            Quit();
        } else {
            ScreenServer::Get().declined(this);
        }
        break;
    // Unlike the case above, this does not ask QuitRequested(), so an override cannot refuse.
    case ScreenServer::kQuitForced:
        Quit();
        break;
    default:
        BLooper::DispatchMessage(message);
        break;
    }
}

void BWindow::MessageReceived(BMessage* message) {
    BLooper::MessageReceived(message);
}

void BWindow::FrameResized(float, float) {}

void BWindow::FrameMoved(BPoint) {}

const char* BWindow::Title() const {
    kuv::platform::MutexLock guard(fStateLock);
    // The pointer is null if strdup() ran out of memory; callers then get an empty string.
    return fTitle != nullptr ? fTitle : "";
}

void BWindow::SetTitle(const char* title) {
    kuv::platform::MutexLock guard(fStateLock);
    // The old title stays valid until here, as promised.
    std::free(fTitle);
    fTitle = strdup(title != nullptr ? title : "");
}

void BWindow::SetPaint(rgb_color color) {
    // A plain colour travels as two equal ones with cell size 0, so both forms share one path to
    // the server.
    SetPaint(color, color, 0);
}

void BWindow::SetPaint(rgb_color first, rgb_color second, int32 cellSize) {
    ScreenServer::Get().setPaint(this, WindowPaint{true, first, second, cellSize});
}
