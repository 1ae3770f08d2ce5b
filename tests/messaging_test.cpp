// BMessenger, kuv::platform::MessageReceiver and BRoster: delivery, replies, time-outs, dead and
// hostile peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/MessageReceiver.h"
#include "platform/app/Messenger.h"
#include "platform/app/Roster.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/support/Messages.h"
#include "support/Eventually.h"
#include "support/MessageTestSupport.h"

using kuvtest::TestHome;

namespace {

const char kSignature[] = "application/x-kuv-echo";
constexpr uint32 kEcho = four_char_code("echo");

// A receiver answering on its own thread: the reply is the message with what + 1.
class EchoServer {
public:
    EchoServer() : fReceiver(kSignature) {
        if (fReceiver.InitCheck() != B_OK) return;
        fThread = std::thread([this] {
            fReceiver.Run([this](const BMessage& message, BMessage* reply) {
                fHandled++;
                if (reply == nullptr) return;
                *reply = message;
                reply->what = message.what + 1;
            });
        });
    }
    ~EchoServer() { Stop(); }
    void Stop() {
        fReceiver.Quit();
        if (fThread.joinable()) fThread.join();
    }
    status_t InitCheck() const { return fReceiver.InitCheck(); }
    int Handled() const { return fHandled; }
    // Handler calls under way now, and the most there were at once.
    int Inside() const { return fInside; }
    int MostInside() const { return fMostInside; }

private:
    kuv::platform::MessageReceiver fReceiver;
    std::thread fThread;
    std::atomic<int> fHandled{0};
    std::atomic<int> fInside{0}, fMostInside{0};
};

// A socket bound under the signature that does what a test tells it, in place of a receiver.
int RawListener(const char* signature) {
    std::string path;
    EXPECT_EQ(app_link::SocketPath(signature, true, &path), B_OK);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    return fd;
}

int RawConnect(const char* signature) {
    std::string path;
    EXPECT_EQ(app_link::SocketPath(signature, false, &path), B_OK);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closes the connection within a second (nothing else arrives).
bool ClosedByPeer(int fd) {
    struct timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    ssize_t n = recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

BMessage Request(int32 n) {
    BMessage m(kEcho);
    m.AddInt32("n", n);
    m.AddString("text", "hello");
    return m;
}

} // namespace

TEST(Messenger, SendsAndReceivesReplies) {
    TestHome home;
    EchoServer server;
    ASSERT_EQ(server.InitCheck(), B_OK);
    EXPECT_TRUE(be_roster->IsRunning(kSignature));
    // Signatures are compared without regard to case.
    EXPECT_EQ(be_roster->TeamFor("Application/X-KUV-Echo"), getpid());

    status_t status = B_ERROR;
    BMessenger messenger(kSignature, -1, &status);
    ASSERT_EQ(status, B_OK);
    ASSERT_TRUE(messenger.IsValid());
    EXPECT_EQ(messenger.Team(), getpid());
    for (int32 i = 0; i < 3; i++) {
        BMessage request = Request(i), reply;
        ASSERT_EQ(messenger.SendMessage(&request, &reply, 1000000, 1000000), B_OK);
        EXPECT_EQ(reply.what, kEcho + 1);
        int32 n = -1;
        EXPECT_EQ(reply.FindInt32("n", &n), B_OK);
        EXPECT_EQ(n, i);
    }
    // Without a reply, and one more round trip to know it was handled.
    BMessage note(four_char_code("note")), reply;
    EXPECT_EQ(messenger.SendMessage(&note), B_OK);
    EXPECT_EQ(messenger.SendMessage(kEcho, &reply), B_OK);
    EXPECT_EQ(server.Handled(), 5);

    BMessenger wrongTeam(kSignature, getpid() + 100000, &status);
    EXPECT_EQ(status, B_BAD_PORT_ID);
    EXPECT_FALSE(wrongTeam.IsValid());

    server.Stop();
}

TEST(Messenger, GoneTargetFailsAtOnce) {
    TestHome home;
    BMessenger messenger;
    {
        EchoServer server;
        ASSERT_EQ(server.InitCheck(), B_OK);
        messenger = BMessenger(kSignature);
        ASSERT_TRUE(messenger.IsValid());
    }
    EXPECT_FALSE(be_roster->IsRunning(kSignature));
    EXPECT_FALSE(messenger.IsValid());
    BMessage request = Request(1), reply;
    bigtime_t start = system_time();
    EXPECT_EQ(messenger.SendMessage(&request, &reply), B_BAD_PORT_ID);
    EXPECT_LT(system_time() - start, 1000000);

    status_t status = B_OK;
    BMessenger none(kSignature, -1, &status);
    EXPECT_EQ(status, B_BAD_PORT_ID);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.SendMessage(&request, &reply), B_BAD_PORT_ID);
    EXPECT_EQ(BMessenger().SendMessage(&request, &reply), B_BAD_PORT_ID);
}

TEST(Messenger, RefusesInvalidSignatures) {
    TestHome home;
    for (const char* bad :
         {"", "plain", "a/b/c", "/b", "a/", ".a/b", "a b/c", "a/../../x", "a/b\n"}) {
        status_t status = B_OK;
        BMessenger m(bad, -1, &status);
        EXPECT_EQ(status, B_BAD_VALUE) << bad;
        EXPECT_FALSE(be_roster->IsRunning(bad)) << bad;
        kuv::platform::MessageReceiver r(bad);
        EXPECT_EQ(r.InitCheck(), B_BAD_VALUE) << bad;
    }
    std::string tooLong = "application/" + std::string(250, 'x');
    EXPECT_EQ(kuv::platform::MessageReceiver(tooLong.c_str()).InitCheck(), B_BAD_VALUE);
}

TEST(Messenger, ReplyAndDeliveryTimeOuts) {
    TestHome home;
    // Connected, but nobody ever answers or reads.
    int listener = RawListener(kSignature);
    BMessenger messenger(kSignature);
    ASSERT_TRUE(messenger.IsValid());
    BMessage request = Request(1), reply;
    bigtime_t start = system_time();
    EXPECT_EQ(messenger.SendMessage(&request, &reply, 1000000, 100000), B_TIMED_OUT);
    bigtime_t took = system_time() - start;
    EXPECT_GE(took, 100000);
    EXPECT_LT(took, 2000000);
    // A late reply would answer the wrong message: the messenger is done.
    EXPECT_FALSE(messenger.IsValid());
    EXPECT_EQ(messenger.SendMessage(&request, &reply), B_BAD_PORT_ID);

    BMessenger second(kSignature);
    ASSERT_TRUE(second.IsValid());
    BMessage big(kEcho);
    std::vector<char> raw(4 * 1024 * 1024, 'x');
    big.AddData("raw", B_RAW_TYPE, raw.data(), ssize_t(raw.size()), false);
    start = system_time();
    EXPECT_EQ(second.SendMessage(&big, &reply, 100000, B_INFINITE_TIMEOUT), B_TIMED_OUT);
    EXPECT_LT(system_time() - start, 2000000);
    close(listener);
}

TEST(Messenger, PeerDyingBeforeItsReplyEndsTheWait) {
    TestHome home;
    int listener = RawListener(kSignature);
    std::thread peer([listener] {
        int fd = accept(listener, nullptr, nullptr);
        char buffer[256];
        // Takes half the message, then goes away.
        ssize_t n = recv(fd, buffer, 10, MSG_WAITALL);
        (void)n;
        close(fd);
    });
    BMessenger messenger(kSignature);
    BMessage request = Request(7), reply;
    bigtime_t start = system_time();
    EXPECT_EQ(messenger.SendMessage(&request, &reply, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT),
              B_BAD_PORT_ID);
    EXPECT_LT(system_time() - start, 2000000);
    peer.join();
    close(listener);
}

TEST(MessageReceiver, OneOwnerPerSignatureAndStaleSocketsReplaced) {
    TestHome home;
    // A socket file left by a program that died.
    close(RawListener(kSignature));
    EXPECT_FALSE(be_roster->IsRunning(kSignature));
    EchoServer first;
    ASSERT_EQ(first.InitCheck(), B_OK);
    EXPECT_TRUE(be_roster->IsRunning(kSignature));
    kuv::platform::MessageReceiver second(kSignature);
    EXPECT_EQ(second.InitCheck(), B_ALREADY_RUNNING);
    EXPECT_EQ(second.Run([](const BMessage&, BMessage*) {}), B_ALREADY_RUNNING);
    // The refused second one leaves the first one's socket alone.
    EXPECT_TRUE(be_roster->IsRunning(kSignature));
}

TEST(MessageReceiver, ServesManyClientsAtOnce) {
    TestHome home;
    EchoServer server;
    ASSERT_EQ(server.InitCheck(), B_OK);
    constexpr int kClients = 8, kRounds = 40;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([c, &good] {
            BMessenger messenger(kSignature);
            for (int i = 0; i < kRounds; i++) {
                BMessage request = Request(c * 1000 + i), reply;
                int32 n = -1;
                if (messenger.SendMessage(&request, &reply, 2000000, 2000000) == B_OK &&
                    reply.FindInt32("n", &n) == B_OK && n == c * 1000 + i)
                    good++;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients * kRounds);
}

TEST(MessageReceiver, SurvivesBrokenAndHostilePeers) {
    TestHome home;
    EchoServer server;
    ASSERT_EQ(server.InitCheck(), B_OK);
    BMessage request = Request(3);
    std::string flat(size_t(request.FlattenedSize()), '\0');
    request.Flatten(flat.data(), ssize_t(flat.size()));
    char header[app_link::kFrameHeaderSize];
    app_link::MakeFrameHeader(header, flat.size(), app_link::kWantsReply);
    std::string frame = std::string(header, sizeof header) + flat;

    // Hangs up in the middle of a message.
    int fd = RawConnect(kSignature);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, frame.data(), frame.size() / 2, 0), ssize_t(frame.size() / 2));
    close(fd);

    struct Case {
        const char* name;
        std::string bytes;
    } hostile[] = {
        {"length over the limit", std::string("\xff\xff\xff\x7f\1\0\0\0", 8)},
        {"unknown flags", std::string(header, 4) + std::string("\0\0\0\x80", 4) + flat},
        {"sent as a reply", std::string(header, 4) + std::string("\2\0\0\0", 4) + flat},
        {"damaged message", std::string(header, sizeof header) + "KMsg" + flat.substr(4, 10) +
                                std::string(flat.size() - 14, '\x55')},
    };
    for (const Case& c : hostile) {
        fd = RawConnect(kSignature);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        EXPECT_TRUE(ClosedByPeer(fd)) << c.name;
        close(fd);
    }

    // Two requests in one write are both answered.
    fd = RawConnect(kSignature);
    std::string twice = frame + frame;
    ASSERT_EQ(send(fd, twice.data(), twice.size(), 0), ssize_t(twice.size()));
    for (int i = 0; i < 2; i++) {
        BMessage reply;
        uint32 flags = 0;
        EXPECT_EQ(app_link::ReadFrame(fd, &reply, &flags, app_link::Deadline(2000000)), B_OK);
        EXPECT_EQ(flags, app_link::kIsReply);
        EXPECT_EQ(reply.what, kEcho + 1);
    }
    close(fd);

    BMessenger messenger(kSignature);
    BMessage reply;
    EXPECT_EQ(messenger.SendMessage(&request, &reply, 1000000, 1000000), B_OK);
}

TEST(MessageReceiver, RefusesPeersOfOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    TestHome home;
    EchoServer server;
    ASSERT_EQ(server.InitCheck(), B_OK);
    std::string path;
    ASSERT_EQ(app_link::SocketPath(kSignature, false, &path), B_OK);
    // Open the way so only the credential check stands between.
    std::string dir = path.substr(0, path.find_last_of('/'));
    ASSERT_EQ(chmod(home.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(home.Runtime().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    BMessage request = Request(1);
    std::string flat(size_t(request.FlattenedSize()), '\0');
    request.Flatten(flat.data(), ssize_t(flat.size()));
    char header[app_link::kFrameHeaderSize];
    app_link::MakeFrameHeader(header, flat.size(), app_link::kWantsReply);
    std::string frame = std::string(header, sizeof header) + flat;

    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        struct timeval tv = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte;
        // Closed (or reset, the message unread) without a reply: refused.
        ssize_t n = recv(fd, &byte, 1, 0);
        _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 5);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.Handled(), 0);
}

TEST(MessageReceiver, RefusesAnUnsafeSocketDirectory) {
    TestHome home;
    std::string elsewhere = home.Root() + "/elsewhere";
    mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), (home.Runtime() + "/KuvPixel").c_str()), 0);
    EXPECT_EQ(kuv::platform::MessageReceiver(kSignature).InitCheck(), B_PERMISSION_DENIED);
    status_t status = B_OK;
    BMessenger m(kSignature, -1, &status);
    EXPECT_NE(status, B_OK);
    if (geteuid() == 0) {
        unlink((home.Runtime() + "/KuvPixel").c_str());
        mkdir((home.Runtime() + "/KuvPixel").c_str(), 0700);
        ASSERT_EQ(chown((home.Runtime() + "/KuvPixel").c_str(), 65534, 65534), 0);
        EXPECT_EQ(kuv::platform::MessageReceiver(kSignature).InitCheck(), B_PERMISSION_DENIED);
    }
    // A directory of ours that was opened up is closed again.
    std::string own = home.Root() + "/run2";
    mkdir(own.c_str(), 0700);
    mkdir((own + "/KuvPixel").c_str(), 0777);
    chmod((own + "/KuvPixel").c_str(), 0777);
    home.Env().Set("XDG_RUNTIME_DIR", own.c_str());
    EXPECT_EQ(kuv::platform::MessageReceiver(kSignature).InitCheck(), B_OK);
    struct stat st;
    ASSERT_EQ(stat((own + "/KuvPixel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class RosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        kuvtest::BecomeSubreaper();
        fApps = fHome.Root() + "/apps";
        mkdir(fApps.c_str(), 0700);
        fHome.Env().Set("KUV_APP_PATH", (fHome.Root() + "/none:" + fApps).c_str());
    }
    void Register(const std::string& file, const std::string& signature, const std::string& exec) {
        kuvtest::WriteFile(fApps + "/" + file,
                           "# test\nSignature=" + signature + "\nExec = " + exec + "\n");
    }
    TestHome fHome;
    std::string fApps;
};

TEST_F(RosterTest, FindsRegisteredPrograms) {
    Register("a.app", "application/x-kuv-a", "/bin/true");
    Register("b.app", "application/x-kuv-b", "b.sh");
    kuvtest::WriteFile(fApps + "/b.sh", "#!/bin/sh\nexit 0\n");
    chmod((fApps + "/b.sh").c_str(), 0755);
    Register("c.app", "application/x-kuv-c", "/nonexistent/program");
    Register("d.txt", "application/x-kuv-d", "/bin/true");
    BPath app;
    ASSERT_EQ(be_roster->FindApp("application/x-KUV-a", &app), B_OK);
    EXPECT_STREQ(app.Path(), "/bin/true");
    // A relative Exec is found beside its registration file.
    ASSERT_EQ(be_roster->FindApp("application/x-kuv-b", &app), B_OK);
    EXPECT_EQ(std::string(app.Path()), fApps + "/b.sh");
    EXPECT_EQ(be_roster->FindApp("application/x-kuv-c", &app), B_LAUNCH_FAILED);
    EXPECT_EQ(be_roster->FindApp("application/x-kuv-d", &app), B_LAUNCH_FAILED);
    EXPECT_EQ(be_roster->FindApp("bad", &app), B_BAD_VALUE);

    fHome.Env().Set("KUV_APP_PATH", "");
    EXPECT_EQ(be_roster->FindApp("application/x-kuv-a", &app), B_LAUNCH_FAILED);
    EXPECT_EQ(be_roster->Launch("application/x-kuv-a"), B_LAUNCH_FAILED);
}

// Registrations that are not small regular files are skipped or read only in part: a FIFO (a
// blocking open would wait for a writer for ever), a link to /dev/zero, a huge sparse file.
TEST_F(RosterTest, OddRegistrationFilesNeverStallTheSearch) {
    ASSERT_TRUE(kuvtest::PlantOddRegistrations(fApps));
    // The program line past the first 4 KiB is not read.
    kuvtest::WriteFile(fApps + "/3-long.app", "Signature=application/x-kuv-long\n" +
                                                  std::string(5000, '#') + "\nExec=/bin/true\n");
    // A link to a real registration is not followed either.
    kuvtest::WriteFile(fHome.Root() + "/elsewhere.app",
                       "Signature=application/x-kuv-linked\nExec=/bin/true\n");
    ASSERT_EQ(symlink((fHome.Root() + "/elsewhere.app").c_str(), (fApps + "/4-link.app").c_str()),
              0);
    Register("9-real.app", "application/x-kuv-a", "/bin/true");
    kuvtest::mustReturn("FindApp over odd registrations", [&] {
        BPath app;
        EXPECT_EQ(be_roster->FindApp("application/x-kuv-a", &app), B_OK);
        EXPECT_STREQ(app.Path(), "/bin/true");
        EXPECT_EQ(be_roster->FindApp("application/x-kuv-long", &app), B_LAUNCH_FAILED);
        EXPECT_EQ(be_roster->FindApp("application/x-kuv-linked", &app), B_LAUNCH_FAILED);
        EXPECT_FALSE(be_roster->IsRunning("application/x-kuv-a"));
    });
}

TEST_F(RosterTest, LaunchFailsForAProgramThatNeverListens) {
    Register("a.app", "application/x-kuv-a", "/bin/sh");
    // The program's standard error goes to its log, which a start cuts once it passes 64 KiB.
    const std::string log = fHome.Runtime() + "/KuvPixel/application:x-kuv-a.log";
    mkdir((fHome.Runtime() + "/KuvPixel").c_str(), 0700);
    kuvtest::WriteFile(log, std::string(70 * 1024, 'o'));
    bigtime_t start = system_time();
    EXPECT_EQ(be_roster->Launch("application/x-kuv-a"), B_LAUNCH_FAILED);
    EXPECT_LT(system_time() - start, 5000000);
    EXPECT_EQ(be_roster->Launch("application/x-kuv-none"), B_LAUNCH_FAILED);
    EXPECT_EQ(be_roster->Launch("no signature"), B_BAD_VALUE);
    EXPECT_EQ(kuvtest::ReadFile(log), "") << "the long log was not cut";
    kuvtest::WriteFile(log, "kept\n");
    EXPECT_EQ(be_roster->Launch("application/x-kuv-a"), B_LAUNCH_FAILED);
    EXPECT_EQ(kuvtest::ReadFile(log), "kept\n");
}

TEST_F(RosterTest, LaunchReportsARunningProgram) {
    EchoServer server;
    ASSERT_EQ(server.InitCheck(), B_OK);
    team_id team = -1;
    EXPECT_EQ(be_roster->Launch(kSignature, nullptr, &team), B_ALREADY_RUNNING);
    EXPECT_EQ(team, getpid());
}

namespace {

// The lines the platform prints while it lives.
class LogCapture {
public:
    LogCapture() { kuv::SetMessageSink(&LogCapture::sink, this); }
    ~LogCapture() { kuv::SetMessageSink(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(fLock);
        return fLines;
    }
    // The number of lines that contain text.
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    static void sink(kuv::MessageStream, const char* text, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->fLock);
        self->fLines.push_back(text);
    }
    std::mutex fLock;
    std::vector<std::string> fLines;
};

// An echo receiver with limits of its own; a message with what kSlow is answered only once
// Release() is called.
constexpr uint32 kSlow = four_char_code("slow");

class LimitedServer {
public:
    explicit LimitedServer(const kuv::platform::MessageReceiver::Limits& limits,
                           bigtime_t idleExit = B_INFINITE_TIMEOUT)
        : fReceiver(kSignature) {
        fReceiver.SetLimits(limits);
        if (fReceiver.InitCheck() != B_OK) return;
        fThread = std::thread([this, idleExit] {
            fResult = fReceiver.Run(
                [this](const BMessage& message, BMessage* reply) {
                    int inside = ++fInside;
                    for (int most = fMostInside; inside > most;)
                        if (fMostInside.compare_exchange_weak(most, inside)) break;
                    if (message.what == kSlow) {
                        std::unique_lock<std::mutex> guard(fLock);
                        fReleased.wait(guard, [this] { return fRelease; });
                    }
                    fInside--;
                    fHandled++;
                    if (reply == nullptr) return;
                    *reply = message;
                    reply->what = message.what + 1;
                },
                idleExit);
            fEnded = true;
        });
    }
    ~LimitedServer() {
        Release();
        fReceiver.Quit();
        if (fThread.joinable()) fThread.join();
    }
    void Release() {
        std::lock_guard<std::mutex> guard(fLock);
        fRelease = true;
        fReleased.notify_all();
    }
    status_t InitCheck() const { return fReceiver.InitCheck(); }
    int Handled() const { return fHandled; }
    // Handler calls under way now, and the most there were at once.
    int Inside() const { return fInside; }
    int MostInside() const { return fMostInside; }
    bool Ended() const { return fEnded; }
    status_t Result() const { return fResult; }

private:
    kuv::platform::MessageReceiver fReceiver;
    std::thread fThread;
    std::atomic<int> fHandled{0};
    std::atomic<int> fInside{0}, fMostInside{0};
    std::atomic<bool> fEnded{false};
    std::atomic<status_t> fResult{B_OK};
    std::mutex fLock;
    std::condition_variable fReleased;
    bool fRelease = false;
};

std::string Frame(const BMessage& m, uint32 flags = app_link::kWantsReply) {
    std::string flat(size_t(m.FlattenedSize()), '\0');
    m.Flatten(flat.data(), ssize_t(flat.size()));
    char header[app_link::kFrameHeaderSize];
    app_link::MakeFrameHeader(header, flat.size(), flags);
    return std::string(header, sizeof header) + flat;
}

// True when the peer closes fd within timeout µs (what it sends before is read and dropped).
bool ClosedWithin(int fd, bigtime_t timeout) {
    bigtime_t deadline = system_time() + timeout;
    char buffer[65536];
    while (system_time() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

bool Answered(status_t expected = B_OK) {
    BMessenger messenger(kSignature);
    BMessage request = Request(9), reply;
    return messenger.SendMessage(&request, &reply, 2000000, 2000000) == expected &&
           reply.what == kEcho + 1;
}

} // namespace

// A connection that sends nothing, stops in the middle of a message, or takes none of its reply
// is closed once its time is up, with one line saying which; the others are served meanwhile.
TEST(MessageReceiverLimits, SilentAndStalledConnectionsAreClosed) {
    TestHome home;
    LogCapture log;
    kuv::platform::MessageReceiver::Limits limits;
    limits.idleTimeout = 1000000;
    limits.transferTimeout = 1000000;
    LimitedServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);
    // Everything is made before the connections, which count their silence from the start.
    std::string frame = Frame(Request(1));
    BMessage big(kEcho);
    std::string raw(8 * 1024 * 1024, 'x');
    big.AddData("raw", B_RAW_TYPE, raw.data(), ssize_t(raw.size()), false);
    std::string bigFrame = Frame(big);

    int idle = RawConnect(kSignature);
    int half = RawConnect(kSignature);
    ASSERT_EQ(send(half, frame.data(), frame.size() / 2, 0), ssize_t(frame.size() / 2));
    // A reply far larger than the socket holds, never read.
    int deaf = RawConnect(kSignature);
    std::thread sender([&] {
        size_t done = 0;
        while (done < bigFrame.size()) {
            ssize_t n = send(deaf, bigFrame.data() + done, bigFrame.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += size_t(n);
        }
    });
    EXPECT_TRUE(Answered());
    sender.join();
    for (int fd : {idle, half}) {
        EXPECT_TRUE(ClosedWithin(fd, 5000000));
        close(fd);
    }
    // The deaf one is closed too: nothing more than what was already in flight ever comes.
    bigtime_t deadline = system_time() + 5000000;
    while (log.Count("took none of its reply") == 0 && system_time() < deadline) snooze(20000);
    close(deaf);
    EXPECT_EQ(log.Count("closed a connection idle for"), 1);
    EXPECT_EQ(log.Count("stopped in the middle of a message"), 1);
    EXPECT_EQ(log.Count("took none of its reply"), 1);
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.rfind(std::string(kSignature) + ": ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    EXPECT_TRUE(Answered());
}

// Messages in flight share one budget: a message that would pass it closes its connection, and
// the budget comes back once a message has been answered.
TEST(MessageReceiverLimits, MessagesInFlightStayWithinTheBudget) {
    TestHome home;
    LogCapture log;
    kuv::platform::MessageReceiver::Limits limits;
    limits.memoryBudget = 1024 * 1024;
    LimitedServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);

    auto header = [](size_t length) {
        char h[app_link::kFrameHeaderSize];
        app_link::MakeFrameHeader(h, length, app_link::kWantsReply);
        return std::string(h, sizeof h);
    };
    // Over the budget on its own.
    int huge = RawConnect(kSignature);
    std::string h = header(2 * 1024 * 1024);
    ASSERT_EQ(send(huge, h.data(), h.size(), 0), ssize_t(h.size()));
    EXPECT_TRUE(ClosedWithin(huge, 2000000));
    close(huge);
    // Two that fit alone but not together: the second is closed, the first served in full.
    BMessage m(kEcho);
    std::string raw(600 * 1024, 'y');
    m.AddData("raw", B_RAW_TYPE, raw.data(), ssize_t(raw.size()), false);
    std::string frame = Frame(m);
    int first = RawConnect(kSignature), second = RawConnect(kSignature);
    ASSERT_EQ(send(first, frame.data(), 1000, 0), 1000);
    snooze(100000);
    ASSERT_EQ(send(second, frame.data(), 1000, 0), 1000);
    EXPECT_TRUE(ClosedWithin(second, 2000000));
    close(second);
    // Small messages are served whatever the large ones hold.
    EXPECT_TRUE(Answered());
    ASSERT_EQ(send(first, frame.data() + 1000, frame.size() - 1000, MSG_NOSIGNAL),
              ssize_t(frame.size() - 1000));
    BMessage reply;
    uint32 flags = 0;
    ASSERT_EQ(app_link::ReadFrame(first, &reply, &flags, app_link::Deadline(3000000)), B_OK);
    EXPECT_EQ(reply.what, kEcho + 1);
    close(first);
    EXPECT_EQ(log.Count("would pass the 1048576 bytes allowed"), 2);
    // The budget is whole again: the same message goes through once more.
    BMessenger messenger(kSignature);
    EXPECT_EQ(messenger.SendMessage(&m, &reply, 2000000, 2000000), B_OK);
}

// Past the connection limit a new connection takes the place of the one idle longest; only when
// every connection is in the middle of a message is the new one refused.
TEST(MessageReceiverLimits, TheIdlestConnectionMakesRoom) {
    TestHome home;
    LogCapture log;
    kuv::platform::MessageReceiver::Limits limits;
    limits.maxConnections = 3;
    LimitedServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);

    std::vector<int> fds;
    for (int i = 0; i < 3; i++) {
        fds.push_back(RawConnect(kSignature));
        // Each answered once, the first one longest ago.
        std::string frame = Frame(Request(i));
        ASSERT_EQ(send(fds.back(), frame.data(), frame.size(), 0), ssize_t(frame.size()));
        BMessage reply;
        uint32 flags = 0;
        ASSERT_EQ(app_link::ReadFrame(fds.back(), &reply, &flags, app_link::Deadline(2000000)),
                  B_OK);
        snooze(20000);
    }
    EXPECT_TRUE(Answered());
    EXPECT_TRUE(ClosedWithin(fds[0], 2000000));
    EXPECT_EQ(log.Count("closed the connection idle longest"), 1);

    // The three left in the middle of a message: a new one is refused, they are kept.
    std::string half = Frame(Request(5)).substr(0, 20);
    std::vector<int> busy = {RawConnect(kSignature), RawConnect(kSignature),
                             RawConnect(kSignature)};
    for (int fd : busy) ASSERT_EQ(send(fd, half.data(), half.size(), 0), ssize_t(half.size()));
    snooze(100000);
    int refused = RawConnect(kSignature);
    EXPECT_TRUE(ClosedWithin(refused, 2000000));
    EXPECT_EQ(log.Count("refused a connection: all 3 connections are in the middle of a message"),
              1);
    for (int fd : busy) {
        struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "a connection in the middle of a message was closed";
        close(fd);
    }
    for (int fd : fds) close(fd);
    close(refused);
}

// With a thread per message, a message that takes long holds up only its own connection; one
// connection's messages are still answered one at a time, in order.
TEST(MessageReceiverLimits, ASlowMessageHoldsUpOnlyItsOwnConnection) {
    TestHome home;
    kuv::platform::MessageReceiver::Limits limits;
    limits.threadPerMessage = true;
    LimitedServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);

    int slow = RawConnect(kSignature);
    BMessage slowRequest(kSlow), then = Request(2);
    std::string frames = Frame(slowRequest) + Frame(then);
    ASSERT_EQ(send(slow, frames.data(), frames.size(), 0), ssize_t(frames.size()));
    snooze(50000);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(Answered());
    EXPECT_EQ(server.Handled(), 3);
    server.Release();
    for (uint32 expected : {kSlow + 1, kEcho + 1}) {
        BMessage reply;
        uint32 flags = 0;
        ASSERT_EQ(app_link::ReadFrame(slow, &reply, &flags, app_link::Deadline(2000000)), B_OK);
        EXPECT_EQ(reply.what, expected);
    }
    close(slow);
}

// Messages past the threads allowed wait, whole, for one to come free; all are answered in
// the end, and no more handlers run at once than allowed.
TEST(MessageReceiverLimits, ThreadsAtWorkStayWithinTheirBound) {
    TestHome home;
    kuv::platform::MessageReceiver::Limits limits;
    limits.threadPerMessage = true;
    limits.maxThreads = 2;
    LimitedServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);
    std::vector<int> fds;
    const std::string slow = Frame(BMessage(kSlow));
    for (int i = 0; i < 5; i++) {
        fds.push_back(RawConnect(kSignature));
        ASSERT_EQ(send(fds.back(), slow.data(), slow.size(), 0), ssize_t(slow.size()));
    }
    ASSERT_TRUE(kuvtest::eventually([&] { return server.Inside() == 2; }));
    snooze(100000); // room for a third thread, were one allowed
    EXPECT_EQ(server.MostInside(), 2);
    server.Release();
    for (int fd : fds) {
        BMessage reply;
        uint32 flags = 0;
        ASSERT_EQ(app_link::ReadFrame(fd, &reply, &flags, app_link::Deadline(5000000)), B_OK);
        EXPECT_EQ(reply.what, kSlow + 1);
        close(fd);
    }
    EXPECT_EQ(server.MostInside(), 2);
}

