// Message queues, loopers and windows: what is queued and found, where and how messages are
// handled, quitting from every side, and the resize notification.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/Looper.h"
#include "platform/app/MessageQueue.h"
#include "platform/interface/Window.h"
#include "platform/server/ScreenServer.h"
#include "support/Eventually.h"

namespace {

using kuvtest::eventually;
using kuvtest::mustReturn;

// Checks message queues, loopers and windows from the test's thread while the loopers work on
// threads of their own. Recording subclasses copy what they see into mutex-guarded lists or
// atomics, and the tests poll these with eventually. Before Run() or Show() nothing drains a
// queue, so several tests fill it first and inspect it at rest. Quit() ends in the object's
// deletion, so what a test needs afterwards, such as a thread id or a destruction flag, is kept
// outside the object.
constexpr uint32 kA = four_char_code("aaaa");
constexpr uint32 kB = four_char_code("bbbb");
constexpr uint32 kC = four_char_code("cccc");

TEST(MessageQueue, FindsRemovesAndHandsOutInOrder) {
    BMessageQueue q;
    BMessage* m[4] = {new BMessage(kA), new BMessage(kB), new BMessage(kA), new BMessage(kC)};
    for (BMessage* x : m) q.AddMessage(x);
    // A null message is ignored, so the count below stays at 4.
    q.AddMessage(nullptr);
    EXPECT_EQ(q.CountMessages(), 4);
    EXPECT_EQ(q.FindMessage(kA, 0), m[0]);
    // The index counts only messages with the given code: kA at 1 is m[2], although it is third in
    // the queue.
    EXPECT_EQ(q.FindMessage(kA, 1), m[2]);
    EXPECT_EQ(q.FindMessage(kA, 2), nullptr);
    EXPECT_EQ(q.FindMessage(kA, -1), nullptr);
    EXPECT_EQ(q.FindMessage(kC), m[3]);
    // The int32 cast selects the overload that takes a position in the queue instead of a message
    // code.
    EXPECT_EQ(q.FindMessage(int32(1)), m[1]);
    EXPECT_EQ(q.FindMessage(int32(4)), nullptr);
    EXPECT_EQ(q.FindMessage(int32(-1)), nullptr);

    q.RemoveMessage(m[2]);
    EXPECT_EQ(q.CountMessages(), 3);
    EXPECT_EQ(q.FindMessage(kA, 1), nullptr);
    delete m[2]; // removed messages belong to the caller
    // It has the same code as the queued m[0], so the unchanged count shows that removal goes by
    // address and not by code.
    BMessage stranger(kA);
    q.RemoveMessage(&stranger);
    EXPECT_EQ(q.CountMessages(), 3);

    // Taking a message also hands over its ownership, hence the delete.
    BMessage* first = q.NextMessage();
    EXPECT_EQ(first, m[0]);
    delete first;
    EXPECT_FALSE(q.IsEmpty());
    // m[1] and m[3] stay queued: the queue deletes them.
}

TEST(MessageQueue, ConcurrentProducersAndAConsumer) {
    BMessageQueue q;
    constexpr int kThreads = 4, kEach = 500;
    std::atomic<int> taken{0};
    std::thread consumer([&] {
        // NextMessage() gives null when the queue is empty, so only real messages count towards
        // the 2000. A lost message would keep this loop, and the join below, from ending.
        while (taken < kThreads * kEach) {
            if (BMessage* m = q.NextMessage()) {
                delete m;
                ++taken;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) q.AddMessage(new BMessage(kA));
        });
    for (std::thread& t : producers) t.join();
    consumer.join();
    EXPECT_TRUE(q.IsEmpty());
}

// A looper that records how each message reached it.
class Recorder : public BLooper {
public:
    // One handled message, with the state of the looper at that moment. seq and from start at -1,
    // which no sender uses.
    struct Seen {
        uint32 what;
        int32 seq;
        int32 from;
        thread_id thread;
        bool locked;
        bool current;
    };

    // destroyed is not owned and may be null; when given, it must outlive the looper.
    explicit Recorder(std::atomic<bool>* destroyed = nullptr, int32 capacity = 200)
        : BLooper("recorder", B_NORMAL_PRIORITY, capacity), destroyed(destroyed) {}
    // This body runs before the BLooper destructor, so the flag can be true while the base part
    // and its thread are still ending. Tests that need the thread gone wait for it as well.
    ~Recorder() override {
        if (destroyed) *destroyed = true;
    }

    void MessageReceived(BMessage* m) override {
        Seen s{m->what, -1, -1, find_thread(nullptr), IsLocked(), CurrentMessage() == m};
        m->FindInt32("seq", &s.seq);
        m->FindInt32("from", &s.from);
        {
            // The mutex is released before Quit() below, since quitting leads to the deletion of
            // the object that holds it.
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(s);
        }
        if (m->what == kC) Quit(); // on its own thread: after this message, the looper goes
    }
    // Read on the looper's thread while a test may change it, hence the atomic.
    bool QuitRequested() override { return mayQuit; }

    // Returns a copy, so a test can walk the list while the looper goes on adding to it.
    std::vector<Seen> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

    std::atomic<bool>* destroyed;
    std::atomic<bool> mayQuit{true};
    std::mutex lock;
    std::vector<Seen> seen;
};

TEST(Looper, HandlesMessagesOnItsThreadLockedAndInOrder) {
    std::atomic<bool> destroyed{false};
    // Four senders post 400 messages in all. With the default capacity of 200 they could get ahead
    // of the looper and have posts refused.
    auto* r = new Recorder(&destroyed, 10000);
    const thread_id t = r->Run();
    ASSERT_GT(t, 0);
    // A second Run() is refused and leaves the first thread in place.
    EXPECT_EQ(r->Run(), B_BAD_THREAD_STATE);
    EXPECT_EQ(r->Thread(), t);
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> senders;
    for (int s = 0; s < kThreads; ++s)
        senders.emplace_back([r, s] {
            for (int i = 0; i < kEach; ++i) {
                BMessage m(kA);
                m.AddInt32("seq", i);
                m.AddInt32("from", s);
                EXPECT_EQ(r->PostMessage(&m), B_OK);
            }
        });
    for (std::thread& s : senders) s.join();
    ASSERT_TRUE(eventually([&] { return r->snapshot().size() == size_t(kThreads * kEach); }));
    // Holds the next expected seq for each sender. Messages of different senders may mix freely:
    // sender 2's 0, sender 0's 0, sender 2's 1 passes, but sender 2's 1 before its 0 fails.
    std::vector<int32> next(kThreads, 0);
    for (const Recorder::Seen& s : r->snapshot()) {
        EXPECT_EQ(s.thread, t);
        EXPECT_TRUE(s.locked);
        EXPECT_TRUE(s.current);
        // Stops the test before a missing sender number could be used as an index.
        ASSERT_GE(s.from, 0);
        EXPECT_EQ(s.seq, next[size_t(s.from)]++) << "each sender's messages in its order";
    }
    EXPECT_EQ(r->CurrentMessage(), nullptr) << "only the looper's thread has one";
    EXPECT_EQ(r->PostMessage(static_cast<BMessage*>(nullptr)), B_BAD_VALUE);

    r->Lock();
    r->Quit(); // from another thread, locked: returns once the looper is gone
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(wait_for_thread(t, nullptr), B_BAD_THREAD_ID) << "its thread has been collected";
}

TEST(Looper, QueueCapacityRefusesAllButQuitRequests) {
    std::atomic<bool> destroyed{false};
    // This looper is not run, so nothing leaves the queue: three posts fill it, the fourth is
    // refused, and the quit request still goes in as number 4.
    auto* r = new Recorder(&destroyed, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->PostMessage(kA), B_OK);
    EXPECT_EQ(r->PostMessage(kA), B_WOULD_BLOCK);
    EXPECT_EQ(r->PostMessage(B_QUIT_REQUESTED), B_OK);
    EXPECT_EQ(r->MessageQueue()->CountMessages(), 4);
    r->Quit(); // never ran: deleted here
    EXPECT_TRUE(destroyed);
}

TEST(Looper, QuitRequestsAndQuittingOnItsOwnThread) {
    std::atomic<bool> destroyed{false};
    auto* r = new Recorder(&destroyed);
    r->mayQuit = false;
    const thread_id t = r->Run();
    r->PostMessage(B_QUIT_REQUESTED);
    r->PostMessage(kA);
    // kA was posted after the quit request, so its arrival shows that the request has already been
    // handled. The size of 1 also shows that the request itself did not reach MessageReceived.
    ASSERT_TRUE(eventually([&] { return r->snapshot().size() == 1; }));
    EXPECT_FALSE(destroyed) << "a declined quit request keeps the looper";

    r->mayQuit = true;
    r->PostMessage(B_QUIT_REQUESTED);
    ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
    // A looper that quits on its own thread leaves that thread to be waited for, so this gives
    // B_OK, unlike after a Quit() from another thread.
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);

    destroyed = false;
    r = new Recorder(&destroyed);
    r->PostMessage(kC); // quits itself while handling it
    r->PostMessage(kA); // dropped with the looper
    // Both messages are queued before the thread starts, so the looper may delete itself at any
    // time from here on. The rest uses t2 and the flag, not r.
    const thread_id t2 = r->Run();
    ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
    EXPECT_EQ(wait_for_thread(t2, nullptr), B_OK);
}

TEST(Looper, DeletingARunningLooperStopsItsThread) {
    std::atomic<bool> destroyed{false};
    auto* r = new Recorder(&destroyed);
    const thread_id t = r->Run();
    r->PostMessage(kA);
    // Idle first: the subclass's members go before the thread is stopped.
    ASSERT_TRUE(eventually([&] { return r->snapshot().size() == 1; }));
    mustReturn("delete", [r] { delete r; });
    EXPECT_TRUE(destroyed);
    // The delete has already collected the thread, as Quit() from another thread does.
    EXPECT_EQ(wait_for_thread(t, nullptr), B_BAD_THREAD_ID);
}

// --- Windows ---

class Windows : public testing::Test {
protected:
    // Runs after each test of the suite, so a window that is leaked or still registered fails the
    // test that made it.
    void TearDown() override {
        EXPECT_EQ(kuv::platform::ScreenServer::Get().CountWindows(), 0) << "windows left behind";
    }
    // For windows that have been shown and so have a thread: the caller must hold the lock to quit
    // them from outside. Windows that were not shown are quit directly in the tests.
    static void close(BWindow* w) {
        mustReturn("Quit", [w] {
            w->Lock();
            w->Quit();
        });
    }
};

// Drops queued copies of the resize notification as a display does.
class Resizing : public BWindow {
public:
    explicit Resizing(BRect frame) : BWindow(frame, "resizing", B_TITLED_WINDOW, B_NOT_ZOOMABLE) {}

