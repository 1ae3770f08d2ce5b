#include "platform/support/Locker.h"

#include <chrono>

BLocker::BLocker() : BLocker("some BLocker") {}
BLocker::BLocker(const char* name) : fName(name != nullptr ? name : "some BLocker") {}
BLocker::BLocker(const char* name, bool) : BLocker(name) {}
BLocker::~BLocker() = default;

bool BLocker::Lock() {
    return LockWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout) {
    const thread_id self = find_thread(nullptr);
    std::unique_lock<std::mutex> guard(fMutex);
    if (fOwner == self) {
        ++fCount;
        return B_OK;
    }
    auto isFree = [this] { return fOwner == -1; };
    if (timeout == B_INFINITE_TIMEOUT) {
        fFree.wait(guard, isFree);
    } else if (!fFree.wait_for(guard, std::chrono::microseconds(timeout < 0 ? 0 : timeout),
                               isFree)) {
        return B_TIMED_OUT;
    }
    fOwner = self;
    fCount = 1;
    return B_OK;
}

void BLocker::Unlock() {
    const thread_id self = find_thread(nullptr);
    std::lock_guard<std::mutex> guard(fMutex);
    if (fOwner != self) return;
    if (--fCount == 0) {
        fOwner = -1;
        fFree.notify_one();
    }
}

bool BLocker::IsLocked() const {
    std::lock_guard<std::mutex> guard(fMutex);
    return fOwner == find_thread(nullptr);
}

thread_id BLocker::LockingThread() const {
    std::lock_guard<std::mutex> guard(fMutex);
    return fOwner;
}

int32 BLocker::CountLocks() const {
    std::lock_guard<std::mutex> guard(fMutex);
    return fCount;
}

bool BLocker::waitReleased(std::condition_variable& changed,
                           const std::chrono::steady_clock::time_point* deadline) {
    const thread_id self = find_thread(nullptr);
    std::unique_lock<std::mutex> guard(fMutex);
    if (fOwner != self) return false;
    // Letting go and starting to wait under one hold of fMutex: a thread that takes the lock
    // to change what the waiter waits for can only wake it once it waits.
    const int32 levels = fCount;
    fOwner = -1;
    fCount = 0;
    fFree.notify_one();
    bool woken = true;
    if (deadline == nullptr)
        changed.wait(guard);
    else
        woken = changed.wait_until(guard, *deadline) == std::cv_status::no_timeout;
    fFree.wait(guard, [this] { return fOwner == -1; });
    fOwner = self;
    fCount = levels;
    return woken;
}
