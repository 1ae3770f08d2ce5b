// Preference transfers and the server's life: a server that fails to start is waited for once,
// a server the roster started ends by itself, a huge record delays only its own client, and a
// transfer whose connection the server refuses, drops or closes still keeps the record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/MessageReceiver.h"
#include "platform/app/Roster.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/support/Messages.h"
#include "prefs/Preference.h"
#include "support/Eventually.h"
#include "support/MessageTestSupport.h"
#include "tools/prefserver/PrefServer.h"

namespace {

const char kId[] = "application/x-transferShow";

std::string ServerProgram() {
    std::string apps = kuvtest::BuildAppDirectory();
    return apps.substr(0, apps.find_last_of('/')) + "/tools/prefserver/prefserver";
}

class PreferenceTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        kuvtest::BecomeSubreaper();
        fApps = fHome.Root() + "/apps";
        mkdir(fApps.c_str(), 0700);
        fHome.Env().Set("KUV_APP_PATH", fApps.c_str());
    }
    void TearDown() override { kuvtest::StopApp(Preference::servername, SIGTERM); }
    // Registers a shell script as the preference server.
    void RegisterServer(const std::string& file, const std::string& script) {
        std::string program = fApps + "/" + file + ".sh";
        kuvtest::WriteFile(program, "#!/bin/sh\n" + script + "\n");
        chmod(program.c_str(), 0755);
        kuvtest::WriteFile(fApps + "/" + file + ".app", std::string("Signature=") +
                                                            Preference::servername +
                                                            "\nExec=" + program + "\n");
    }
    kuvtest::TestHome fHome;
    std::string fApps;
};

using kuv::platform::MessageReceiver;

// A preference server in this process, serving with the program's handler (or a test's) and the
// program's limits but for those a test lowers.
class InProcessServer {
public:
    explicit InProcessServer(const MessageReceiver::Limits& limits,
                             MessageReceiver::FrameHandler handler = kuv::prefserver::HandleRequest)
        : fReceiver(Preference::servername), fHandler(std::move(handler)) {
        fReceiver.SetLimits(limits);
        if (fReceiver.InitCheck() == B_OK)
            fThread = std::thread([this] { fReceiver.Run(fHandler); });
    }
    ~InProcessServer() {
        fReceiver.Quit();
        if (fThread.joinable()) fThread.join();
    }
    status_t InitCheck() const { return fReceiver.InitCheck(); }

private:
    MessageReceiver fReceiver;
    MessageReceiver::FrameHandler fHandler;
    std::thread fThread;
};

// Counts the platform's lines that hold a text, for as long as it lives.
class LineCounter {
public:
    explicit LineCounter(const char* text) : fText(text) {
        kuv::SetMessageSink(
            [](kuv::MessageStream, const char* line, void* self) {
                auto* me = static_cast<LineCounter*>(self);
                if (strstr(line, me->fText) != nullptr) me->fCount++;
            },
            this);
    }
    ~LineCounter() { kuv::SetMessageSink(nullptr); }
    int Count() const { return fCount; }

private:
    const char* fText;
    std::atomic<int> fCount{0};
};

// A raw connection to the preference server; -1 when none.
int ConnectRaw() {
    int fd = -1;
    return app_link::Connect(Preference::servername, 2000000, &fd, nullptr) == B_OK ? fd : -1;
}

// Saves (or uses) round after round and loads each back: every transfer B_OK, every Load the
// record last stored.
void StoreAndLoadRounds(int rounds, const char* id = kId) {
    for (int round = 0; round < rounds; round++) {
        Preference p(id);
        p.AddInt32("round", round);
        ASSERT_EQ(round % 2 ? p.Save() : p.Use(), B_OK) << "round " << round;
        Preference back(id);
        ASSERT_EQ(back.Load(), B_OK) << "round " << round;
        int32 stored = -1;
        EXPECT_EQ(back.FindInt32("round", &stored), B_OK) << "round " << round;
        EXPECT_EQ(stored, round);
    }
}

} // namespace

