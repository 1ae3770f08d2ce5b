// Preference: Use/Save/Load and the merge, through the files and through a real preference
// server started by the roster; damaged files, planted links, other users' files, and a server
// that dies between or during transfers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"
#include "prefs/Preference.h"
#include "support/DirEntries.h"
#include "support/MessageTestSupport.h"

using kuvtest::Exists;
using kuvtest::ReadFile;
using kuvtest::WriteFile;

using kuvtest::Entries;

namespace {

const char kId[] = "application/x-demoShow";
const char kFileName[] = "pref0:tester:application:x-demoShow";

enum class Path { Files, Server };

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    return info.param == Path::Files ? "Files" : "Server";
}
// In failure messages too.
void PrintTo(Path path, std::ostream* out) {
    *out << (path == Path::Files ? "Files" : "Server");
}

BMessage ReadRecord(const std::string& path) {
    BMessage m;
    std::string data = ReadFile(path);
    EXPECT_EQ(m.Unflatten(data.data(), ssize_t(data.size())), B_OK) << path;
    return m;
}

BRect FrameOf(const BMessage& m, int32 index = 0) {
    BRect r;
    EXPECT_EQ(m.FindRect("win_frame", index, &r), B_OK);
    return r;
}

} // namespace

// Each test runs in its own home; on the server path the roster starts the build tree's server
// on the first transfer, and the test ends it.
class PreferenceTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        kuvtest::BecomeSubreaper();
        if (GetParam() == Path::Server) UseServer();
    }
    void TearDown() override {
        if (GetParam() == Path::Server) EndServer(true);
    }
    void UseServer() { fHome.Env().Set("KUV_APP_PATH", kuvtest::BuildAppDirectory().c_str()); }
    void UseFilesOnly() { fHome.Env().Set("KUV_APP_PATH", ""); }
    // Ends a running server with SIGTERM; it must exit cleanly and take its socket along.
    void EndServer(bool mustRun) {
        int status = -1;
        bool ran = kuvtest::StopApp(Preference::servername, SIGTERM, &status);
        if (!ran) {
            EXPECT_FALSE(mustRun) << "no server ran";
            return;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_FALSE(be_roster->IsRunning(Preference::servername));
    }
    std::string SettingsFile(const char* name = kFileName) const {
        return fHome.Config() + "/PrefServer/" + name;
    }
    std::string TempFile(const char* name = kFileName) const {
        return fHome.Temp() + "/PrefServer/" + name;
    }
    void Store(BRect frame, bool forGood) {
        Preference p(kId);
        p.AddRect("win_frame", frame);
        ASSERT_EQ(forGood ? p.Save() : p.Use(), B_OK);
    }
    BRect Loaded() {
        Preference p(kId);
        EXPECT_EQ(p.Load(), B_OK);
        return FrameOf(p);
    }

    kuvtest::TestHome fHome;
};

TEST_P(PreferenceTest, UseSaveAndLoadSequences) {
    const BRect used(1, 1, 100, 100), saved(2, 2, 200, 200), later(3, 3, 300, 300);
    Store(used, false);
    EXPECT_EQ(Loaded(), used);
    EXPECT_TRUE(Exists(TempFile()));

    // Save keeps it for good and drops the used value.
    Store(saved, true);
    EXPECT_FALSE(Exists(TempFile()));
    EXPECT_EQ(Loaded(), saved);

    // Use after Save: Load gives the used value, the settings file keeps the saved one.
    Store(later, false);
    EXPECT_EQ(Loaded(), later);
    EXPECT_EQ(FrameOf(ReadRecord(SettingsFile())), saved);
    EXPECT_EQ(be_roster->IsRunning(Preference::servername), GetParam() == Path::Server);
}

