#include "platform/game/DirectWindow.h"

#include "platform/server/ScreenServer.h"

using kuv::platform::ScreenServer;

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