// A handler may answer with the flattened bytes of a reply, taking their share of the budget
// first; one that cannot get it has its connection closed with a line, and the others go on.
TEST(MessageReceiverLimits, FlatRepliesTakeTheirShareFirst) {
    TestHome home;
    LogCapture log;
    using kuv::platform::MessageReceiver;
    MessageReceiver receiver(kSignature);
    MessageReceiver::Limits limits;
    limits.threadPerMessage = true;
    limits.memoryBudget = 1024 * 1024;
    receiver.SetLimits(limits);
    ASSERT_EQ(receiver.InitCheck(), B_OK);
    BMessage answer(kEcho + 1);
    answer.AddString("from", "flat bytes");
    std::thread serving([&] {
        receiver.Run(
            [&](const BMessage& message, BMessage* reply, MessageReceiver::FlatReply* flat) {
                if (flat == nullptr) return;
                size_t size = message.what == kSlow ? 2 * limits.memoryBudget : 100000;
                if (!flat->reserve(size)) {
                    flat->refused = true;
                    return;
                }
                flat->bytes.assign(MessageReceiver::kFrameRoom + size_t(answer.FlattenedSize()), 0);
                answer.Flatten(flat->bytes.data() + MessageReceiver::kFrameRoom,
                               answer.FlattenedSize());
                *reply = BMessage(kSlow); // ignored: the flat bytes go
            });
    });
    BMessenger messenger(kSignature);
    BMessage big(kSlow), reply;
    EXPECT_EQ(messenger.SendMessage(&big, &reply, 2000000, 2000000), B_BAD_PORT_ID);
    EXPECT_EQ(log.Count("its reply would pass the 1048576 bytes allowed"), 1);
    BMessenger again(kSignature);
    BMessage small = Request(1);
    ASSERT_EQ(again.SendMessage(&small, &reply, 2000000, 2000000), B_OK);
    const char* from = nullptr;
    EXPECT_EQ(reply.what, kEcho + 1);
    EXPECT_EQ(reply.FindString("from", &from), B_OK);
    EXPECT_STREQ(from, "flat bytes");
    receiver.Quit();
    serving.join();
}