TEST_P(PreferenceTest, TransfersLeaveOnlyTheClientsFields) {
    struct Step {
        const char* name;
        status_t (Preference::*op)();
        uint32 what;
    } steps[] = {
        {"Use", &Preference::Use, four_char_code("use ")},
        {"Save", &Preference::Save, four_char_code("save")},
        {"Load", &Preference::Load, four_char_code("load")},
    };
    Preference p(kId);
    p.AddRect("win_frame", BRect(0, 0, 9, 9));
    for (const Step& s : steps) {
        EXPECT_EQ((p.*s.op)(), B_OK) << s.name;
        EXPECT_EQ(p.what, s.what) << s.name;
        EXPECT_FALSE(p.HasData("_prefserver:prefid", B_ANY_TYPE)) << s.name;
        EXPECT_FALSE(p.HasData("_prefserver:user", B_ANY_TYPE)) << s.name;
        EXPECT_EQ(p.CountNames(B_ANY_TYPE), 1) << s.name;
    }
    // The stored record is the whole transfer: what and both transfer fields.
    BMessage stored = ReadRecord(SettingsFile());
    const char* s = nullptr;
    EXPECT_EQ(stored.what, four_char_code("save"));
    ASSERT_EQ(stored.FindString("_prefserver:prefid", &s), B_OK);
    EXPECT_STREQ(s, kId);
    ASSERT_EQ(stored.FindString("_prefserver:user", &s), B_OK);
    EXPECT_STREQ(s, "tester");
}

