// The application: be_app and its signature, Run until a quit request, asking the windows, and a
// clean shutdown (direct windows stopped first, no thread left running).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/app/Application.h"
#include "platform/interface/Window.h"
#include "platform/server/ScreenServer.h"
#include "support/DirectRecorder.h"
#include "support/Eventually.h"

namespace {

using kuv::platform::ScreenServer;
using kuvtest::DirectRecorder;
using kuvtest::eventually;
using kuvtest::mustReturn;

constexpr const char* kSignature = "application/x-vnd.kuv-test";

// Counts the entries of /proc/self/task, where Linux keeps one directory per live thread of the
// process; names with a leading dot are not threads. Gives 0 when the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class Application : public testing::Test {
protected:
    // Only one application object can exist at a time, so one left over from an earlier test stops
    // this one here, before its own checks could mislead.
    void SetUp() override {
        ASSERT_EQ(be_app, nullptr);
        ASSERT_EQ(ScreenServer::Get().CountWindows(), 0);
    }
    // Runs after the locals of the test body are destroyed, so it sees what the application's
    // destructor left behind.
    void TearDown() override {
        EXPECT_EQ(be_app, nullptr);
        EXPECT_EQ(ScreenServer::Get().CountWindows(), 0);
    }
};

// Notes what the application sees from inside its loop: readyOn stays -1 until ReadyToRun, so a
// test can wait on it, and during is filled by an "info" message. Since during is not atomic, read
// it only after joining the thread that ran the loop.
class App : public BApplication {
public:
    App() : BApplication(kSignature) {}
    void ReadyToRun() override { readyOn = find_thread(nullptr); }
    void MessageReceived(BMessage* m) override {
        if (m->what == four_char_code("info")) GetAppInfo(&during);
    }
    std::atomic<thread_id> readyOn{-1};
    app_info during{};
};

TEST_F(Application, SignatureAndInfo) {
    {
        BApplication app(kSignature);
        EXPECT_EQ(app.InitCheck(), B_OK);
        EXPECT_EQ(be_app, &app);
        app_info info;
        ASSERT_EQ(app.GetAppInfo(&info), B_OK);
        EXPECT_STREQ(info.signature, kSignature);
        EXPECT_EQ(info.team, getpid());
        EXPECT_EQ(info.thread, find_thread(nullptr));
        EXPECT_EQ(app.GetAppInfo(nullptr), B_BAD_VALUE);

        // The refusal comes back through the status argument, and the first object must stay in
        // be_app.
        status_t second = B_OK;
        BApplication other("application/x-other", &second);
        EXPECT_EQ(second, B_NOT_ALLOWED);
        EXPECT_EQ(be_app, &app) << "one application object at a time";
    }
    EXPECT_EQ(be_app, nullptr);

    // A bad signature is reported but the object still takes be_app; each one dies at the end of
    // its pass, which frees the place for the next.
    for (const char* bad :
         {"text/plain", "", "application/", "no slash", static_cast<const char*>(nullptr)}) {
        status_t st = B_OK;
        BApplication app(bad, &st);
        EXPECT_EQ(st, B_BAD_VALUE) << (bad ? bad : "null");
        EXPECT_EQ(be_app, &app) << "still the application object";
    }
    // 12 + 400 = 412 characters, more than the record holds: the copy must be cut to leave room
    // for the terminating null.
    std::string longName = "application/" + std::string(400, 'x');
    BApplication app(longName.c_str());
    app_info info;
    app.GetAppInfo(&info);
    EXPECT_EQ(std::strlen(info.signature), B_MIME_TYPE_LENGTH - 1) << "kept within the record";
}

TEST_F(Application, RunsUntilAQuitRequest) {
    App app;
    std::atomic<bool> returned{false};
    // A plain variable is enough: the thread writes it before Run() and the test reads it only
    // after the join.
    thread_id runner = -1;
    std::thread t([&] {
        runner = find_thread(nullptr);
        app.Run();
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return app.readyOn.load() >= 0; }));
    app.PostMessage(four_char_code("info"));
    // Gives Run() 50 ms in which it could wrongly return after an ordinary message.
    snooze(50000);
    EXPECT_FALSE(returned);
    EXPECT_EQ(app.PostMessage(B_QUIT_REQUESTED), B_OK);
    ASSERT_TRUE(eventually([&] { return returned.load(); })) << "Run() did not return";
    t.join();
    EXPECT_EQ(app.readyOn, runner) << "ReadyToRun on the application's thread";
    EXPECT_EQ(app.during.thread, runner);
}

// The quit comes before any loop exists, so it has to be remembered: Run() must see it instead of
// waiting for messages.
TEST_F(Application, QuitBeforeRunMakesRunReturnAtOnce) {
    BApplication app(kSignature);
    app.Quit();
    mustReturn("Run", [&] { app.Run(); });
}

// Answers a quit request by a flag the test owns and can flip while the window lives. It is atomic
// because windows are asked on other threads, and it must outlive the window.
class Stubborn : public BWindow {
public:
    explicit Stubborn(std::atomic<bool>* declines)
        : BWindow(BRect(0, 0, 19, 19), "stubborn", B_TITLED_WINDOW, 0), declines(declines) {}
    bool QuitRequested() override { return !*declines; }
    std::atomic<bool>* declines;
};

