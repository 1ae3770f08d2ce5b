#include "platform/app/Looper.h"

#include <cstdlib>
#include <cstring>

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : fName(strdup(name != nullptr ? name : "looper")), fPriority(priority),
      fCapacity(portCapacity > 0 ? portCapacity : 1), fLocker(fName), fQueue(new BMessageQueue) {}

BLooper::~BLooper() {
    stopThread();
    delete fQueue;
    std::free(fName);
}

thread_id BLooper::Run() {
    if (fThread >= 0) return B_BAD_THREAD_STATE;
    const thread_id t = spawn_thread(threadEntry, fName, fPriority, this);
    if (t < 0) return t;
    fThread = t;
    resume_thread(t);
    return t;
}

int32 BLooper::threadEntry(void* data) {
    BLooper* looper = static_cast<BLooper*>(data);
    looper->runLoop();
    // A destructor on another thread that stopped us owns the object; otherwise Quit() ended
    // the loop, and the looper goes with its thread once the quitter has let go of it.
    if (!looper->fDestroying) {
        looper->fQueue->settle();
        delete looper;
    }
    return 0;
}

void BLooper::runLoop() {
    fDispatching = find_thread(nullptr);
    while (!fQuitting) {
        BMessage* m = fQueue->waitForMessage([this] { return fQuitting.load(); });
        if (m == nullptr) break;
        fLocker.Lock();
        fCurrent = m;
        DispatchMessage(m);
        fCurrent = nullptr;
        fLocker.Unlock();
        delete m;
    }
    fDispatching = -1;
}

void BLooper::stopLoop() {
    fQueue->wakeUp([this] { fQuitting = true; });
}

void BLooper::releaseLock() {
    while (fLocker.IsLocked()) fLocker.Unlock();
}

void BLooper::stopThread() {
    const thread_id t = fThread;
    if (t < 0 || t == find_thread(nullptr)) return;
    fDestroying = true;
    stopLoop();
    releaseLock();
    wait_for_thread(t, nullptr);
    fThread = -1;
}

void BLooper::Quit() {
    const thread_id t = fThread;
    const thread_id self = find_thread(nullptr);
    if (t >= 0 && t == self) {
        // The loop finishes the message being handled, then deletes the looper.
        fQuitting = true;
        return;
    }
    if (t >= 0) {
        releaseLock();
        // The last touch of the looper: from here on it may delete itself at any moment.
        stopLoop();
        wait_for_thread(t, nullptr);
        return;
    }
    releaseLock();
    delete this;
}

bool BLooper::QuitRequested() {
    return true;
}

void BLooper::DispatchMessage(BMessage* message) {
    if (message->what == B_QUIT_REQUESTED) {
        if (QuitRequested()) Quit();
        return;
    }
    MessageReceived(message);
}

void BLooper::MessageReceived(BMessage*) {}

status_t BLooper::PostMessage(uint32 command) {
    BMessage m(command);
    return PostMessage(&m);
}

status_t BLooper::PostMessage(BMessage* message) {
    if (message == nullptr) return B_BAD_VALUE;
    // Counting and adding under the queue's lock keeps concurrent posts within the capacity.
    fQueue->Lock();
    status_t result = B_OK;
    if (message->what != B_QUIT_REQUESTED && fQueue->CountMessages() >= fCapacity) {
        result = B_WOULD_BLOCK;
    } else {
        fQueue->AddMessage(new BMessage(*message));
    }
    fQueue->Unlock();
    return result;
}

BMessage* BLooper::CurrentMessage() const {
    return fDispatching == find_thread(nullptr) ? fCurrent : nullptr;
}
