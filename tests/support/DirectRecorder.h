// A direct window that records every notification it gets, for the window and screen tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/game/DirectWindow.h"
#include "platform/kernel/OS.h"

namespace kuvtest {

// One DirectConnected call as the window saw it.
struct Notice {
    uint32 state;                     // buffer_state, flags included
    clipping_rect bounds;             // window_bounds
    std::vector<clipping_rect> clips; // copy of the clip list
    void* bits;
    int32 bytesPerRow;
    uint32 bitsPerPixel;
    color_space format;
    int32 rows;
    thread_id thread; // the thread that called
    BRect frameSeen;  // Frame() during the call
    bool hiddenSeen;  // IsHidden() during the call

    uint32 mode() const { return state & B_DIRECT_MODE_MASK; }
};

class DirectRecorder : public BDirectWindow {
public:
    explicit DirectRecorder(BRect frame, const char* title = "recorder")
        : BDirectWindow(frame, title, B_TITLED_WINDOW, 0) {}

    // As a display does: disconnect while the members still exist.
    ~DirectRecorder() override {
        Hide();
        Sync();
        if (onDestroy) onDestroy();
    }

    void DirectConnected(direct_buffer_info* info) override {
        Notice n{
            info->buffer_state,
            info->window_bounds,
            std::vector<clipping_rect>(info->clip_list, info->clip_list + info->clip_list_count),
            info->bits,
            info->bytes_per_row,
            info->bits_per_pixel,
            info->pixel_format,
            info->buffer_rows,
            find_thread(nullptr),
            Frame(),
            IsHidden()};
        {
            std::lock_guard<std::mutex> guard(lock);
            notices.push_back(n);
        }
        changed.notify_all();
        if (during) during(info);
    }

    // Everything recorded since the last call.
    std::vector<Notice> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Notice> out;
        out.swap(notices);
        return out;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return notices.size();
    }

    std::function<void(direct_buffer_info*)> during; // runs inside each call, on its thread
    std::function<void()> onDestroy;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Notice> notices;
};

// A gate a call can wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    // True once a thread waits at the gate (or timeout microseconds pass: false).
    bool awaitWaiter(bigtime_t timeout = 5000000) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::microseconds(timeout),
                                [this] { return waiting > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};

} // namespace kuvtest
