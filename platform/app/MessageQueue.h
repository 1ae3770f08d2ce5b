// The messages waiting for a looper, oldest first. The queue owns the messages in it.
//
// Every member may be called from any thread. A pointer found in the queue stays valid only
// while the message is in it: the looper takes messages out and deletes them once handled, so a
// thread other than the looper's that finds a message and then removes it holds Lock() across
// both calls.
#pragma once

#include <vector>

#include "../support/Export.h"
#include "../support/Locker.h"
#include "../support/Mutex.h"
#include "../support/ThreadAnnotations.h"
#include "Message.h"

class BLooper;

class KUV_EXPORT BMessageQueue {
public:
    BMessageQueue();
    // Deletes the messages still queued.
    virtual ~BMessageQueue();

    BMessageQueue(const BMessageQueue&) = delete;
    BMessageQueue& operator=(const BMessageQueue&) = delete;

    // Appends message and takes it over; a null message is ignored.
    void AddMessage(BMessage* message);
    // Takes message out of the queue without deleting it: the caller owns it from now on and
    // deletes it. A message that is not in the queue is left alone.
    void RemoveMessage(BMessage* message);
    // Removes the oldest message and hands it to the caller (who deletes it); null when empty.
    BMessage* NextMessage();

    // The index-th message, counting from the oldest; null past the last one.
    BMessage* FindMessage(int32 index) const;
    // The index-th message whose what is `what`; null when there are not that many.
    BMessage* FindMessage(uint32 what, int32 index = 0) const;
    int32 CountMessages() const;
    bool IsEmpty() const;

    // Holds the queue still across several calls (recursive: every member takes it too).
    bool Lock() KUV_NO_THREAD_SAFETY_ANALYSIS;
    void Unlock() KUV_NO_THREAD_SAFETY_ANALYSIS;
    bool IsLocked() const;

private:
    friend class BLooper;

    // Waits until a message is there and takes it, or returns null once *stop is set (checked
    // whenever the queue is woken). The queue's lock is not held while waiting.
    template <typename Stop> BMessage* waitForMessage(const Stop& stop);
    // Wakes a thread waiting in waitForMessage so it looks at its stop condition again;
    // change() runs first, under the same lock, so the waiter sees it.
    void wakeUp();
    template <typename Change> void wakeUp(const Change& change);
    // Returns once every wakeUp() under way has left the queue: after it, a waiter that saw a
    // change may destroy the queue.
    void settle();

    mutable BLocker fLock;
    // The queue is fMessages from fFirst on; the taken ones before it are dropped in bulk.
    std::vector<BMessage*> fMessages; // guarded by fLock
    size_t fFirst = 0;                // guarded by fLock

    // Wake-ups: a counter bumped on every change, so a waiter cannot miss one.
    kuv::platform::Mutex fSignalLock; // a leaf
    kuv::platform::MutexCondition fSignal;
    uint64 fGeneration KUV_GUARDED_BY(fSignalLock) = 0;
};

template <typename Change> void BMessageQueue::wakeUp(const Change& change) {
    // Notified under the lock: the waiter cannot get past the lock, and so cannot destroy
    // the queue, before this is done with it.
    kuv::platform::MutexLock guard(fSignalLock);
    change();
    ++fGeneration;
    fSignal.Broadcast();
}

template <typename Stop> BMessage* BMessageQueue::waitForMessage(const Stop& stop) {
    for (;;) {
        uint64 seen;
        {
            kuv::platform::MutexLock guard(fSignalLock);
            seen = fGeneration;
        }
        if (stop()) return nullptr;
        if (BMessage* m = NextMessage()) return m;
        kuv::platform::MutexLock guard(fSignalLock);
        while (fGeneration == seen) fSignal.Wait(fSignalLock);
    }
}
