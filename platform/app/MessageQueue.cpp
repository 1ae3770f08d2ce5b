#include "platform/app/MessageQueue.h"

#include <algorithm>

BMessageQueue::BMessageQueue() : fLock("message queue") {}

BMessageQueue::~BMessageQueue() {
    for (BMessage* m : fMessages) delete m;
}

void BMessageQueue::AddMessage(BMessage* message) {
    if (message == nullptr) return;
    fLock.Lock();
    fMessages.push_back(message);
    fLock.Unlock();
    wakeUp();
}

void BMessageQueue::RemoveMessage(BMessage* message) {
    fLock.Lock();
    auto it = std::find(fMessages.begin(), fMessages.end(), message);
    if (it != fMessages.end()) fMessages.erase(it);
    fLock.Unlock();
}

BMessage* BMessageQueue::NextMessage() {
    fLock.Lock();
    BMessage* m = nullptr;
    if (!fMessages.empty()) {
        m = fMessages.front();
        fMessages.pop_front();
    }
    fLock.Unlock();
    return m;
}

BMessage* BMessageQueue::FindMessage(int32 index) const {
    fLock.Lock();
    BMessage* m =
        index >= 0 && size_t(index) < fMessages.size() ? fMessages[size_t(index)] : nullptr;
    fLock.Unlock();
    return m;
}

BMessage* BMessageQueue::FindMessage(uint32 what, int32 index) const {
    BMessage* found = nullptr;
    fLock.Lock();
    if (index >= 0) {
        for (BMessage* m : fMessages) {
            if (m->what == what && index-- == 0) {
                found = m;
                break;
            }
        }
    }
    fLock.Unlock();
    return found;
}

int32 BMessageQueue::CountMessages() const {
    fLock.Lock();
    const size_t n = fMessages.size();
    fLock.Unlock();
    return n > size_t(INT32_MAX) ? INT32_MAX : int32(n);
}

bool BMessageQueue::IsEmpty() const {
    return CountMessages() == 0;
}

bool BMessageQueue::Lock() {
    return fLock.Lock();
}

void BMessageQueue::Unlock() {
    fLock.Unlock();
}

bool BMessageQueue::IsLocked() const {
    return fLock.IsLocked();
}

void BMessageQueue::wakeUp() {
    wakeUp([] {});
}

void BMessageQueue::settle() {
    kuv::platform::MutexLock guard(fSignalLock);
}
