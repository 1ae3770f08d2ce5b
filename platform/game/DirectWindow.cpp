/*
 * Ties windows to the screen server's frame buffer and guards access to its pixels. A writer calls
 * LockDirectPixels, draws only when it returns true, and then calls UnlockDirectPixels once with
 * the rectangles it changed. The lock belongs to the server's buffer, not to a window, so writers
 * from different windows exclude each other.
 */
#include "platform/game/DirectWindow.h"

#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"

using kuv::platform::ScreenServer;

static_assert(kuv::platform::kMaxDirectChanges == kuv::platform::FrameBuffer::kMaxChanges,
              "the change record keeps what windows are told it keeps");

BDirectWindow::BDirectWindow(BRect frame, const char* title, window_type type, uint32 flags,
                             uint32 workspace)
    : BWindow(frame, title, lookFor(type), type, flags, workspace, true) {}

BDirectWindow::BDirectWindow(BRect frame, const char* title, window_look look, window_type type,
                             uint32 flags, uint32 workspace)
    : BWindow(frame, title, look, type, flags, workspace, true) {}

BDirectWindow::~BDirectWindow() {
    // Nothing is called on a half-destroyed window: its thread ends, its connection goes
    // without a call.
    stopThread();
    ScreenServer::Get().close(this, false);
}

void BDirectWindow::DirectConnected(direct_buffer_info*) {}

bool BDirectWindow::SupportsWindowMode(screen_id id) {
    return id == B_MAIN_SCREEN_ID && ScreenServer::Get().DirectModeEnabled();
}

// The frame buffer lock is handed from this call to UnlockDirectPixels.
bool BDirectWindow::LockDirectPixels(const void* bits) KUV_NO_THREAD_SAFETY_ANALYSIS {
    ScreenServer& server = ScreenServer::Get();
    // Null is refused first, since it would otherwise match a server whose Bits() is null. A false
    // return leaves the lock untaken, so the caller must not unlock.
    if (bits == nullptr || bits != server.Bits()) return false;
    server.Buffer().Lock();
    return true;
}

void BDirectWindow::UnlockDirectPixels(const clipping_rect* changed,
                                       int32 count) KUV_NO_THREAD_SAFETY_ANALYSIS {
    kuv::platform::FrameBuffer& buffer = ScreenServer::Get().Buffer();
    // Changes are recorded while the lock is still held, together with the pixels they describe;
    // with count 0, changed is never read.
    for (int32 i = 0; i < count; ++i) buffer.Changed(changed[i]);
    buffer.Unlock();
}

bool BDirectWindow::DirectChangesWatched() {
    return ScreenServer::Get().Buffer().Watched();
}