// A registered server that never starts costs the first transfer its wait; the later ones go to
// the files at once, until a server runs.
TEST_F(PreferenceTransferTest, AServerThatFailedToStartIsNotWaitedForAgain) {
    // Each start of the program leaves a line, so that the count, not the clock, tells whether
    // a later transfer tried again.
    const std::string starts = fApps + "/starts";
    RegisterServer("broken", "echo started >> '" + starts + "'; sleep 1");
    Preference p(kId);
    p.AddInt32("n", 1);
    const bigtime_t start = system_time();
    ASSERT_EQ(p.Save(), B_OK);
    EXPECT_GE(system_time() - start, 900000) << "the start was not waited for";
    for (int i = 0; i < 3; i++) ASSERT_EQ(p.Save(), B_OK);
    EXPECT_EQ(kuvtest::ReadFile(starts), "started\n") << "the broken server was started again";
    EXPECT_TRUE(kuvtest::Exists(fHome.Config() + "/PrefServer/pref0:" +
                                std::string(getenv("USER") ? getenv("USER") : "<Mr.X>") +
                                ":application:x-transferShow"));

    // Once a server runs, the transfers go to it.
    kuv::platform::MessageReceiver server(Preference::servername);
    ASSERT_EQ(server.InitCheck(), B_OK);
    std::atomic<int> requests{0};
    std::thread serving([&] {
        server.Run([&](const BMessage&, BMessage* reply) {
            requests++;
            if (reply != nullptr) *reply = BMessage(Preference::kReplyDone);
        });
    });
    EXPECT_EQ(p.Save(), B_OK);
    EXPECT_EQ(requests, 1);
    server.Quit();
    serving.join();
}

