// Preference transfers and the server's life: a server that fails to start is waited for once,
// a server the roster started ends by itself, and a huge record delays only its own client.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/app/MessageReceiver.h"
#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"
#include "prefs/Preference.h"
#include "support/MessageTestSupport.h"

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
