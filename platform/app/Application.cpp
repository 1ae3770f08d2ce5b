/*
 * Sets up the process's application object, runs its message loop in the thread that calls Run,
 * and takes the presenter and the windows down again at destruction. Both constructors go through
 * init, which claims be_app under a lock; an object that finds it taken gets B_NOT_ALLOWED and has
 * no presenter. Window questions are passed on to the ScreenServer.
 */
#include "platform/app/Application.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/app/detail/AppLink.h"
#include "platform/server/ScreenServer.h"
#include "platform/server/detail/Presenter.h"
#include "platform/support/LockOrder.h"

using kuv::platform::Presenter;
using kuv::platform::ScreenServer;

BApplication* be_app = nullptr;

namespace {

// Guards be_app while applications come and go.
std::mutex beAppLock;

bool isApplicationSignature(const char* signature) {
    static const char kPrefix[] = "application/";
    return signature != nullptr && app_link::ValidSignature(signature) &&
           strncasecmp(signature, kPrefix, sizeof kPrefix - 1) == 0 &&
           signature[sizeof kPrefix - 1] != '\0';
}

} // namespace

BApplication::BApplication(const char* signature)
    : BLooper("application"), fMadeBy(find_thread(nullptr)) {
    init(signature);
}

BApplication::BApplication(const char* signature, status_t* error)
    : BLooper("application"), fMadeBy(find_thread(nullptr)) {
    init(signature);
    if (error != nullptr) *error = fInitStatus;
}

void BApplication::init(const char* signature) {
    kuv::platform::SetLockRank(looperLock(), kuv::platform::kLockApplication);
    if (signature != nullptr)
        std::memcpy(fSignature, signature, strnlen(signature, B_MIME_TYPE_LENGTH - 1));
    // A bad signature only sets the status: the object still goes on to claim be_app.
    if (!isApplicationSignature(signature)) fInitStatus = B_BAD_VALUE;
    {
        std::lock_guard<std::mutex> guard(beAppLock);
        if (be_app != nullptr) {
            fInitStatus = B_NOT_ALLOWED;
            return;
        }
        be_app = this;
        fIsBeApp = true;
    }
    // The callback captures this, so the presenter must not outlive the object. release() passes
    // ownership to fPresenter, which the destructor deletes.
    fPresenter = Presenter::FromEnvironment([this] { PostMessage(B_QUIT_REQUESTED); }).release();
}

BApplication::~BApplication() {
    // An object that never became be_app must not close the windows or clear the pointer of the
    // one that did.
    if (!fIsBeApp) return;
    // The presenter posts to this application: it goes first.
    delete fPresenter;
    fPresenter = nullptr;
    ScreenServer::Get().closeWindows(true);
    std::lock_guard<std::mutex> guard(beAppLock);
    be_app = nullptr;
}

thread_id BApplication::Run() {
    const thread_id self = find_thread(nullptr);
    fRunThread = self;
    // Called before the loop starts, in the thread that will run it.
    ReadyToRun();
    runLoop();
    fRunThread = -1;
    return self;
}

void BApplication::Quit() {
    stopLoop();
}

bool BApplication::QuitRequested() {
    return ScreenServer::Get().closeWindows(false);
}

void BApplication::ReadyToRun() {}

status_t BApplication::GetAppInfo(app_info* info) const {
    if (info == nullptr) return B_BAD_VALUE;
    std::memset(info, 0, sizeof *info);
    // Read once, so the test and the value reported agree even if Run returns meanwhile. A
    // negative value, as Run leaves behind, selects the constructing thread instead.
    const thread_id running = fRunThread;
    info->thread = running >= 0 ? running : fMadeBy;
    info->team = static_cast<team_id>(getpid());
    info->flags = 0;
    std::memcpy(info->signature, fSignature, sizeof fSignature);
    return B_OK;
}

int32 BApplication::CountWindows() const {
    return ScreenServer::Get().CountWindows();
}
