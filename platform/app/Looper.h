// A looper: a thread that takes messages from its queue one at a time and handles each with its
// lock held.
//
// A looper lives on the heap and ends with Quit(), which deletes it: on the looper's own thread
// once the message being handled is done, from any other thread after waiting for the looper's
// thread to end. A looper whose thread never ran may also be deleted directly; deleting one whose
// thread runs stops that thread first, but its subclass's members are already gone by then, so
// prefer Quit().
#pragma once

#include <atomic>

#include "../kernel/OS.h"
#include "../support/Export.h"
#include "../support/Locker.h"
#include "../support/ThreadAnnotations.h"
#include "../support/TypeConstants.h"
#include "Message.h"
#include "MessageQueue.h"

// Asks a looper to quit: it calls QuitRequested() and quits when that returns true.
constexpr uint32 B_QUIT_REQUESTED = four_char_code("_QRQ");

// Messages a looper keeps waiting before PostMessage refuses more.
constexpr int32 B_LOOPER_PORT_DEFAULT_CAPACITY = 200;

class KUV_EXPORT KUV_CAPABILITY("mutex") BLooper {
public:
    // A looper without a thread yet (Run() starts it); not locked. portCapacity bounds the
    // messages waiting (at least 1).
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                     int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
    // Stops a thread that still runs (see above) and deletes the queued messages.
    virtual ~BLooper();

    BLooper(const BLooper&) = delete;
    BLooper& operator=(const BLooper&) = delete;

    // Starts the looper's thread; its id, or B_BAD_THREAD_STATE when it runs already, or the
    // error of spawn_thread.
    virtual thread_id Run();
    // Ends the looper and deletes it (see above). Called from another thread, it gives up the
    // caller's hold on the lock and returns once the looper is gone; messages still queued are
    // dropped.
    virtual void Quit();
    // Whether a quit request may end the looper; true unless overridden. Called with the lock
    // held, on the looper's thread.
    virtual bool QuitRequested();
    // Handles one message on the looper's thread, with the lock held: B_QUIT_REQUESTED quits
    // when QuitRequested() agrees, everything else goes to MessageReceived().
    virtual void DispatchMessage(BMessage* message);
    // A message the looper has no use of its own for. Does nothing unless overridden.
    virtual void MessageReceived(BMessage* message);

    // Queues a copy of message (the caller keeps its own) or a message of that command. B_OK;
    // B_BAD_VALUE for a null message; B_WOULD_BLOCK when the queue holds its capacity already
    // (a quit request is always taken).
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);

    // The waiting messages; the message being handled has already left it.
    BMessageQueue* MessageQueue() const { return fQueue; }
    // The message being handled, on the looper's thread; null otherwise.
    BMessage* CurrentMessage() const;
    // The looper's thread, or -1 before Run().
    thread_id Thread() const { return fThread; }
    const char* Name() const { return fName; }

    // The looper's lock: recursive, held by the looper's thread while it handles a message.
    bool Lock() KUV_ACQUIRE() KUV_NO_THREAD_SAFETY_ANALYSIS { return fLocker.Lock(); }
    void Unlock() KUV_RELEASE() KUV_NO_THREAD_SAFETY_ANALYSIS { fLocker.Unlock(); }
    status_t LockWithTimeout(bigtime_t timeout)
        KUV_TRY_ACQUIRE(B_OK) KUV_NO_THREAD_SAFETY_ANALYSIS {
        return fLocker.LockWithTimeout(timeout);
    }
    bool IsLocked() const { return fLocker.IsLocked(); }
    thread_id LockingThread() const { return fLocker.LockingThread(); }
    int32 CountLocks() const { return fLocker.CountLocks(); }

protected:
    // Handles messages on the calling thread until the looper quits.
    void runLoop();
    // Makes runLoop() return after the message being handled (any thread).
    void stopLoop();
    // Ends a running thread from a destructor on another thread; nothing on the looper's own
    // thread or when none runs.
    void stopThread();
    // Gives up every level of the lock the calling thread holds.
    void releaseLock() KUV_NO_THREAD_SAFETY_ANALYSIS;
    // The lock itself, for its rung of the lock ladder (platform/support/LockOrder.h).
    BLocker& looperLock() { return fLocker; }

private:
    static int32 threadEntry(void* data);

    char* fName; // owned (malloc)
    int32 fPriority;
    int32 fCapacity;
    BLocker fLocker;
    BMessageQueue* fQueue;
    std::atomic<thread_id> fThread{-1};
    std::atomic<bool> fQuitting{false};      // runLoop() ends
    std::atomic<bool> fDestroying{false};    // a destructor ends the thread: it must not delete
    BMessage* fCurrent = nullptr;            // the looper's thread only
    std::atomic<thread_id> fDispatching{-1}; // the thread running runLoop(), while it runs
};