    void FrameResized(float w, float h) override {
        int removed = 0;
        // Index 0 is asked for each time because every removal moves the next copy up. The message
        // being handled has already left the queue and is not counted in removed.
        while (BMessage* m = MessageQueue()->FindMessage(B_WINDOW_RESIZED, 0)) {
            MessageQueue()->RemoveMessage(m);
            delete m;
            ++removed;
        }
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({w, h, removed, IsLocked() && find_thread(nullptr) == Thread()});
    }
    void FrameMoved(BPoint where) override {
        std::lock_guard<std::mutex> guard(lock);
        moves.push_back(where);
    }

    struct Call {
        float w, h;
        int removed;
        bool onOwnThreadLocked;
    };
    std::vector<Call> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<BPoint> movesSeen() {
        std::lock_guard<std::mutex> guard(lock);
        return moves;
    }

    std::mutex lock;
    std::vector<Call> calls;
    std::vector<BPoint> moves;
};

TEST_F(Windows, ResizeNotificationReachesFrameResizedAndQueuedCopiesAreRemovable) {
    auto* w = new Resizing(BRect(10, 10, 109, 109));
    // Hidden and never shown: no thread yet, so the notifications wait in the queue.
    w->ResizeTo(199, 99);
    // Sizes are rounded before they are posted: 149.4 becomes 149 and 79.6 becomes 80, as the
    // second queued message shows below.
    w->ResizeTo(149.4f, 79.6f);
    w->ResizeTo(299, 199);
    w->ResizeTo(299, 199); // no change: nothing posted
    BMessageQueue* q = w->MessageQueue();
    EXPECT_EQ(q->CountMessages(), 3);
    BMessage* second = q->FindMessage(B_WINDOW_RESIZED, 1);
    ASSERT_NE(second, nullptr);
    float width = 0, height = 0;
    EXPECT_EQ(second->FindFloat("width", &width), B_OK);
    EXPECT_EQ(second->FindFloat("height", &height), B_OK);
    EXPECT_EQ(width, 149.0f);
    EXPECT_EQ(height, 80.0f);
    EXPECT_TRUE(second->HasInt64("when"));
    // The frame changes at once in the caller; only the notification waits for a thread.
    EXPECT_EQ(w->Bounds(), BRect(0, 0, 299, 199));

    w->Show();
    ASSERT_TRUE(eventually([&] { return !w->snapshot().empty(); }));
    // Leaves time for a second, unwanted call to show up before exactly one is asserted.
    snooze(20000);
    const std::vector<Resizing::Call> calls = w->snapshot();
    ASSERT_EQ(calls.size(), 1u) << "one call for the whole burst";
    // The call carries the oldest queued size, 199 by 99, although the window is already 299 by
    // 199; the two later messages were removed by the handler.
    EXPECT_EQ(calls[0].w, 199.0f);
    EXPECT_EQ(calls[0].h, 99.0f);
    EXPECT_EQ(calls[0].removed, 2);
    EXPECT_TRUE(calls[0].onOwnThreadLocked);
    EXPECT_EQ(q->FindMessage(B_WINDOW_RESIZED), nullptr);

    w->ResizeBy(1, 1);
    ASSERT_TRUE(eventually([&] { return w->snapshot().size() == 2; }));
    // 299 plus 1: ResizeBy starts from the current size, not from the last one reported.
    EXPECT_EQ(w->snapshot()[1].w, 300.0f);
    close(w);
}

TEST_F(Windows, GeometryIsRoundedAndBadValuesAreIgnored) {
    auto* w = new Resizing(BRect(10.4f, 20.6f, 5, 30));
    EXPECT_EQ(w->Frame(), BRect(10, 21, 10, 30)) << "rounded; right moved onto left";
    // One bad coordinate rejects the whole call: the top does not become 5 here, nor the left in
    // the next line.
    w->MoveTo(NAN, 5);
    w->MoveTo(5, INFINITY);
    w->ResizeTo(NAN, 1);
    EXPECT_EQ(w->Frame(), BRect(10, 21, 10, 30));
    w->MoveTo(BPoint(-3.5f, 7));
    EXPECT_EQ(w->Frame().LeftTop(), BPoint(-4, 7)); // halves away from zero
    // The frame was (-4, 7, -4, 16) after the move, since a move keeps the height of 9; adding 4
    // and -7 gives (0, 0, 0, 9).
    w->MoveBy(4, -7);
    EXPECT_EQ(w->Frame(), BRect(0, 0, 0, 9));
    // The negative width becomes 0, which puts right onto left, while the huge height is limited
    // separately.
    w->ResizeTo(-5, 1e30f);
    EXPECT_EQ(w->Frame().left, 0);
    EXPECT_EQ(w->Frame().right, 0);
    EXPECT_GT(w->Frame().bottom, 1e6f);
    EXPECT_LT(w->Frame().bottom, 1e8f) << "clamped, not overflowed";
    // MoveTo(BPoint) and MoveBy were accepted and posted one notification each. With no thread to
    // take them, the second is still at index 1.
    EXPECT_EQ(w->MessageQueue()->FindMessage(B_WINDOW_MOVED, 1)->what, B_WINDOW_MOVED);

    // A single NaN edge makes the whole frame zero, not just that edge.
    auto* bad = new Resizing(BRect(NAN, 0, 10, 10));
    EXPECT_EQ(bad->Frame(), BRect(0, 0, 0, 0));
    bad->Quit();
    w->Quit(); // never shown: deleted here
}

TEST_F(Windows, MovesReachFrameMoved) {
    auto* w = new Resizing(BRect(0, 0, 49, 49));
    w->Show();
    w->MoveTo(100, 200);
    w->MoveBy(1, 1);
    // Both moves arrive one by one, because FrameMoved, unlike FrameResized here, leaves queued
    // copies alone.
    ASSERT_TRUE(eventually([&] { return w->movesSeen().size() == 2; }));
    EXPECT_EQ(w->movesSeen()[0], BPoint(100, 200));
    EXPECT_EQ(w->movesSeen()[1], BPoint(101, 201));
    close(w);
}

TEST_F(Windows, DescribesItself) {
    auto* w = new BWindow(BRect(0, 0, 9, 9), "Title", B_DOCUMENT_WINDOW,
                          B_NOT_RESIZABLE | B_NOT_ZOOMABLE, B_ALL_WORKSPACES);
    EXPECT_STREQ(w->Title(), "Title");
    EXPECT_STREQ(w->Name(), "w>Title");
    EXPECT_EQ(w->Look(), B_DOCUMENT_WINDOW_LOOK);
    EXPECT_EQ(w->Type(), B_DOCUMENT_WINDOW);
    EXPECT_EQ(w->Flags(), uint32(B_NOT_RESIZABLE | B_NOT_ZOOMABLE));
    EXPECT_EQ(w->Workspaces(), B_ALL_WORKSPACES);
    // A null title is stored as an empty string, so Title() can still be compared as text.
    w->SetTitle(nullptr);
    EXPECT_STREQ(w->Title(), "");
    EXPECT_TRUE(w->IsHidden());
    EXPECT_EQ(w->Thread(), -1) << "no thread before the first Show()";
    // The third argument is a look here, not a window type, and is kept as given.
    auto* v = new BWindow(BRect(0, 0, 9, 9), nullptr, B_FLOATING_WINDOW_LOOK, B_UNTYPED_WINDOW, 0);
    EXPECT_EQ(v->Look(), B_FLOATING_WINDOW_LOOK);
    v->Quit();
    w->Quit();
}

// Counts destructions and handled messages. gone and declines belong to the test and must outlive
// the window.
class Counted : public BWindow {
public:
    Counted(std::atomic<int>* gone, bool* declines)
        : BWindow(BRect(0, 0, 9, 9), "counted", B_TITLED_WINDOW, 0), gone(gone),
          declines(declines) {}
    ~Counted() override { ++*gone; }
    // declines is a plain bool read on the window's thread, so a test changes it only while
    // holding the window's lock.
    bool QuitRequested() override { return !*declines; }
    void MessageReceived(BMessage*) override { ++handled; }
    std::atomic<int>* gone;
    bool* declines;
    std::atomic<int> handled{0};
};

TEST_F(Windows, QuitRequestToAWindow) {
    std::atomic<int> gone{0};
    bool declines = true;
    auto* w = new Counted(&gone, &declines);
    w->Show();
    const thread_id t = w->Thread();
    w->PostMessage(B_QUIT_REQUESTED);
    w->PostMessage(kA);
    // An empty queue means that the last message was taken, not that it was handled; the pause
    // after it covers the rest.
    ASSERT_TRUE(eventually([&] { return w->MessageQueue()->IsEmpty(); }));
    snooze(20000);
    EXPECT_EQ(gone, 0);
    w->Lock();
    declines = false;
    w->Unlock();
    w->PostMessage(B_QUIT_REQUESTED);
    ASSERT_TRUE(eventually([&] { return gone.load() == 1; }));
    // gone changes before the BWindow destructor has run. Waiting for the thread lets the window
    // finish leaving before TearDown counts windows.
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);
}

TEST_F(Windows, DeletingAShownWindowDirectly) {
    std::atomic<int> gone{0};
    bool declines = false;
    auto* w = new Counted(&gone, &declines);
    w->Show();
    w->PostMessage(kA);
    // Waits until the message has been handled, so that the delete does not take the subclass's
    // members from a running handler.
    ASSERT_TRUE(eventually([&] { return w->handled.load() == 1; }));
    mustReturn("delete", [w] { delete w; });
    EXPECT_EQ(gone, 1);
}

} // namespace
