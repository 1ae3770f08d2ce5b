// kuv::platform::Mutex: a plain (not recursive) lock that clang's thread-safety analysis
// follows, for the platform's own short locks; MutexLock holds one for a scope, MutexCondition
// waits with one. Where each
// stands among the other locks: LockOrder.h.
#pragma once

#include <pthread.h>

#include "ThreadAnnotations.h"

namespace kuv {
namespace platform {

class KUV_CAPABILITY("mutex") Mutex {
public:
    // A free lock.
    Mutex() { pthread_mutex_init(&fMutex, nullptr); }
    ~Mutex() { pthread_mutex_destroy(&fMutex); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits until free and takes it; gives it back.
    void lock() KUV_ACQUIRE() { pthread_mutex_lock(&fMutex); }
    void unlock() KUV_RELEASE() { pthread_mutex_unlock(&fMutex); }

private:
    friend class MutexCondition;
    pthread_mutex_t fMutex;
};

// A condition variable for a Mutex.
class MutexCondition {
public:
    // Nobody waiting.
    MutexCondition() { pthread_cond_init(&fCond, nullptr); }
    ~MutexCondition() { pthread_cond_destroy(&fCond); }
    MutexCondition(const MutexCondition&) = delete;
    MutexCondition& operator=(const MutexCondition&) = delete;

    // Gives mutex up until woken (or spuriously), then takes it back: test the condition again.
    void Wait(Mutex& mutex) KUV_REQUIRES(mutex) { pthread_cond_wait(&fCond, &mutex.fMutex); }
    void Broadcast() { pthread_cond_broadcast(&fCond); }

private:
    pthread_cond_t fCond;
};

// Holds a Mutex from construction to destruction, with a pause in between when asked.
class KUV_SCOPED_CAPABILITY MutexLock {
public:
    // Takes mutex.
    explicit MutexLock(Mutex& mutex) KUV_ACQUIRE(mutex) KUV_NO_THREAD_SAFETY_ANALYSIS
        : fMutex(mutex) {
        fMutex.lock();
    }
    ~MutexLock() KUV_RELEASE() KUV_NO_THREAD_SAFETY_ANALYSIS {
        if (fHeld) fMutex.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Gives the lock up for a while within the scope, and takes it back.
    void Unlock() KUV_RELEASE() KUV_NO_THREAD_SAFETY_ANALYSIS {
        fMutex.unlock();
        fHeld = false;
    }
    void Lock() KUV_ACQUIRE() KUV_NO_THREAD_SAFETY_ANALYSIS {
        fMutex.lock();
        fHeld = true;
    }

private:
    Mutex& fMutex;
    bool fHeld = true;
};

} // namespace platform
} // namespace kuv
