// Holds a lock for the lifetime of a scope, as the kits' BAutolock does.
#pragma once

#include "Export.h"
#include "Locker.h"

class KUV_EXPORT BAutolock {
public:
    // Locks locker (which must outlive this object); IsLocked() tells whether that succeeded.
    explicit BAutolock(BLocker* locker) : fLocker(locker), fLocked(locker && locker->Lock()) {}
    explicit BAutolock(BLocker& locker) : BAutolock(&locker) {}
    ~BAutolock() { Unlock(); }

    BAutolock(const BAutolock&) = delete;
    BAutolock& operator=(const BAutolock&) = delete;

    // Whether the lock is held by this object.
    bool IsLocked() const { return fLocked; }
    // Releases the lock before the scope ends; later calls and the destructor do nothing.
    void Unlock() {
        if (fLocked) fLocker->Unlock();
        fLocked = false;
    }

private:
    BLocker* fLocker;
    bool fLocked;
};
