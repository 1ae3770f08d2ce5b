// The application object: one per program, reachable as be_app. Its message loop runs on the
// thread that calls Run(), usually main(), until a quit request (B_QUIT_REQUESTED) is accepted.
//
// With KUV_PRESENT=sdl in the environment the application also shows the virtual screen in a
// desktop window (see platform/server/Presenter.h) while it exists; closing that window posts a
// quit request to the application.
//
// The application's lock is the first rung of the lock ladder (platform/support/LockOrder.h),
// before any window's: a window's thread therefore posts to be_app but never locks it.
#pragma once

#include <atomic>

#include "../support/Export.h"
#include "AppDefs.h"
#include "Looper.h"

// Longest application signature with its terminating NUL.
constexpr size_t B_MIME_TYPE_LENGTH = 256;

// What GetAppInfo tells about a running application.
struct app_info {
    thread_id thread;                   // the thread running Run(), else the one that made it
    team_id team;                       // the process
    uint32 flags;                       // launch flags; always 0 here
    char signature[B_MIME_TYPE_LENGTH]; // the signature given to the constructor
};

namespace kuv {
namespace platform {
class Presenter;
}
} // namespace kuv

class KUV_EXPORT BApplication : public BLooper {
public:
    // Becomes be_app. The signature is an "application/..." MIME type; another one still makes
    // the object, with InitCheck() B_BAD_VALUE. While another BApplication exists, this one does
    // not become be_app and InitCheck() is B_NOT_ALLOWED.
    explicit BApplication(const char* signature);
    BApplication(const char* signature, status_t* error);
    // Closes every window that is left, without asking (each direct window is disconnected
    // first), stops the presenter and clears be_app.
    ~BApplication() override;

    // B_OK, or why the object did not become be_app (see the constructor).
    status_t InitCheck() const { return fInitStatus; }

    // Calls ReadyToRun(), then handles messages on the calling thread until Quit(); returns the
    // calling thread's id. Returns at once when Quit() came first.
    thread_id Run() override;
    // Ends Run() after the message being handled. Any thread; returns at once. Unlike a plain
    // looper the application is not deleted: whoever made it destroys it after Run().
    void Quit() override;
    // Asks every window, one at a time on its own thread (a window whose thread never ran: on
    // this one, with its lock), whether it may quit, and quits those that agree; true when all
    // have gone. The first one that declines keeps itself and the windows not yet asked, and
    // the answer is false. The calling thread's own window, if any, cannot be waited for and
    // stays (false).
    bool QuitRequested() override;
    // Called by Run() on the application's thread before the first message. Does nothing
    // unless overridden.
    virtual void ReadyToRun();

    // Fills in *info: B_OK, or B_BAD_VALUE for a null info.
    status_t GetAppInfo(app_info* info) const;
    const char* Signature() const { return fSignature; }
    // Windows that exist (shown or not), in the whole program.
    int32 CountWindows() const;

private:
    void init(const char* signature);

    char fSignature[B_MIME_TYPE_LENGTH] = {};
    status_t fInitStatus = B_OK;
    bool fIsBeApp = false;
    thread_id fMadeBy;
    std::atomic<thread_id> fRunThread{-1};
    kuv::platform::Presenter* fPresenter = nullptr; // owned
};

// The application object, or null when there is none.
extern KUV_EXPORT BApplication* be_app;