// The server the roster starts ends on its own once no request has come for its idle time, also
// while a client keeps its connection; the next transfer starts it again.
TEST_F(PreferenceTransferTest, AStartedServerEndsByItself) {
    fHome.Env().Set("KUV_MESSAGES", nullptr);
    RegisterServer("quick", "exec '" + ServerProgram() + "' --idle-exit=1");
    Preference p(kId);
    p.AddInt32("n", 1);
    ASSERT_EQ(p.Save(), B_OK);
    team_id team = be_roster->TeamFor(Preference::servername);
    ASSERT_GE(team, 0);
    ASSERT_TRUE(p.messenger.IsValid());
    int status = -1;
    EXPECT_TRUE(kuvtest::WaitGone(team, &status, 5000000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(be_roster->IsRunning(Preference::servername));
    // Why it ended is in the log the roster gave its standard error.
    EXPECT_EQ(kuvtest::ReadFile(fHome.Runtime() + "/KuvPixel/application:x-quorvel-prefserver.log"),
              "prefserver: ended: no request for 1 s\n");
    p.ReplaceInt32("n", 2);
    ASSERT_EQ(p.Save(), B_OK);
    EXPECT_GE(be_roster->TeamFor(Preference::servername), 0);
    Preference back(kId);
    ASSERT_EQ(back.Load(), B_OK);
    int32 n = 0;
    EXPECT_EQ(back.FindInt32("n", &n), B_OK);
    EXPECT_EQ(n, 2);
}

// A record of 15 MB in 800,000 fields keeps the server busy for a while; another client's small
// request is answered meanwhile, and the huge one arrives whole.
TEST_F(PreferenceTransferTest, AHugeRecordDelaysOnlyItsOwnClient) {
    RegisterServer("real", "exec '" + ServerProgram() + "'");
    {
        Preference warm("small");
        warm.AddInt32("n", 7);
        ASSERT_EQ(warm.Save(), B_OK);
    }
    auto name = [](int i) {
        static const char kDigits[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string n(4, 'a');
        for (int k = 0; k < 4; k++, i /= 62) n[size_t(k)] = kDigits[i % 62];
        return n;
    };
    constexpr int kFields = 800000;
    Preference huge(kId);
    for (int i = 0; i < kFields; i++) ASSERT_EQ(huge.AddInt8(name(i).c_str(), int8(i)), B_OK);
    std::atomic<bigtime_t> hugeDone{0}, smallDone{0};
    status_t hugeStatus = B_ERROR;
    std::thread big([&] {
        hugeStatus = huge.Save();
        hugeDone = system_time();
    });
    // Once the huge record is on its way (it takes the server about a second), a small one.
    snooze(100000);
    Preference small("small");
    ASSERT_EQ(small.Load(), B_OK);
    smallDone = system_time();
    big.join();
    ASSERT_EQ(hugeStatus, B_OK);
    int32 n = 0;
    EXPECT_EQ(small.FindInt32("n", &n), B_OK);
    EXPECT_EQ(n, 7);
    EXPECT_LT(smallDone.load(), hugeDone.load()) << "the small request waited for the huge one";

    // Read back from the files the server wrote (a load through the server has 3 s, which
    // sanitizer builds may need for a record this size).
    ASSERT_TRUE(kuvtest::StopApp(Preference::servername, SIGTERM));
    fHome.Env().Set("KUV_APP_PATH", "");
    Preference back(kId);
    ASSERT_EQ(back.Load(), B_OK);
    EXPECT_EQ(back.CountNames(B_ANY_TYPE), kFields);
    for (int i : {0, kFields / 2, kFields - 1}) {
        int8 value = 0;
        EXPECT_EQ(back.FindInt8(name(i).c_str(), &value), B_OK) << i;
        EXPECT_EQ(value, int8(i)) << i;
    }
}

// Clients that trickle unfinished messages hold every connection the server allows; the server
// refuses new ones, and transfers then go to the files instead of failing.
TEST_F(PreferenceTransferTest, TransfersSurviveAServerFullOfUnfinishedMessages) {
    MessageReceiver::Limits limits = kuv::prefserver::ServerLimits();
    limits.maxConnections = 4;
    LineCounter refused("refused a connection");
    InProcessServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);
    // One byte of a frame header on each connection; a connection the server evicted before it
    // read that byte (it is then idle) is made again.
    std::vector<int> tricklers(limits.maxConnections, -1);
    auto refill = [&] {
        for (int& fd : tricklers) {
            struct pollfd p = {fd, POLLRDHUP, 0};
            if (fd >= 0 && poll(&p, 1, 0) == 0) continue;
            if (fd >= 0) close(fd);
            fd = ConnectRaw();
            if (fd >= 0 && send(fd, "\x40", 1, MSG_NOSIGNAL) != 1) {
                close(fd);
                fd = -1;
            }
        }
    };
    // Full once a further connection is refused.
    ASSERT_TRUE(kuvtest::eventually([&] {
        refill();
        int probe = ConnectRaw();
        if (probe >= 0) close(probe);
        return refused.Count() > 0;
    }));
    const int before = refused.Count();
    StoreAndLoadRounds(6);
    EXPECT_GT(refused.Count(), before) << "the transfers were not refused";
    for (int fd : tricklers) close(fd);
}

// A flood of small requests over fresh connections keeps evicting the idlest connection, a
// transfer's kept one among them; no transfer fails for it.
TEST_F(PreferenceTransferTest, TransfersSurviveAFloodOfSmallRequests) {
    MessageReceiver::Limits limits = kuv::prefserver::ServerLimits();
    limits.maxConnections = 3;
    InProcessServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);
    BMessage request(Preference::kLoadCode);
    request.AddString("_prefserver:prefid", "flood");
    request.AddString("_prefserver:user", "tester");
    std::vector<char> frame;
    ASSERT_EQ(app_link::MakeFrame(request, app_link::kWantsReply, &frame), B_OK);
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 6; t++) {
        flood.emplace_back([&] {
            while (flooding) {
                int fd = ConnectRaw();
                if (fd < 0) continue;
                if (app_link::WriteFrame(fd, frame, app_link::Deadline(100000)) == B_OK) sent++;
                snooze(200);
                close(fd);
            }
        });
    }
    ASSERT_TRUE(kuvtest::eventually([&] { return sent > 50; }));
    Preference kept(kId); // one record, its connection kept from transfer to transfer
    for (int round = 0; round < 30; round++) {
        kept.MakeEmpty();
        kept.AddInt32("round", round);
        ASSERT_EQ(kept.Save(), B_OK) << "round " << round;
        kept.MakeEmpty();
        ASSERT_EQ(kept.Load(), B_OK) << "round " << round;
        int32 stored = -1;
        EXPECT_EQ(kept.FindInt32("round", &stored), B_OK);
        EXPECT_EQ(stored, round);
    }
    flooding = false;
    for (auto& t : flood) t.join();
}

