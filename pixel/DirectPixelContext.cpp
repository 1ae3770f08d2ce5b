#include "pixel/DirectPixelContext.h"

#include <cstring>

#include "platform/interface/Screen.h"
#include "platform/support/Autolock.h"
#include "platform/support/LockOrder.h"

namespace kuv {
namespace pixel {

namespace {

int32 saturate(int64 v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32>(v));
}

// Inclusive screen rectangle to the exclusive right/bottom form of window_bounds.
clipping_rect exclusiveBounds(const clipping_rect& r) {
    return clipping_rect{r.left, r.top, saturate(int64(r.right) + 1),
                         saturate(int64(r.bottom) + 1)};
}

int32 mainScreenRows() {
    const BRect frame = BScreen(B_MAIN_SCREEN_ID).Frame();
    return frame.IsValid() ? static_cast<int32>(frame.bottom - frame.top) + 1 : 0;
}

} // namespace

DirectPixelContext::DirectPixelContext()
    : fake_fullscreen(false), saved_clip_list_count(0),
      saved_clip_list(nullptr), saved_window_bounds{0, 0, 0, 0} {
    kuv::platform::SetLockRank(*this, kuv::platform::kLockDirectSurface);
}

DirectPixelContext::~DirectPixelContext() {
    // A context going away never waits for a connection that may not come.
    AbandonWait();
    fakeFullscreen(false);
}

void DirectPixelContext::AbandonWait() {
    BAutolock hold(this);
    wait_abandoned = true;
    connection_changed.Broadcast();
}

void DirectPixelContext::ResumeWaiting() {
    wait_abandoned = false;
}

bool DirectPixelContext::WaitAbandoned() const {
    return wait_abandoned;
}

bool DirectPixelContext::awaitConnection() {
    BAutolock hold(this);
    connection_changed.Wait(*this, [this] { return pixel_valid || wait_abandoned; });
    return pixel_valid;
}

bool DirectPixelContext::ValidatePixelInfo() {
    return awaitConnection();
}

bool DirectPixelContext::LockPixels(bool wait) {
    Lock();
    if (wait) awaitConnection();
    if (!pixel_valid) {
        Unlock();
        return false;
    }
    holds_screen = BDirectWindow::LockDirectPixels(pixel_ptr);
    return true;
}

bool DirectPixelContext::ChangesWatched() const {
    return holds_screen && BDirectWindow::DirectChangesWatched();
}

void DirectPixelContext::UnlockPixels() {
    // A drawing writes only through the clip list, inside the drawing area.
    const clipping_rect area = {window_bounds.left, window_bounds.top, window_bounds.right - 1,
                                window_bounds.bottom - 1};
    UnlockPixels(&area, 1);
}

void DirectPixelContext::UnlockPixels(const clipping_rect* changed, int32 count) {
    if (holds_screen) BDirectWindow::UnlockDirectPixels(changed, count);
    holds_screen = false;
    Unlock();
}

void DirectPixelContext::DirectConnected(direct_buffer_info* info) {
    if (info == nullptr) return;
    const uint32 mode = info->buffer_state & B_DIRECT_MODE_MASK;
    if (mode != B_DIRECT_START && mode != B_DIRECT_MODIFY) {
        BAutolock hold(this);
        pixel_valid = false;
        return;
    }
    // Copied before locking, so the drawing thread is held up as briefly as possible. The
    // count never exceeds what the record holds.
    uint32 count = info->clip_list_count;
    if (count > B_DIRECT_MAX_CLIP_RECTS) count = B_DIRECT_MAX_CLIP_RECTS;
    clipping_rect* clips = nullptr;
    if (count > 0) {
        clips = new clipping_rect[count];
        std::memcpy(clips, info->clip_list, count * sizeof(clipping_rect));
    }
    BAutolock hold(this);
    takeGeometry(*info, clips, static_cast<int32>(count));
    pixel_valid = true;
    connection_changed.Broadcast();
}

void DirectPixelContext::takeGeometry(const direct_buffer_info& info, clipping_rect* clips,
                                      int32 count) {
    pixel_ptr = info.bits;
    pixel_type = static_cast<color_space>(info.pixel_format & 0xfff);
    pixel_size = static_cast<int32>((info.bits_per_pixel + 1) / 8);
    // A 32-bit frame buffer keeps the platform's 32-bit memory order (blue, green, red, alpha),
    // as the bitmaps copied into it do: colours set on the screen itself must match them.
    pixel_bgr = pixel_size == 4;
    pixel_w = pixel_size > 0 ? info.bytes_per_row / pixel_size : 0;
    // The real number of rows: a screen need not be three quarters as high as it is wide.
    pixel_h = info.buffer_rows != 0 ? info.buffer_rows : mainScreenRows();

    const clipping_rect bounds = exclusiveBounds(info.window_bounds);
    if (!fake_fullscreen) {
        window_bounds = bounds;
        pixel_wall = pixel_wplus =
            saturate((int64(info.window_bounds.right) - info.window_bounds.left) * pixel_size);
        delete[] clip_list;
        clip_list = clips;
        clip_list_count = count;
    } else {
        saved_window_bounds = bounds;
        delete[] saved_clip_list;
        saved_clip_list = clips;
        saved_clip_list_count = count;
    }
}

void DirectPixelContext::fakeFullscreen(bool on) {
    BAutolock hold(this);
    if (fake_fullscreen == on) return;
    if (on) {
        // The mode changes only once connected, under the lock: a notification that arrives
        // during the wait still lands in the live geometry, which is then put aside whole.
        if (!awaitConnection() || fake_fullscreen) return;
        saved_clip_list_count = clip_list_count;
        saved_clip_list = clip_list;
        saved_window_bounds = window_bounds;
        clip_list = new clipping_rect[1]{{0, 0, pixel_w - 1, pixel_h - 1}};
        clip_list_count = 1;
        window_bounds = clipping_rect{0, 0, pixel_w, pixel_h};
        fake_fullscreen = true;
    } else {
        if (clip_list != saved_clip_list) delete[] clip_list;
        clip_list_count = saved_clip_list_count;
        clip_list = saved_clip_list;
        window_bounds = saved_window_bounds;
        saved_clip_list = nullptr;
        saved_clip_list_count = 0;
        fake_fullscreen = false;
    }
    // Still under the lock, so the validation reads pixel_valid as notifications leave it.
    AssertPixelInfo();
}

} // namespace pixel
} // namespace kuv
