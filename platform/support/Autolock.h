// Holds a lock for the lifetime of a scope, as the kits' BAutolock does.
#pragma once

#include "Export.h"
#include "Locker.h"
#include "ThreadAnnotations.h"

class KUV_EXPORT KUV_SCOPED_CAPABILITY BAutolock {
public:
    // Locks locker (which must outlive this object); IsLocked() tells whether that succeeded.
    // (The analysis takes the lock as held: a null locker is for callers that hold no lock.)
    explicit BAutolock(BLocker* locker) KUV_ACQUIRE(locker) KUV_NO_THREAD_SAFETY_ANALYSIS
        : fLocker(locker),
          fLocked(locker && locker->Lock()) {}
    explicit BAutolock(BLocker& locker) KUV_ACQUIRE(locker) : BAutolock(&locker) {}
    ~BAutolock() KUV_RELEASE() { Unlock(); }

    BAutolock(const BAutolock&) = delete;
    BAutolock& operator=(const BAutolock&) = delete;

    // Whether the lock is held by this object.
    bool IsLocked() const { return fLocked; }
    // Releases the lock before the scope ends; later calls and the destructor do nothing.
    void Unlock() KUV_RELEASE() KUV_NO_THREAD_SAFETY_ANALYSIS {
        if (fLocked) fLocker->Unlock();
        fLocked = false;
    }

private:
    BLocker* fLocker;
    bool fLocked;
};
