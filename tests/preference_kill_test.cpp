// Preference files under kills: the server killed at random moments of its saves, clients that
// write the files themselves killed at random moments of theirs. Every record left is whole,
// and the next writer leaves no temporary file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"
#include "prefs/Preference.h"
#include "support/DirEntries.h"
#include "support/MessageTestSupport.h"

using kuvtest::Entries;

namespace {

// Large enough that a kill often lands in the middle of writing one.
constexpr size_t kBlobSize = 192 * 1024;
const char* const kIds[] = {"kill/one", "kill/two"};

// A record whose every part tells the round that wrote it, so a torn one cannot pass.
status_t Store(const char* id, int32 round, bool forGood) {
    Preference p(id);
    p.AddInt32("round", round);
    std::vector<uint8> blob(kBlobSize, uint8(round));
    p.AddData("blob", B_RAW_TYPE, blob.data(), ssize_t(blob.size()));
    p.AddInt32("check", ~round);
    return forGood ? p.Save() : p.Use();
}

// Why the stored record at path is not whole, or "" when it is.
std::string Damage(const std::string& path) {
    BMessage m;
    const std::string data = kuvtest::ReadFile(path);
    if (m.Unflatten(data.data(), ssize_t(data.size())) != B_OK) return "does not unflatten";
    int32 round = 0, check = 0;
    const void* blob = nullptr;
    ssize_t size = 0;
    if (m.FindInt32("round", &round) != B_OK || m.FindInt32("check", &check) != B_OK ||
        m.FindData("blob", B_RAW_TYPE, &blob, &size) != B_OK)
        return "misses fields";
    if (check != ~round || size_t(size) != kBlobSize) return "fields disagree";
    const uint8* b = static_cast<const uint8*>(blob);
    if (std::any_of(b, b + size, [&](uint8 v) { return v != uint8(round); }))
        return "blob from another round";
    return "";
}

// Checks every record file of dir and returns the number of other entries (temporaries).
int CheckDirectory(const std::string& dir) {
    int others = 0;
    for (const std::string& name : Entries(dir)) {
        if (name.compare(0, 6, "pref0:") != 0) {
            others++;
            continue;
        }
        EXPECT_EQ(Damage(dir + "/" + name), "") << dir << "/" << name;
    }
    return others;
}

} // namespace

TEST(PreferenceKill, KilledWritersLeaveWholeRecordsAndNothingElse) {
    kuvtest::BecomeSubreaper();
    kuvtest::TestHome home;
    std::mt19937 random(20261221);
    const std::string settings = home.Config() + "/PrefServer";
    const std::string temp = home.Temp() + "/PrefServer";

    // The server, killed at random while this process saves through it (a save that finds no
    // server writes the files itself, so both kinds of writer meet in the same files).
    home.Env().Set("KUV_APP_PATH", kuvtest::BuildAppDirectory().c_str());
    ASSERT_EQ(Store(kIds[0], 0, true), B_OK);
    std::atomic<bool> saving{true};
    std::atomic<int> serverKills{0};
    std::thread killer([&] {
        std::mt19937 r(7);
        while (saving) {
            // A random moment of a server's life, counted from when it runs.
            const team_id team = be_roster->TeamFor(Preference::servername);
            if (team < 0) {
                snooze(500);
                continue;
            }
            snooze(bigtime_t(r() % 15000));
            if (kill(team, SIGKILL) == 0) {
                serverKills++;
                kuvtest::WaitGone(team, nullptr, 2000000);
            }
        }
    });
    // At least 80 saves, and on as long as it takes a loaded machine to see enough kills.
    constexpr int kKills = 8;
    for (int32 round = 1; round <= 80 || (serverKills < kKills && round <= 4000); round++)
        Store(kIds[round % 2], round, round % 3 != 0); // failures are the kills' doing
    saving = false;
    killer.join();
    kuvtest::StopApp(Preference::servername, SIGKILL);
    EXPECT_GE(serverKills, kKills);
    RecordProperty("server_kills", serverKills.load());

    // Clients writing the files themselves, killed at random.
    home.Env().Set("KUV_APP_PATH", "");
    for (int client = 0; client < 60; client++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int32 round = 1000 * (client + 1);; round++)
                Store(kIds[round % 2], round, round % 3 != 0);
        }
        snooze(bigtime_t(1000 + random() % 12000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    const int left = CheckDirectory(settings) + CheckDirectory(temp);
    RecordProperty("temporaries_left_by_kills", left);

    // One more save and use: every record whole, nothing but records in either directory.
    ASSERT_EQ(Store(kIds[0], 1, true), B_OK);
    ASSERT_EQ(Store(kIds[1], 2, false), B_OK);
    EXPECT_EQ(CheckDirectory(settings), 0) << "in " << settings;
    EXPECT_EQ(CheckDirectory(temp), 0) << "in " << temp;
    for (const char* id : kIds) {
        Preference back(id);
        EXPECT_EQ(back.Load(), B_OK) << id;
    }
}