TEST_P(PreferenceTest, LoadWithNothingStoredKeepsTheRecord) {
    Preference p(kId);
    p.AddRect("win_frame", BRect(5, 5, 50, 50));
    EXPECT_EQ(p.Load(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(FrameOf(p), BRect(5, 5, 50, 50));
    EXPECT_EQ(p.CountNames(B_ANY_TYPE), 1);
    EXPECT_EQ(p.what, four_char_code("load"));
}

TEST_P(PreferenceTest, LoadMergesFieldByField) {
    {
        Preference stored(kId);
        stored.AddRect("win_frame", BRect(1, 1, 10, 10));
        stored.AddString("title", "new");
        stored.AddInt32("count", 7);
        stored.AddString("kind", "string here");
        ASSERT_EQ(stored.Save(), B_OK);
    }
    Preference p(kId);
    p.AddRect("win_frame", BRect(0, 0, 1, 1));
    p.AddRect("win_frame", BRect(2, 2, 3, 3));
    p.AddString("title", "old");
    p.AddString("title", "extra");
    p.AddBool("mine", true);
    p.AddInt32("kind", 1); // the stored record holds this name with another type
    ASSERT_EQ(p.Load(), B_OK);
    // Two items here, one in the source: the first is replaced, the second kept.
    EXPECT_EQ(FrameOf(p, 0), BRect(1, 1, 10, 10));
    EXPECT_EQ(FrameOf(p, 1), BRect(2, 2, 3, 3));
    const char* s = nullptr;
    EXPECT_EQ(p.FindString("title", 0, &s), B_OK);
    EXPECT_STREQ(s, "new");
    EXPECT_EQ(p.FindString("title", 1, &s), B_OK);
    EXPECT_STREQ(s, "extra");
    bool mine = false;
    EXPECT_EQ(p.FindBool("mine", &mine), B_OK);
    int32 count = 0;
    EXPECT_EQ(p.FindInt32("count", &count), B_OK);
    EXPECT_EQ(count, 7);
    // AddData refused the item under the other type; the merge went on.
    EXPECT_EQ(p.FindInt32("kind", &count), B_OK);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(p.HasString("kind"));
}

TEST_P(PreferenceTest, UserAndIdFormTheFileName) {
    struct Case {
        const char* name;
        const char* user; // null: USER unset
        const char* id;
        const char* file;
    } cases[] = {
        {"no USER", nullptr, "app", "pref0:<Mr.X>:app"},
        {"'/' in id and user", "a/b", "x/y/z", "pref0:a:b:x:y:z"},
        {"no id", "tester", nullptr, "pref0:tester:"},
    };
    for (const Case& c : cases) {
        kuvtest::ScopedEnv env;
        env.Set("USER", c.user);
        Preference p(c.id);
        p.AddInt32("value", 42);
        ASSERT_EQ(p.Save(), B_OK) << c.name;
        ASSERT_TRUE(Exists(SettingsFile(c.file))) << c.name;
        BMessage stored = ReadRecord(SettingsFile(c.file));
        const char* user = nullptr;
        ASSERT_EQ(stored.FindString("_prefserver:user", &user), B_OK);
        EXPECT_STREQ(user, c.user != nullptr ? c.user : "<Mr.X>") << c.name;
        EXPECT_EQ(stored.HasString("_prefserver:prefid"), c.id != nullptr) << c.name;
        Preference back(c.id);
        ASSERT_EQ(back.Load(), B_OK) << c.name;
        int32 value = 0;
        EXPECT_EQ(back.FindInt32("value", &value), B_OK);
        EXPECT_EQ(value, 42) << c.name;
    }
    // Only files, no sub-directories.
    EXPECT_FALSE(Exists(fHome.Config() + "/PrefServer/pref0:a"));
}

TEST_P(PreferenceTest, OverlongNamesAreRefusedNotCut) {
    // "pref0:tester:" and the id must fit 255 characters.
    std::string fits(255 - strlen("pref0:tester:"), 'i');
    std::string over = fits + "i";
    Preference ok(fits.c_str());
    ok.AddInt32("v", 1);
    EXPECT_EQ(ok.Save(), B_OK);
    Preference cut(over.c_str());
    cut.AddInt32("v", 2);
    EXPECT_EQ(cut.Save(), B_NAME_TOO_LONG);
    EXPECT_EQ(cut.Use(), B_NAME_TOO_LONG);
    EXPECT_EQ(cut.Load(), B_NAME_TOO_LONG);
    EXPECT_FALSE(cut.HasData("_prefserver:user", B_ANY_TYPE));
    // The shorter record was not overwritten by a cut name.
    Preference back(fits.c_str());
    ASSERT_EQ(back.Load(), B_OK);
    int32 v = 0;
    EXPECT_EQ(back.FindInt32("v", &v), B_OK);
    EXPECT_EQ(v, 1);
}

TEST_P(PreferenceTest, DamagedFilesFallBackThenFail) {
    Store(BRect(1, 1, 10, 10), true);
    Store(BRect(2, 2, 20, 20), false);
    std::string good = ReadFile(TempFile());
    // A damaged current value: the saved one is loaded.
    WriteFile(TempFile(), good.substr(0, good.size() / 2));
    EXPECT_EQ(Loaded(), BRect(1, 1, 10, 10));
    // Both damaged: an error, and the record is as it was.
    std::string saved = ReadFile(SettingsFile());
    saved[saved.size() - 3] ^= 0x40;
    WriteFile(SettingsFile(), saved);
    Preference p(kId);
    p.AddRect("win_frame", BRect(7, 7, 8, 8));
    EXPECT_EQ(p.Load(), B_BAD_DATA);
    EXPECT_EQ(FrameOf(p), BRect(7, 7, 8, 8));
    EXPECT_EQ(p.CountNames(B_ANY_TYPE), 1);
    // An empty file and garbage are no better.
    WriteFile(SettingsFile(), "");
    EXPECT_EQ(p.Load(), B_BAD_DATA);
    WriteFile(SettingsFile(), std::string(5000, 'z'));
    EXPECT_EQ(p.Load(), B_BAD_DATA);
    EXPECT_EQ(FrameOf(p), BRect(7, 7, 8, 8));
}

TEST_P(PreferenceTest, FilesAndDirectoriesArePrivateOrSticky) {
    Store(BRect(1, 1, 2, 2), true);
    Store(BRect(1, 1, 2, 2), false);
    struct stat st;
    ASSERT_EQ(stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(TempFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((fHome.Config() + "/PrefServer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((fHome.Temp() + "/PrefServer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    // Nothing half-written is left beside them.
    EXPECT_EQ(Entries(fHome.Config() + "/PrefServer"), std::vector<std::string>{kFileName});
    EXPECT_EQ(Entries(fHome.Temp() + "/PrefServer"), std::vector<std::string>{kFileName});
}

TEST_P(PreferenceTest, AFailedSaveKeepsTheOldRecord) {
    Store(BRect(1, 1, 10, 10), true);
    // Too big for the file size limit: the write fails part way, as on a full disk.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    if (GetParam() == Path::Server) EndServer(true);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Preference big(kId);
    big.AddRect("win_frame", BRect(9, 9, 99, 99));
    std::vector<char> raw(64 * 1024, 'r');
    big.AddData("blob", B_RAW_TYPE, raw.data(), ssize_t(raw.size()), false);
    status_t status = big.Save();
    status_t useStatus = big.Use();
    // The server, if one was started just now, keeps the limit: end it before lifting it.
    if (GetParam() == Path::Server) EndServer(true);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(status, B_DEVICE_FULL);
    EXPECT_EQ(useStatus, B_DEVICE_FULL);
    EXPECT_EQ(Loaded(), BRect(1, 1, 10, 10));
    EXPECT_EQ(Entries(fHome.Config() + "/PrefServer"), std::vector<std::string>{kFileName});
}

TEST_P(PreferenceTest, PlantedLinksAreNeverFollowed) {
    std::string victim = fHome.Root() + "/victim";
    WriteFile(victim, "precious");
    ASSERT_EQ(mkdir((fHome.Temp() + "/PrefServer").c_str(), 01777), 0);
    ASSERT_EQ(symlink(victim.c_str(), TempFile().c_str()), 0);
    // Use puts a file in the link's place; the file it pointed at is untouched.
    Store(BRect(1, 1, 2, 2), false);
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(TempFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A link to a valid record is not read: the saved record is loaded instead.
    Store(BRect(3, 3, 4, 4), true);
    std::string elsewhere = fHome.Root() + "/record";
    {
        BMessage fake(four_char_code("use "));
        fake.AddRect("win_frame", BRect(6, 6, 6, 6));
        std::string flat(size_t(fake.FlattenedSize()), '\0');
        fake.Flatten(flat.data(), ssize_t(flat.size()));
        WriteFile(elsewhere, flat);
    }
    ASSERT_EQ(symlink(elsewhere.c_str(), TempFile().c_str()), 0);
    EXPECT_EQ(Loaded(), BRect(3, 3, 4, 4));
    // A FIFO in its place does not stall Load.
    unlink(TempFile().c_str());
    ASSERT_EQ(mkfifo(TempFile().c_str(), 0600), 0);
    EXPECT_EQ(Loaded(), BRect(3, 3, 4, 4));
}

TEST_P(PreferenceTest, LinkedOrOpenDirectoriesAreRefused) {
    std::string elsewhere = fHome.Root() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (fHome.Temp() + "/PrefServer").c_str()), 0);
    Preference p(kId);
    p.AddInt32("v", 1);
    EXPECT_EQ(p.Use(), B_PERMISSION_DENIED);
    EXPECT_TRUE(Entries(elsewhere).empty());
    // Save still works, and Load then finds the saved record.
    EXPECT_EQ(p.Save(), B_OK);
    Preference back(kId);
    EXPECT_EQ(back.Load(), B_OK);
    EXPECT_TRUE(back.HasInt32("v"));

    // A plain file where the directory should be.
    unlink((fHome.Temp() + "/PrefServer").c_str());
    WriteFile(fHome.Temp() + "/PrefServer", "x");
    EXPECT_NE(p.Use(), B_OK);
}

TEST_P(PreferenceTest, OtherUsersFilesAndDirectoriesAreNotTrusted) {
    if (geteuid() == 0) {
        Store(BRect(1, 1, 2, 2), true);
        Store(BRect(5, 5, 6, 6), false);
        // Another user's file under our name is ignored.
        ASSERT_EQ(chown(TempFile().c_str(), 65534, 65534), 0);
        EXPECT_EQ(Loaded(), BRect(1, 1, 2, 2));
        // A shared directory of another user that anyone may change is refused.
        std::string dir = fHome.Temp() + "/PrefServer";
        unlink(TempFile().c_str());
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        Preference p(kId);
        p.AddInt32("v", 1);
        EXPECT_EQ(p.Use(), B_PERMISSION_DENIED);
        // Made sticky it is still theirs: they could rename the records in it (another
        // record's file under this one's name). Nothing is read from it or written to it.
        ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        EXPECT_EQ(p.Use(), B_PERMISSION_DENIED);
        {
            Preference other("application/x-other");
            other.AddRect("win_frame", BRect(9, 9, 9, 9));
            std::string flat(size_t(other.FlattenedSize()), '\0');
            other.Flatten(flat.data(), ssize_t(flat.size()));
            WriteFile(TempFile(), flat);
        }
        EXPECT_EQ(Loaded(), BRect(1, 1, 2, 2));
        // Root's own sticky directory is trusted, like the system's temporary directory.
        ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
        unlink(TempFile().c_str());
        EXPECT_EQ(p.Use(), B_OK);
    } else {
        GTEST_SKIP() << "needs root to own files as another user";
    }
}

// The settings directory only ever loses permissions: group and other bits go, and one its owner
// made read-only stays so, Save failing, while Load still reads it.
TEST_P(PreferenceTest, SettingsDirectoryModesAreOnlyNarrowed) {
    Store(BRect(1, 1, 2, 2), true);
    const std::string dir = fHome.Config() + "/PrefServer";
    struct Case {
        mode_t set, after;
        status_t save;
    } cases[] = {
        {0750, 0700, B_OK},
        {0777, 0700, B_OK},
        {0500, 0500, B_PERMISSION_DENIED},
        {0570, 0500, B_PERMISSION_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set));
        ASSERT_EQ(chmod(dir.c_str(), c.set), 0);
        Preference p(kId);
        p.AddRect("win_frame", BRect(3, 3, 4, 4));
        status_t status = p.Save();
        EXPECT_TRUE(status == c.save || (c.save != B_OK && status == B_READ_ONLY_DEVICE)) << status;
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(Loaded(), c.save == B_OK ? BRect(3, 3, 4, 4) : BRect(1, 1, 2, 2));
        chmod(dir.c_str(), 0700);
        Store(BRect(1, 1, 2, 2), true);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PreferenceTest, ::testing::Values(Path::Files, Path::Server),
                         PathName);

// Server-only behaviour: records crossing between the two paths, the server dying, many clients.
class PreferenceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kuvtest::BecomeSubreaper();
        fHome.Env().Set("KUV_APP_PATH", kuvtest::BuildAppDirectory().c_str());
    }
    void TearDown() override {
        int status = 0;
        if (kuvtest::StopApp(Preference::servername, SIGTERM, &status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    kuvtest::TestHome fHome;
};

TEST_F(PreferenceServerTest, RecordsCrossBetweenServerAndFiles) {
    {
        Preference p(kId);
        p.AddRect("win_frame", BRect(1, 2, 3, 4));
        ASSERT_EQ(p.Save(), B_OK);
    }
    team_id team = be_roster->TeamFor(Preference::servername);
    ASSERT_GE(team, 0);
    char exe[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(team) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_NE(std::string(exe).find("prefserver"), std::string::npos);
    ASSERT_TRUE(kuvtest::StopApp(Preference::servername, SIGTERM));

    // Without a server the files hold what the server stored...
    fHome.Env().Set("KUV_APP_PATH", "");
    {
        Preference p(kId);
        ASSERT_EQ(p.Load(), B_OK);
        EXPECT_EQ(FrameOf(p), BRect(1, 2, 3, 4));
        p.ReplaceRect("win_frame", BRect(5, 6, 7, 8));
        ASSERT_EQ(p.Use(), B_OK);
    }
    EXPECT_FALSE(be_roster->IsRunning(Preference::servername));
    // ...and the server serves what the files hold.
    fHome.Env().Set("KUV_APP_PATH", kuvtest::BuildAppDirectory().c_str());
    Preference p(kId);
    ASSERT_EQ(p.Load(), B_OK);
    EXPECT_TRUE(be_roster->IsRunning(Preference::servername));
    EXPECT_EQ(FrameOf(p), BRect(5, 6, 7, 8));
}

TEST_F(PreferenceServerTest, KilledBetweenTransfersTheFilesTakeOver) {
    Preference p(kId);
    p.AddRect("win_frame", BRect(1, 1, 2, 2));
    ASSERT_EQ(p.Save(), B_OK);
    ASSERT_TRUE(p.messenger.IsValid());
    ASSERT_TRUE(kuvtest::StopApp(Preference::servername, SIGKILL));
    EXPECT_FALSE(be_roster->IsRunning(Preference::servername));
    // A stale socket is left; no server can be started: the next transfer uses the files.
    fHome.Env().Set("KUV_APP_PATH", "");
    p.ReplaceRect("win_frame", BRect(3, 3, 4, 4));
    bigtime_t start = system_time();
    EXPECT_EQ(p.Save(), B_OK);
    EXPECT_LT(system_time() - start, 1000000);
    EXPECT_FALSE(p.messenger.IsValid());
    Preference back(kId);
    ASSERT_EQ(back.Load(), B_OK);
    EXPECT_EQ(FrameOf(back), BRect(3, 3, 4, 4));
    // With the server registered again, the roster starts a new one over the stale socket.
    fHome.Env().Set("KUV_APP_PATH", kuvtest::BuildAppDirectory().c_str());
    ASSERT_EQ(back.Load(), B_OK);
    EXPECT_TRUE(be_roster->IsRunning(Preference::servername));
}

// Killed in the middle of a request, the server leaves the transfer to the files: it returns at
// once with their status, and the record is the one the client stored.
TEST_F(PreferenceServerTest, KilledDuringATransferTheFilesTakeOver) {
    Preference p(kId);
    p.AddRect("win_frame", BRect(1, 1, 2, 2));
    ASSERT_EQ(p.Save(), B_OK);
    team_id team = be_roster->TeamFor(Preference::servername);
    ASSERT_GE(team, 0);
    // Stopped, the server takes the connection and the message but never answers.
    ASSERT_EQ(kill(team, SIGSTOP), 0);
    std::atomic<bool> done{false};
    status_t result = B_ERROR;
    bigtime_t finished = 0;
    std::thread saver([&] {
        p.ReplaceRect("win_frame", BRect(8, 8, 9, 9));
        result = p.Save(); // waits for its reply without a time limit
        finished = system_time();
        done = true;
    });
    snooze(300000);
    EXPECT_FALSE(done);
    bigtime_t killed = system_time();
    ASSERT_EQ(kill(team, SIGKILL), 0);
    saver.join();
    EXPECT_EQ(result, B_OK);
    EXPECT_LT(finished - killed, 1000000);
    EXPECT_FALSE(p.HasData("_prefserver:user", B_ANY_TYPE));
    kuvtest::WaitGone(team, nullptr, 5000000);

    // The files hold the record of the interrupted Save.
    fHome.Env().Set("KUV_APP_PATH", "");
    Preference back(kId);
    ASSERT_EQ(back.Load(), B_OK);
    EXPECT_EQ(FrameOf(back), BRect(8, 8, 9, 9));
}

TEST_F(PreferenceServerTest, ServesManyClientsAtOnce) {
    constexpr int kClients = 8, kRounds = 15;
    std::atomic<int> good{0};
    // Start it first, so the clients do not race to launch it.
    {
        Preference warm("warm");
        ASSERT_EQ(warm.Use(), B_OK);
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([c, &good] {
            std::string id = "client" + std::to_string(c);
            for (int i = 0; i < kRounds; i++) {
                Preference p(id.c_str());
                p.AddInt32("round", i);
                status_t s = (i % 2) ? p.Save() : p.Use();
                Preference back(id.c_str());
                int32 round = -1;
                if (s == B_OK && back.Load() == B_OK && back.FindInt32("round", &round) == B_OK &&
                    round == i)
                    good++;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients * kRounds);
}

TEST_F(PreferenceServerTest, SecondServerLeavesTheFirstInCharge) {
    Preference p(kId);
    ASSERT_EQ(p.Use(), B_OK);
    team_id first = be_roster->TeamFor(Preference::servername);
    // Started by hand while one runs, the program finds the name taken and ends at once.
    std::string exe = kuvtest::BuildAppDirectory();
    exe = exe.substr(0, exe.find_last_of('/')) + "/tools/prefserver/prefserver";
    EXPECT_EQ(system(exe.c_str()), 0);
    EXPECT_EQ(be_roster->TeamFor(Preference::servername), first);
    EXPECT_EQ(be_roster->Launch(Preference::servername), B_ALREADY_RUNNING);
}

// A program built against the installed package starts the installed server by itself: this
// suite installs the build into a fresh prefix and runs this executable again on the installed
// library, with none of the test settings that point at the build tree.
TEST(PreferenceInstalled, InstalledServerIsFoundThroughThePrefix) {
    if (getenv("KUV_INSTALLED_CHILD") != nullptr)
        GTEST_SKIP() << "the parent's half, not run again in the child on the installed library";
    kuvtest::BecomeSubreaper();
    kuvtest::TestHome home;
    std::string apps = kuvtest::BuildAppDirectory();
    std::string build = apps.substr(0, apps.find_last_of('/'));
    std::string prefix = home.Root() + "/prefix";
    std::string install = "cmake --install '" + build + "' --prefix '" + prefix + "' >'" +
                          home.Root() + "/install.log' 2>&1";
    ASSERT_EQ(system(install.c_str()), 0) << ReadFile(home.Root() + "/install.log");
    ASSERT_TRUE(Exists(prefix + "/share/KuvPixel/apps/prefserver.app"));

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string libdir = prefix + "/lib";
    struct stat st;
    if (stat((libdir + "/KuvPixel.1.so").c_str(), &st) != 0) {
        // A multiarch library directory below lib/.
        std::string found = prefix + "/found";
        system(
            ("dirname \"$(find '" + prefix + "' -name KuvPixel.1.so | head -1)\" > '" + found + "'")
                .c_str());
        libdir = ReadFile(found);
        while (!libdir.empty() && libdir.back() == '\n') libdir.pop_back();
    }
    home.Env().Set("LD_LIBRARY_PATH", libdir.c_str());
    home.Env().Set("KUV_APP_PATH", nullptr);
    home.Env().Set("KUV_INSTALLED_CHILD", "1");
    home.Env().Set("KUV_INSTALLED_PREFIX", prefix.c_str());
    std::string run = std::string("'") + self + "' --gtest_filter=PreferenceInstalledChild.* >'" +
                      home.Root() + "/child.log' 2>&1";
    int status = system(run.c_str());
    std::string log = ReadFile(home.Root() + "/child.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    int exitStatus = -1;
    EXPECT_TRUE(kuvtest::StopApp(Preference::servername, SIGTERM, &exitStatus));
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
}

TEST(PreferenceInstalledChild, SaveAndLoadStartTheInstalledServer) {
    const char* prefix = getenv("KUV_INSTALLED_PREFIX");
    if (getenv("KUV_INSTALLED_CHILD") == nullptr || prefix == nullptr)
        GTEST_SKIP() << "run by PreferenceInstalled.InstalledServerIsFoundThroughThePrefix in a "
                        "child on the installed library";
    EXPECT_FALSE(be_roster->IsRunning(Preference::servername));
    {
        Preference p(kId);
        p.AddRect("win_frame", BRect(4, 4, 40, 40));
        ASSERT_EQ(p.Save(), B_OK);
    }
    team_id team = be_roster->TeamFor(Preference::servername);
    ASSERT_GE(team, 0);
    char exe[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(team) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::string(exe).rfind(prefix, 0), 0u) << exe;
    Preference back(kId);
    ASSERT_EQ(back.Load(), B_OK);
    EXPECT_EQ(FrameOf(back), BRect(4, 4, 40, 40));
}
