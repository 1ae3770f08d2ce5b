// A recursive lock: the thread that holds it may lock it again and must unlock as often. Where
// a lock stands among the others: platform/support/LockOrder.h.
#pragma once

#include <pthread.h>

#include "../kernel/OS.h"
#include "Export.h"
#include "ThreadAnnotations.h"

class BLocker;

namespace kuv {
namespace platform {
class Condition;
enum LockRank : int32;
KUV_EXPORT void SetLockRank(BLocker& locker, LockRank rank);
KUV_EXPORT LockRank GetLockRank(const BLocker& locker);
} // namespace platform
} // namespace kuv

class KUV_EXPORT KUV_CAPABILITY("mutex") BLocker {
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
    bool Lock() KUV_ACQUIRE();
    // Like Lock(), giving up after timeout microseconds (B_TIMED_OUT); B_OK once held.
    status_t LockWithTimeout(bigtime_t timeout) KUV_TRY_ACQUIRE(B_OK);
    // Releases one level; a thread that does not hold the lock changes nothing.
    void Unlock() KUV_RELEASE();

    // True when the calling thread holds the lock.
    bool IsLocked() const;
    // The holder, or -1 when free.
    thread_id LockingThread() const;
    // How many times the holder has locked it.
    int32 CountLocks() const;
    status_t InitCheck() const { return B_OK; }
    const char* Name() const { return fName; }

private:
    friend class kuv::platform::Condition;
    friend void kuv::platform::SetLockRank(BLocker&, kuv::platform::LockRank);
    friend kuv::platform::LockRank kuv::platform::GetLockRank(const BLocker&);

    // Gives up every level the calling thread holds, waits for one wake-up of changed (or
    // until deadline, a system_time(), unless B_INFINITE_TIMEOUT), then takes all those levels
    // back. The caller holds the lock; false when the deadline passed.
    bool waitReleased(pthread_cond_t& changed, bigtime_t deadline);

    const char* fName;
    mutable pthread_mutex_t fMutex; // guards the three below; held only inside these calls
    pthread_cond_t fFree;
    thread_id fOwner = -1;
    int32 fCount = 0;
    int32 fRank = 0; // a LockRank
};