// A large message is charged with the copies its handling makes: one that fits the budget alone
// is refused once its copies are counted.
TEST(MessageReceiverLimits, LargeMessagesAreChargedWithTheirCopies) {
    TestHome home;
    LogCapture log;
    BMessage large(kEcho);
    std::vector<char> blob(300 * 1024, 'b');
    large.AddData("blob", B_RAW_TYPE, blob.data(), ssize_t(blob.size()));
    for (size_t copies : {1, 4}) {
        SCOPED_TRACE(copies);
        kuv::platform::MessageReceiver::Limits limits;
        limits.memoryBudget = 1024 * 1024;
        limits.messageCopies = copies;
        LimitedServer server(limits);
        ASSERT_EQ(server.InitCheck(), B_OK);
        BMessenger messenger(kSignature);
        BMessage reply;
        const status_t status = messenger.SendMessage(&large, &reply, 2000000, 2000000);
        EXPECT_EQ(status, copies == 1 ? B_OK : B_BAD_PORT_ID);
        EXPECT_EQ(log.Count("message with its copies"), copies == 1 ? 0 : 1);
        EXPECT_TRUE(Answered()); // small messages go on
    }
}

// Run ends once no message has come for its idle time, also while connections stay open.
TEST(MessageReceiverLimits, RunEndsWhenNoMessageComes) {
    TestHome home;
    kuv::platform::MessageReceiver::Limits limits;
    LimitedServer server(limits, 300000);
    ASSERT_EQ(server.InitCheck(), B_OK);
    BMessenger messenger(kSignature);
    BMessage request = Request(1), reply;
    ASSERT_EQ(messenger.SendMessage(&request, &reply, 1000000, 1000000), B_OK);
    bigtime_t deadline = system_time() + 3000000;
    while (!server.Ended() && system_time() < deadline) snooze(20000);
    EXPECT_TRUE(server.Ended());
    EXPECT_EQ(server.Result(), B_TIMED_OUT);
    EXPECT_FALSE(messenger.IsValid());
}
