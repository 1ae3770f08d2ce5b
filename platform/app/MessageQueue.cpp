/*
 * Queues messages first in, first out in a vector, with fFirst stepping over those already taken.
 * AddMessage pushes under fLock, then bumps the generation under fSignalLock; a thread in
 * waitForMessage wakes on that and takes the message through NextMessage.
 */
#include "platform/app/MessageQueue.h"

#include <algorithm>

BMessageQueue::BMessageQueue() : fLock("message queue") {}

BMessageQueue::~BMessageQueue() {
    // Slots before fFirst still hold pointers that now belong to the callers of NextMessage.
    for (size_t i = fFirst; i < fMessages.size(); ++i) delete fMessages[i];
}

void BMessageQueue::AddMessage(BMessage* message) {
    if (message == nullptr) return;
    fLock.Lock();
    fMessages.push_back(message);
    fLock.Unlock();
    // Only after the push: a waiter reads the generation before it looks in the queue, so it finds
    // the message or sees the count move.
    wakeUp();
}

void BMessageQueue::RemoveMessage(BMessage* message) {
    fLock.Lock();
    auto it = std::find(fMessages.begin() + long(fFirst), fMessages.end(), message);
    if (it != fMessages.end()) fMessages.erase(it);
    fLock.Unlock();
}

BMessage* BMessageQueue::NextMessage() {
    fLock.Lock();
    BMessage* m = nullptr;
    if (fFirst < fMessages.size()) {
        m = fMessages[fFirst++];
        // Taken messages are dropped once they are as many as those still waiting.
        if (fFirst == fMessages.size()) {
            fMessages.clear();
            fFirst = 0;
        } else if (fFirst >= 32 && 2 * fFirst >= fMessages.size()) {
            // With 100 slots the 50th take erases 50 and shifts 50, so shifting costs at most
            // about one move per take.
            fMessages.erase(fMessages.begin(), fMessages.begin() + long(fFirst));
            fFirst = 0;
        }
    }
    fLock.Unlock();
    return m;
}

BMessage* BMessageQueue::FindMessage(int32 index) const {
    fLock.Lock();
    BMessage* m = index >= 0 && size_t(index) < fMessages.size() - fFirst
                      ? fMessages[fFirst + size_t(index)]
                      : nullptr;
    fLock.Unlock();
    return m;
}

BMessage* BMessageQueue::FindMessage(uint32 what, int32 index) const {
    BMessage* found = nullptr;
    fLock.Lock();
    if (index >= 0) {
        for (size_t i = fFirst; i < fMessages.size(); ++i) {
            BMessage* m = fMessages[i];
            // index drops only on a match: 1 skips the first match and returns the second.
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
    const size_t n = fMessages.size() - fFirst;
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
    // wakeUp holds this lock through its broadcast, so acquiring it once waits that out.
    kuv::platform::MutexLock guard(fSignalLock);
}
