#include "platform/support/Locker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/support/LockOrder.h"

namespace {

// Lock and condition waits count time on the clock of system_time().
void initCondition(pthread_cond_t& cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
}

timespec toTimespec(bigtime_t when) {
    timespec t;
    t.tv_sec = static_cast<time_t>(when / 1000000);
    t.tv_nsec = static_cast<long>(when % 1000000) * 1000;
    return t;
}

// A deadline timeout microseconds from now (B_INFINITE_TIMEOUT when it would not fit).
bigtime_t deadlineAfter(bigtime_t timeout) {
    if (timeout < 0) timeout = 0;
    const bigtime_t now = system_time();
    return timeout >= B_INFINITE_TIMEOUT - now ? B_INFINITE_TIMEOUT : now + timeout;
}

// True when woken, false when the deadline passed (B_INFINITE_TIMEOUT: no deadline).
bool waitUntil(pthread_cond_t& cond, pthread_mutex_t& mutex, bigtime_t deadline) {
    if (deadline == B_INFINITE_TIMEOUT) {
        pthread_cond_wait(&cond, &mutex);
        return true;
    }
    const timespec t = toTimespec(deadline);
    return pthread_cond_timedwait(&cond, &mutex, &t) != ETIMEDOUT;
}

#ifdef KUV_CHECK_LOCK_ORDER
// The ranked locks this thread holds, in the order taken. Deeper nesting than this is not
// checked (no path of the library comes near it).
struct HeldLocks {
    static constexpr int kMost = 32;
    const BLocker* locks[kMost];
    int32 ranks[kMost];
    int count = 0;
};
thread_local HeldLocks tHeld;

// Fails at once when a lock of a later rung is held: waiting here could deadlock with a thread
// that keeps the order.
void checkOrder(const BLocker& taking, int32 rank) {
    if (rank == 0) return;
    for (int i = 0; i < tHeld.count && i < HeldLocks::kMost; ++i) {
        if (tHeld.ranks[i] <= rank) continue;
        std::fprintf(stderr,
                     "lock order: taking \"%s\" (rank %d) while holding \"%s\" (rank %d); see "
                     "platform/support/LockOrder.h\n",
                     taking.Name(), int(rank), tHeld.locks[i]->Name(), int(tHeld.ranks[i]));
        std::fflush(stderr);
        std::abort();
    }
}

void noteTaken(const BLocker& lock, int32 rank) {
    if (rank == 0) return;
    if (tHeld.count < HeldLocks::kMost) {
        tHeld.locks[tHeld.count] = &lock;
        tHeld.ranks[tHeld.count] = rank;
    }
    ++tHeld.count;
}

// lock only names the entry: it may be gone already.
void noteReleased(const BLocker& lock, int32 rank) {
    if (rank == 0 || tHeld.count == 0) return;
    const int n = tHeld.count < HeldLocks::kMost ? tHeld.count : HeldLocks::kMost;
    // Locks may be given back in any order.
    for (int i = n - 1; i >= 0; --i) {
        if (tHeld.locks[i] != &lock) continue;
        for (int j = i; j + 1 < n; ++j) {
            tHeld.locks[j] = tHeld.locks[j + 1];
            tHeld.ranks[j] = tHeld.ranks[j + 1];
        }
        break;
    }
    --tHeld.count;
}
#else
void checkOrder(const BLocker&, int32) {}
void noteTaken(const BLocker&, int32) {}
void noteReleased(const BLocker&, int32) {}
#endif

} // namespace

namespace kuv {
namespace platform {

void SetLockRank(BLocker& locker, LockRank rank) {
    locker.fRank = rank;
}

LockRank GetLockRank(const BLocker& locker) {
    return static_cast<LockRank>(locker.fRank);
}

bool LockOrderChecked() {
#ifdef KUV_CHECK_LOCK_ORDER
    return true;
#else
    return false;
#endif
}

} // namespace platform
} // namespace kuv

BLocker::BLocker() : BLocker("some BLocker") {}
BLocker::BLocker(const char* name) : fName(name != nullptr ? name : "some BLocker") {
    pthread_mutex_init(&fMutex, nullptr);
    initCondition(fFree);
}
BLocker::BLocker(const char* name, bool) : BLocker(name) {}
BLocker::~BLocker() {
    pthread_cond_destroy(&fFree);
    pthread_mutex_destroy(&fMutex);
}

bool BLocker::Lock() KUV_NO_THREAD_SAFETY_ANALYSIS {
    return LockWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout) KUV_NO_THREAD_SAFETY_ANALYSIS {
    const thread_id self = find_thread(nullptr);
    const bigtime_t deadline =
        timeout == B_INFINITE_TIMEOUT ? B_INFINITE_TIMEOUT : deadlineAfter(timeout);
    pthread_mutex_lock(&fMutex);
    if (fOwner == self) {
        ++fCount;
        pthread_mutex_unlock(&fMutex);
        return B_OK;
    }
    checkOrder(*this, fRank);
    while (fOwner != -1) {
        if (!waitUntil(fFree, fMutex, deadline) && fOwner != -1) {
            pthread_mutex_unlock(&fMutex);
            return B_TIMED_OUT;
        }
    }
    fOwner = self;
    fCount = 1;
    pthread_mutex_unlock(&fMutex);
    noteTaken(*this, fRank);
    return B_OK;
}

void BLocker::Unlock() KUV_NO_THREAD_SAFETY_ANALYSIS {
    const thread_id self = find_thread(nullptr);
    pthread_mutex_lock(&fMutex);
    if (fOwner != self) {
        pthread_mutex_unlock(&fMutex);
        return;
    }
    const bool released = --fCount == 0;
    if (released) {
        fOwner = -1;
        pthread_cond_signal(&fFree);
    }
    // Read before letting go: once released, another thread may destroy the lock (a looper's
    // queue goes with its looper), so nothing here touches it afterwards.
    const int32 rank = fRank;
    pthread_mutex_unlock(&fMutex);
    if (released) noteReleased(*this, rank);
}

bool BLocker::IsLocked() const {
    pthread_mutex_lock(&fMutex);
    const bool mine = fOwner == find_thread(nullptr);
    pthread_mutex_unlock(&fMutex);
    return mine;
}

thread_id BLocker::LockingThread() const {
    pthread_mutex_lock(&fMutex);
    const thread_id owner = fOwner;
    pthread_mutex_unlock(&fMutex);
    return owner;
}

int32 BLocker::CountLocks() const {
    pthread_mutex_lock(&fMutex);
    const int32 count = fCount;
    pthread_mutex_unlock(&fMutex);
    return count;
}

bool BLocker::waitReleased(pthread_cond_t& changed, bigtime_t deadline) {
    const thread_id self = find_thread(nullptr);
    pthread_mutex_lock(&fMutex);
    if (fOwner != self) {
        pthread_mutex_unlock(&fMutex);
        return false;
    }
    // Letting go and starting to wait under one hold of fMutex: a thread that takes the lock
    // to change what the waiter waits for can only wake it once it waits. The lock stays in
    // this thread's ranked set: it is taken back before anything else happens here.
    const int32 levels = fCount;
    fOwner = -1;
    fCount = 0;
    pthread_cond_signal(&fFree);
    const bool woken = waitUntil(changed, fMutex, deadline);
    while (fOwner != -1) pthread_cond_wait(&fFree, &fMutex);
    fOwner = self;
    fCount = levels;
    pthread_mutex_unlock(&fMutex);
    return woken;
}
