// A recursive lock: the thread that holds it may lock it again and must unlock as often.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../kernel/OS.h"
#include "Export.h"

class KUV_EXPORT BLocker {
public:
    // An unnamed or named lock (the name is not copied: it must outlive the lock); benaphoreStyle
    // is accepted and has no effect.
    BLocker();
    explicit BLocker(const char* name);
    BLocker(const char* name, bool benaphoreStyle);
    virtual ~BLocker();

    BLocker(const BLocker&) = delete;
    BLocker& operator=(const BLocker&) = delete;

    // Waits until the lock is free or held by the caller; true once held.
    bool Lock();
    // Like Lock(), giving up after timeout microseconds (B_TIMED_OUT); B_OK once held.
    status_t LockWithTimeout(bigtime_t timeout);
    // Releases one level; a thread that does not hold the lock changes nothing.
    void Unlock();

    // True when the calling thread holds the lock.
    bool IsLocked() const;
    // The holder, or -1 when free.
    thread_id LockingThread() const;
    // How many times the holder has locked it.
    int32 CountLocks() const;
    status_t InitCheck() const { return B_OK; }
    const char* Name() const { return fName; }

private:
    friend class BCondition;

    // Gives up every level the calling thread holds, waits for one wake-up of changed (or
    // until deadline, when given), then takes all those levels back. The caller holds the
    // lock; false when the deadline passed.
    bool waitReleased(std::condition_variable& changed,
                      const std::chrono::steady_clock::time_point* deadline);

    const char* fName;
    mutable std::mutex fMutex;
    std::condition_variable fFree;
    thread_id fOwner = -1;
    int32 fCount = 0;
};