// A connection lost before its reply (as when the server closes an idle connection just as the
// client reuses it) is tried once more on a fresh one; a server that drops every one leaves the
// transfer to the files. A failure the server answers is the transfer's status.
TEST_F(PreferenceTransferTest, AConnectionLostBeforeTheReplyIsTriedAgainThenTheFiles) {
    struct Case {
        const char* name;
        int drops;    // requests the server drops without an answer
        int requests; // requests the server has seen for the Save: one try more, no other
    } cases[] = {
        {"first connection dropped", 1, 2},
        {"every connection dropped", 1000, 2},
    };
    for (const Case& c : cases) {
        std::atomic<int> seen{0};
        {
            InProcessServer server(
                kuv::prefserver::ServerLimits(),
                [&](const BMessage& message, BMessage* reply, MessageReceiver::FlatReply* flat) {
                    if (seen++ < c.drops) throw std::runtime_error("dropped");
                    kuv::prefserver::HandleRequest(message, reply, flat);
                });
            ASSERT_EQ(server.InitCheck(), B_OK) << c.name;
            Preference p(kId);
            p.AddString("case", c.name);
            ASSERT_EQ(p.Save(), B_OK) << c.name;
            EXPECT_EQ(seen, c.requests) << c.name;
        }
        // No server now: the files hold the record, whether the server or the client wrote it.
        Preference back(kId);
        ASSERT_EQ(back.Load(), B_OK) << c.name;
        const char* stored = nullptr;
        EXPECT_EQ(back.FindString("case", &stored), B_OK) << c.name;
        EXPECT_STREQ(stored, c.name);
    }
    // The server's own answer stands: no record stored is its error, not the files'.
    {
        InProcessServer server(kuv::prefserver::ServerLimits(),
                               [](const BMessage&, BMessage* reply, MessageReceiver::FlatReply*) {
                                   if (reply == nullptr) return;
                                   *reply = BMessage(Preference::kReplyFailed);
                                   reply->AddInt32("_prefserver:status", B_DEVICE_FULL);
                               });
        Preference p(kId);
        EXPECT_EQ(p.Save(), B_DEVICE_FULL);
        EXPECT_EQ(p.Load(), B_DEVICE_FULL);
        EXPECT_FALSE(p.HasString("case")) << "a failed Load merged";
    }
    // The server closes each connection as soon as it is idle: transfers that reuse theirs meet
    // the close at any moment, before or after they send.
    MessageReceiver::Limits limits = kuv::prefserver::ServerLimits();
    limits.idleTimeout = 1000;
    InProcessServer server(limits);
    ASSERT_EQ(server.InitCheck(), B_OK);
    Preference kept(kId);
    for (int round = 0; round < 40; round++) {
        kept.MakeEmpty();
        kept.AddInt32("round", round);
        ASSERT_EQ(kept.Save(), B_OK) << "round " << round;
        snooze(bigtime_t(round % 4) * 500);
        kept.MakeEmpty();
        ASSERT_EQ(kept.Load(), B_OK) << "round " << round;
        int32 stored = -1;
        EXPECT_EQ(kept.FindInt32("round", &stored), B_OK);
        EXPECT_EQ(stored, round);
    }
}

// Whatever ends the server, one line on its standard error says why.
TEST_F(PreferenceTransferTest, TheServerSaysWhyItEnds) {
    const std::string program = ServerProgram();
    fHome.Env().Set("KUV_MESSAGES", nullptr);
    // Starts the program with its standard error in a file; its process id.
    auto start = [&](const std::string& arg, const std::string& log) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            execl(program.c_str(), program.c_str(), arg.empty() ? nullptr : arg.c_str(), nullptr);
            _exit(127);
        }
        return pid;
    };
    const std::string idleLog = fHome.Root() + "/idle.log", signalLog = fHome.Root() + "/sig.log",
                      secondLog = fHome.Root() + "/second.log";
    pid_t idle = start("--idle-exit=1", idleLog);
    ASSERT_TRUE(kuvtest::WaitGone(idle, nullptr, 10000000));
    EXPECT_EQ(kuvtest::ReadFile(idleLog), "prefserver: ended: no request for 1 s\n");

    pid_t served = start("", signalLog);
    ASSERT_TRUE(kuvtest::eventually([] { return be_roster->IsRunning(Preference::servername); }));
    pid_t second = start("", secondLog);
    ASSERT_TRUE(kuvtest::WaitGone(second, nullptr, 10000000));
    EXPECT_EQ(kuvtest::ReadFile(secondLog), "prefserver: ended: another server runs already\n");
    ASSERT_EQ(kill(served, SIGTERM), 0);
    ASSERT_TRUE(kuvtest::WaitGone(served, nullptr, 10000000));
    EXPECT_EQ(kuvtest::ReadFile(signalLog).rfind("prefserver: ended on signal 15 (", 0), 0u)
        << kuvtest::ReadFile(signalLog);
}

// Odd files among the registrations (a FIFO, a link to /dev/zero, a huge sparse file) never
// hold up a transfer: it finds the real server, or the files.
TEST_F(PreferenceTransferTest, OddRegistrationFilesNeverHoldUpATransfer) {
    ASSERT_TRUE(kuvtest::PlantOddRegistrations(fApps));
    kuvtest::mustReturn("transfers over odd registrations", [] { StoreAndLoadRounds(2); });
    RegisterServer("9-real", "exec '" + ServerProgram() + "'");
    kuvtest::mustReturn("transfers through the server", [] { StoreAndLoadRounds(2); });
    EXPECT_TRUE(be_roster->IsRunning(Preference::servername));
}