// The application asks each window; one that declines keeps the application running.
TEST_F(Application, AQuitRequestAsksTheWindows) {
    App app;
    std::atomic<bool> declines{true};
    auto* stubborn = new Stubborn(&declines);
    stubborn->Show();
    auto* hidden = new Stubborn(&declines); // never shown: asked on the application's thread
    auto* direct = new DirectRecorder(BRect(100, 100, 199, 199));
    direct->Show();
    // Drops the notices of the first showing, so that those collected at destruction are only the
    // later ones.
    direct->take();
    std::vector<kuvtest::Notice> lastNotes;
    direct->onDestroy = [&] { lastNotes = direct->take(); };

    std::atomic<bool> returned{false};
    std::thread t([&] {
        app.Run();
        returned = true;
    });
    app.PostMessage(B_QUIT_REQUESTED);
    // An empty queue shows only that the request was taken out, not that the windows have
    // answered; the pause after it leaves time for that.
    ASSERT_TRUE(eventually([&] { return app.MessageQueue()->IsEmpty(); }));
    snooze(100000);
    EXPECT_FALSE(returned) << "a window declined";
    // Not an exact count: the windows that agreed may or may not be gone by now.
    EXPECT_GE(app.CountWindows(), 1);

    declines = false;
    app.PostMessage(B_QUIT_REQUESTED);
    ASSERT_TRUE(eventually([&] { return returned.load(); })) << "Run() did not return";
    t.join();
    EXPECT_EQ(app.CountWindows(), 0);
    ASSERT_EQ(lastNotes.size(), 1u);
    EXPECT_EQ(lastNotes[0].mode(), uint32(B_DIRECT_STOP)) << "stopped before it went";
    (void)hidden;
}

// A window that, like a display, ends the whole application from its QuitRequested.
class Closing : public BDirectWindow {
public:
    Closing() : BDirectWindow(BRect(0, 0, 99, 99), "closing", B_TITLED_WINDOW, 0) {}
    // Hide and Sync belong in this destructor: once it ends, the object is no longer a Closing,
    // and a late stop notice would not reach the DirectConnected override below.
    ~Closing() override {
        Hide();
        Sync();
    }
    bool QuitRequested() override {
        BWindow::QuitRequested();
        be_app->PostMessage(B_QUIT_REQUESTED);
        return true;
    }
    void DirectConnected(direct_buffer_info* info) override {
        if ((info->buffer_state & B_DIRECT_MODE_MASK) == B_DIRECT_STOP) ++stops;
    }
    // Static, because the test reads the count after the window has been deleted.
    static std::atomic<int> stops;
};
std::atomic<int> Closing::stops{0};

// Two closings meet here: the window is going by its own request while the application, told to
// quit by that same window, closes its windows. The direct buffer must still be stopped exactly
// once.
TEST_F(Application, ClosingAWindowThatQuitsTheApplication) {
    App app;
    auto* w = new Closing;
    w->Show();
    std::atomic<bool> returned{false};
    std::thread t([&] {
        app.Run();
        returned = true;
    });
    w->PostMessage(B_QUIT_REQUESTED); // the person closed the window
    ASSERT_TRUE(eventually([&] { return returned.load(); })) << "Run() did not return";
    t.join();
    EXPECT_EQ(Closing::stops, 1);
}

// Destroying the application closes what is left, stops direct windows first and leaves no
// thread behind.
TEST_F(Application, ShutdownClosesEverythingAndLeavesNoThread) {
    // A sanitizer may start a thread of its own with the first thread of the process: let it.
    std::thread([] {}).join();
    // The baseline is taken before the application exists, so its own threads and those of its
    // windows count as extra.
    const int before = threadCount();
    std::vector<kuvtest::Notice> lastNotes;
    std::atomic<bool> declines{true};
    auto* app = new App;
    auto* direct = new DirectRecorder(BRect(0, 0, 99, 99));
    direct->Show();
    direct->take();
    // The callback writes to a local of the test, which therefore has to live until the
    // application is deleted.
    direct->onDestroy = [&] { lastNotes = direct->take(); };
    auto* plain = new BWindow(BRect(50, 50, 149, 149), "plain", B_TITLED_WINDOW, 0);
    plain->Show();
    new BWindow(BRect(0, 0, 9, 9), "never shown", B_TITLED_WINDOW, 0);
    (new Stubborn(&declines))->Show(); // forced: not asked
    // Direct, plain, never shown and stubborn: a window counts from its construction, shown or
    // not.
    EXPECT_EQ(app->CountWindows(), 4);
    EXPECT_GT(threadCount(), before);
    // Discards the notices caused by opening the other windows on top, leaving only those of the
    // shutdown.
    direct->take();
    // Run() was never called, so the destructor alone has to close the windows and end their
    // threads.
    mustReturn("~BApplication", [app] { delete app; });
    // The windows in front go first (each uncovering more of the direct one), then it stops.
    ASSERT_FALSE(lastNotes.empty());
    EXPECT_EQ(lastNotes.back().mode(), uint32(B_DIRECT_STOP));
    // Checks all but the last notice: with three, 0 and 1 must be modifications and 2 is the stop;
    // with one, the loop does nothing.
    for (size_t i = 0; i + 1 < lastNotes.size(); ++i)
        EXPECT_EQ(lastNotes[i].mode(), uint32(B_DIRECT_MODIFY));
    // (A thread of an earlier test may still have been on its way out when counted.)
    EXPECT_TRUE(eventually([&] { return threadCount() <= before; }))
        << threadCount() << " threads, " << before << " before";
}

} // namespace
