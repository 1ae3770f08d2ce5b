// find_directory, BPath, BDirectory, BFile and kuv::platform::ReplacementFile.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/storage/Directory.h"
#include "platform/storage/File.h"
#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"
#include "platform/storage/ReplacementFile.h"
#include "platform/storage/StorageDefs.h"
#include "support/DirEntries.h"
#include "support/MessageTestSupport.h"

using kuvtest::TestHome;

TEST(FindDirectory, FollowsTheEnvironment) {
    TestHome home;
    std::string h = home.Root() + "/home";
    // A null value is the case without the variable, "" the case where it is set but empty; for
    // TMPDIR both must give /tmp.
    struct Case {
        const char* name;
        directory_which which;
        const char* variable;
        const char* value;
        std::string expected;
    } cases[] = {
        {"settings from XDG_CONFIG_HOME", B_USER_SETTINGS_DIRECTORY, "XDG_CONFIG_HOME", "/x/conf/",
         "/x/conf"},
        {"settings without XDG_CONFIG_HOME", B_USER_SETTINGS_DIRECTORY, "XDG_CONFIG_HOME", nullptr,
         h + "/.config"},
        {"relative XDG_CONFIG_HOME is ignored", B_USER_SETTINGS_DIRECTORY, "XDG_CONFIG_HOME",
         "conf", h + "/.config"},
        {"temporary from TMPDIR", B_COMMON_TEMP_DIRECTORY, "TMPDIR", "/var/tmp", "/var/tmp"},
        {"temporary without TMPDIR", B_COMMON_TEMP_DIRECTORY, "TMPDIR", nullptr, "/tmp"},
        {"empty TMPDIR", B_COMMON_TEMP_DIRECTORY, "TMPDIR", "", "/tmp"},
        {"user directory", B_USER_DIRECTORY, "HOME", "/home/someone", "/home/someone"},
    };
    for (const Case& c : cases) {
        kuvtest::ScopedEnv env;
        env.Set(c.variable, c.value);
        BPath path;
        // Must be an ASSERT: a BPath that was never set has a null Path(), and building a
        // std::string from null is undefined.
        ASSERT_EQ(find_directory(c.which, &path), B_OK) << c.name;
        EXPECT_EQ(std::string(path.Path()), c.expected) << c.name;
    }
    BPath path;
    EXPECT_EQ(find_directory(directory_which(12345), &path), B_BAD_VALUE);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, nullptr), B_BAD_VALUE);
    // The slash makes this B_PATH_NAME_LENGTH + 1 characters, two more than the longest path BPath
    // takes.
    std::string tooLong = "/" + std::string(B_PATH_NAME_LENGTH, 'x');
    home.Env().Set("TMPDIR", tooLong.c_str());
    EXPECT_EQ(find_directory(B_COMMON_TEMP_DIRECTORY, &path), B_NAME_TOO_LONG);
}

TEST(FindDirectory, CreatesPrivateDirectoriesOnRequest) {
    TestHome home;
    std::string config = home.Root() + "/fresh/config";
    home.Env().Set("XDG_CONFIG_HOME", config.c_str());
    BPath path;
    ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), B_OK);
    // Without the third argument the call only reports the path and leaves the disk alone.
    EXPECT_FALSE(kuvtest::Exists(config));
    // The test makes neither "fresh" nor "config", so the missing parent has to be created as
    // well.
    ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
    struct stat st;
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits; what remains must give access to the owner and nobody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Path, BuildsAbsolutePaths) {
    struct Case {
        const char* dir;
        const char* leaf;
        // Governs "." and ".." only: "/a//b/" loses its doubled and trailing slashes with false
        // too, while "/a/./b/../c" becomes "/a/c" with true.
        bool normalize;
        const char* expected;
        const char* leafName;
    } cases[] = {
        {"/a/b", nullptr, false, "/a/b", "b"},
        {"/a//b/", "c", false, "/a/b/c", "c"},
        {"/a/./b/../c", nullptr, true, "/a/c", "c"},
        {"/../..", nullptr, true, "/", ""},
        {"/", nullptr, false, "/", ""},
        {"/a", "b/c", false, "/a/b/c", "c"},
    };
    for (const auto& c : cases) {
        BPath p(c.dir, c.leaf, c.normalize);
        ASSERT_EQ(p.InitCheck(), B_OK) << c.dir;
        EXPECT_STREQ(p.Path(), c.expected) << c.dir;
        EXPECT_STREQ(p.Leaf(), c.leafName) << c.dir;
    }
    BPath p("/a/b");
    BPath parent;
    ASSERT_EQ(p.GetParent(&parent), B_OK);
    EXPECT_STREQ(parent.Path(), "/a");
    // Cutting "/a" at its last slash would leave an empty string; the parent has to be "/". The
    // root itself has no parent.
    ASSERT_EQ(BPath("/a").GetParent(&parent), B_OK);
    EXPECT_STREQ(parent.Path(), "/");
    EXPECT_EQ(BPath("/").GetParent(&parent), B_ENTRY_NOT_FOUND);
    ASSERT_EQ(p.Append("c"), B_OK);
    EXPECT_STREQ(p.Path(), "/a/b/c");
    // An absolute path cannot be appended, and the refusal leaves the old path in place.
    EXPECT_EQ(p.Append("/abs"), B_BAD_VALUE);
    EXPECT_STREQ(p.Path(), "/a/b/c");

    char cwd[B_PATH_NAME_LENGTH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    BPath relative("x");
    // A relative path starts at the current directory. When that is "/", it is replaced by "" so
    // that the expected text is "/x" and not "//x".
    EXPECT_EQ(std::string(relative.Path()), std::string(cwd == std::string("/") ? "" : cwd) + "/x");
}

TEST(Path, RefusesWhatDoesNotFit) {
    BPath p;
    EXPECT_EQ(p.InitCheck(), B_NO_INIT);
    EXPECT_EQ(p.Path(), nullptr);
    EXPECT_EQ(p.SetTo(nullptr), B_BAD_VALUE);
    EXPECT_EQ(p.SetTo(""), B_BAD_VALUE);
    EXPECT_EQ(p.SetTo("/a", "/b"), B_BAD_VALUE);
    // One slash and B_PATH_NAME_LENGTH - 2 letters make B_PATH_NAME_LENGTH - 1 characters, which
    // leaves one place for the terminating zero. One letter more must fail.
    std::string fits = "/" + std::string(B_PATH_NAME_LENGTH - 2, 'x');
    EXPECT_EQ(p.SetTo(fits.c_str()), B_OK);
    EXPECT_EQ(p.SetTo((fits + "y").c_str()), B_NAME_TOO_LONG);
    // A failed SetTo clears the object, unlike a failed Append, which keeps the path it had.
    EXPECT_EQ(p.Path(), nullptr);
    ASSERT_EQ(p.SetTo(fits.c_str()), B_OK);
    EXPECT_EQ(p.Append("y"), B_NAME_TOO_LONG);
    EXPECT_EQ(std::string(p.Path()), fits);
}

TEST(Directory, CreatesAndOpensDirectories) {
    TestHome home;
    BDirectory missing((home.Root() + "/none").c_str());
    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
    // A directory that did not open passes its own error on to calls made through it.
    EXPECT_EQ(missing.CreateDirectory("x", nullptr), B_ENTRY_NOT_FOUND);

    BDirectory root(home.Root().c_str());
    ASSERT_EQ(root.InitCheck(), B_OK);
    BDirectory made;
    ASSERT_EQ(root.CreateDirectory("PrefServer", &made), B_OK);
    EXPECT_EQ(made.InitCheck(), B_OK);
    EXPECT_TRUE(root.Contains("PrefServer"));
    // The second attempt reports the existing entry instead of opening it. The null says that the
    // caller does not want the directory opened.
    EXPECT_EQ(root.CreateDirectory("PrefServer", nullptr), B_FILE_EXISTS);

    kuvtest::WriteFile(home.Root() + "/plain", "x");
    BDirectory file((home.Root() + "/plain").c_str());
    EXPECT_EQ(file.InitCheck(), B_NOT_A_DIRECTORY);
}

TEST(File, OpenModesBehaveAsTheKitsDo) {
    TestHome home;
    BDirectory dir(home.Root().c_str());
    // Pins the combined bits as a plain number, so renumbering the constants fails here even if
    // the opens below still work.
    ASSERT_EQ(B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE, 1537u);

    BFile none(&dir, "f", B_READ_ONLY);
    EXPECT_EQ(none.InitCheck(), B_ENTRY_NOT_FOUND);
    {
        // Each writer has a block of its own, so it is destroyed before the next one opens the
        // file.
        BFile f(&dir, "f", B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
        ASSERT_EQ(f.InitCheck(), B_OK);
        EXPECT_TRUE(f.IsWritable());
        EXPECT_FALSE(f.IsReadable());
        EXPECT_EQ(f.Write("hello world", 11), 11);
        char c;
        EXPECT_EQ(f.Read(&c, 1), B_NOT_ALLOWED);
    }
    {
        // Erasing empties what was there.
        BFile f((home.Root() + "/f").c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
        // Without the erase the file would now hold "byelo world", as three bytes replace only the
        // first three of eleven.
        EXPECT_EQ(f.Write("bye", 3), 3);
    }
    {
        BFile f((home.Root() + "/f").c_str(), B_WRITE_ONLY | B_OPEN_AT_END);
        // The write must land after "bye". At the start of the file it would give "!ye".
        EXPECT_EQ(f.Write("!", 1), 1);
    }
    EXPECT_EQ(kuvtest::ReadFile(home.Root() + "/f"), "bye!");
    BFile f(&dir, "f", B_READ_ONLY);
    ASSERT_EQ(f.InitCheck(), B_OK);
    EXPECT_EQ(f.Write("x", 1), B_NOT_ALLOWED);
    off_t size = 0;
    EXPECT_EQ(f.GetSize(&size), B_OK);
    EXPECT_EQ(size, 4);
    char buffer[8] = {};
    // Offset 1 of "bye!" for two bytes is "ye". The buffer was zeroed, so the text is terminated
    // for the comparison.
    EXPECT_EQ(f.ReadAt(1, buffer, 2), 2);
    EXPECT_STREQ(buffer, "ye");

    // B_FAIL_IF_EXISTS refuses an existing file even without B_CREATE_FILE.
    BFile exclusive(&dir, "f", B_READ_WRITE | B_FAIL_IF_EXISTS);
    EXPECT_EQ(exclusive.InitCheck(), B_FILE_EXISTS);
    BFile directory(home.Root().c_str(), B_READ_ONLY);
    EXPECT_EQ(directory.InitCheck(), B_IS_A_DIRECTORY);
    BFile closed;
    EXPECT_EQ(closed.Read(buffer, 1), B_NO_INIT);
    // "g" does not exist, yet the answer is not B_ENTRY_NOT_FOUND: the unknown mode bit is refused
    // before the missing file is reported.
    EXPECT_EQ(BFile(&dir, "g", 0x00100000).InitCheck(), B_BAD_VALUE);
}

TEST(File, MessagesGoThroughFiles) {
    TestHome home;
    std::string path = home.Root() + "/record";
    BMessage m(four_char_code("save"));
    m.AddRect("win_frame", BRect(1, 2, 3, 4));
    m.AddString("_prefserver:user", "tester");
    {
        // The block ends the writer's life before the file is opened for reading, so the reader
        // gets the complete record.
        BFile f(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
        ASSERT_EQ(m.Flatten(&f), B_OK);
    }
    BFile f(path.c_str(), B_READ_ONLY);
    BMessage back;
    ASSERT_EQ(back.Unflatten(&f), B_OK);
    EXPECT_TRUE(kuvtest::SameMessage(m, back));

    // A file cut short is refused.
    std::string data = kuvtest::ReadFile(path);
    // Only the last three bytes go, so the start of the record is still good and the error has to
    // come from the missing end.
    kuvtest::WriteFile(path, data.substr(0, data.size() - 3));
    BFile cut(path.c_str(), B_READ_ONLY);
    EXPECT_EQ(back.Unflatten(&cut), B_BAD_DATA);
}

using kuvtest::Entries;

namespace {

using Names = std::vector<std::string>;

// Uses lstat, so a symbolic link is described itself and not its target; the link checks below
// depend on that. On failure the test is marked failed and the zeroed struct is returned.
struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A process id that no longer runs: a child that has come and gone.
pid_t GonePid() {
    // The child leaves through _exit, so it runs no exit handlers and flushes no output buffers
    // copied from the parent. The waitpid is needed because an unreaped child still holds its
    // process id.
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

TEST(ReplacementFile, ReplacesTheEntryWholeInOneStep) {
    TestHome home;
    const std::string dir = home.Root() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string dest = dir + "/dest";

    // A new destination appears only at Commit, complete and private.
    kuv::platform::ReplacementFile file;
    EXPECT_EQ(file.InitCheck(), B_NO_INIT);
    ASSERT_EQ(file.SetTo(dest.c_str(), 0600), B_OK);
    ASSERT_EQ(file.WriteAll("first", 5), B_OK);
    EXPECT_FALSE(kuvtest::Exists(dest));
    ASSERT_EQ(file.Commit(true), B_OK);
    // Commit ends the replacement; the object can be used again, but only after another SetTo.
    EXPECT_EQ(file.InitCheck(), B_NO_INIT);
    EXPECT_EQ(kuvtest::ReadFile(dest), "first");
    EXPECT_EQ(StatOf(dest).st_mode & 0777, 0600u);
    // Comparing the full listing also catches a temporary file left beside the destination.
    EXPECT_EQ(Entries(dir), Names{"dest"});

    // An existing one is replaced by a new file with the permissions asked for; until then
    // readers see the old one.
    const ino_t old = StatOf(dest).st_ino;
    ASSERT_EQ(file.SetTo(dest.c_str(), 0600), B_OK);
    FILE* stream = file.Stream();
    ASSERT_NE(stream, nullptr);
    // Asking again gives the same stream, so callers need not keep the pointer.
    EXPECT_EQ(file.Stream(), stream);
    // The text may still sit in the stream's buffer, and the test does not flush it: Commit has to
    // bring it into the file.
    std::fputs("second, through the stream", stream);
    // Overrides the 0600 given to SetTo, and does so after writing has begun.
    file.SetPermissions(0640);
    EXPECT_EQ(kuvtest::ReadFile(dest), "first");
    ASSERT_EQ(file.Commit(false), B_OK);
    EXPECT_EQ(kuvtest::ReadFile(dest), "second, through the stream");
    EXPECT_EQ(StatOf(dest).st_mode & 0777, 0640u);
    // The old file still existed while the new one was written, so the two could not share an
    // inode number. An equal number would mean the old file was rewritten in place.
    EXPECT_NE(StatOf(dest).st_ino, old);

    // Abandoned, by call or by destruction: the destination stays as it was.
    ASSERT_EQ(file.SetTo(dest.c_str(), 0600), B_OK);
    ASSERT_EQ(file.WriteAll("lost", 4), B_OK);
    file.Abandon();
    // After Abandon there is nothing to commit, and the call says so instead of touching the
    // destination.
    EXPECT_EQ(file.Commit(false), B_NO_INIT);
    {
        kuv::platform::ReplacementFile dropped;
        ASSERT_EQ(dropped.SetTo(dest.c_str(), 0600), B_OK);
        ASSERT_EQ(dropped.WriteAll("lost", 4), B_OK);
    }
    EXPECT_EQ(kuvtest::ReadFile(dest), "second, through the stream");
    EXPECT_EQ(Entries(dir), Names{"dest"});

    // A link in the destination's place is replaced, never followed; relative to an open
    // directory the same holds.
    kuvtest::WriteFile(dir + "/victim", "untouched");
    // The target is relative to the link's directory, so a writer that followed the link would
    // overwrite dir/victim.
    ASSERT_EQ(symlink("victim", (dir + "/link").c_str()), 0);
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    // With a directory descriptor the destination is a single name inside it. The descriptor
    // remains the test's to close, which it does after Commit.
    ASSERT_EQ(file.SetTo(dirFd, "link", 0600), B_OK);
    ASSERT_EQ(file.WriteAll("in the link's place", 19), B_OK);
    ASSERT_EQ(file.Commit(true), B_OK);
    close(dirFd);
    EXPECT_TRUE(S_ISREG(StatOf(dir + "/link").st_mode));
    EXPECT_EQ(kuvtest::ReadFile(dir + "/link"), "in the link's place");
    EXPECT_EQ(kuvtest::ReadFile(dir + "/victim"), "untouched");
    EXPECT_EQ(Entries(dir), (Names{"dest", "link", "victim"}));
}

TEST(ReplacementFile, FailuresAreReportedAndLeaveNothing) {
    TestHome home;
    const std::string dir = home.Root() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    kuvtest::WriteFile(dir + "/plain", "x");
    ASSERT_EQ(mkdir((dir + "/full").c_str(), 0700), 0);
    kuvtest::WriteFile(dir + "/full/inside", "x");
    // Each path fails in SetTo, before any data is written. In dir + "/" nothing follows the last
    // slash, so it names the directory; the 300-letter name exceeds the usual limit of 255 for one
    // entry, not the limit for a path.
    struct Case {
        const char* name;
        std::string path;
        status_t expected;
    } cases[] = {
        {"missing directory", dir + "/none/f", B_ENTRY_NOT_FOUND},
        {"a file as directory", dir + "/plain/f", B_NOT_A_DIRECTORY},
        {"a directory's path", dir + "/", B_IS_A_DIRECTORY},
        {"empty path", "", B_BAD_VALUE},
        {"overlong name", dir + "/" + std::string(300, 'n'), B_NAME_TOO_LONG},
    };
    kuv::platform::ReplacementFile file;
    for (const Case& c : cases) EXPECT_EQ(file.SetTo(c.path.c_str(), 0600), c.expected) << c.name;
    EXPECT_EQ(file.SetTo(nullptr, 0600), B_BAD_VALUE);
    // A failed SetTo leaves the object unset, so writing is refused and there is no stream.
    EXPECT_EQ(file.WriteAll("x", 1), B_NO_INIT);
    EXPECT_EQ(file.Stream(), nullptr);
    EXPECT_EQ(file.SetTo(-1, "f", 0600), B_BAD_VALUE);
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Names given with a descriptor must be one non-empty component; "a/b" would lead out of the
    // directory the caller opened.
    EXPECT_EQ(file.SetTo(dirFd, "a/b", 0600), B_BAD_VALUE);
    EXPECT_EQ(file.SetTo(dirFd, "", 0600), B_BAD_VALUE);

    // A destination that cannot be replaced fails at Commit and takes the new file along.
    ASSERT_EQ(file.SetTo(dirFd, "full", 0600), B_OK);
    ASSERT_EQ(file.WriteAll("x", 1), B_OK);
    EXPECT_NE(file.Commit(true), B_OK);
    close(dirFd);
    EXPECT_EQ(Entries(dir), (Names{"full", "plain"}));
    EXPECT_EQ(Entries(dir + "/full"), Names{"inside"});

    // Root is not bound by permission bits, so the check would fail there. Mode 0500 lets others
    // list and enter the directory but not create entries in it.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
        EXPECT_EQ(file.SetTo((dir + "/f").c_str(), 0600), B_PERMISSION_DENIED);
        // Restores write permission so that the directory's contents can be removed afterwards.
        chmod(dir.c_str(), 0700);
    }
}

// A writer killed before Commit leaves at most a file of the class's own pattern, and only such
// files of this user whose writer is gone and whose lock it can take are removed by the next
// writer.
TEST(ReplacementFile, RemovesOnlyStaleTemporariesOfItsOwn) {
    TestHome home;
    const std::string dir = home.Root() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string gone = std::to_string(GonePid());
    // The parent process is still running while the test does, so this id names a live writer.
    const std::string alive = std::to_string(getppid());
    const std::string stale = ".kuv-tmp." + gone + ".1f";
    const std::string unreadable = ".kuv-tmp." + gone + ".2f";
    const std::string locked = ".kuv-tmp." + gone + ".3f";
    const std::string running = ".kuv-tmp." + alive + ".1f";
    // Near misses of the name pattern. They carry the dead process id where they can, so only the
    // strict form of the name protects them.
    const Names kept = {
        ".kuv-tmp." + gone,          // incomplete name
        ".kuv-tmp." + gone + ".xyz", // not the pattern's digits
        ".kuv-tmp." + gone + ".1f.png",
        "a.kuv-tmp." + gone + ".1f",
        "photo.png",
    };
    for (const std::string& name : kept) kuvtest::WriteFile(dir + "/" + name, "keep");
    for (const std::string& name : {stale, unreadable, locked, running})
        kuvtest::WriteFile(dir + "/" + name, "half");
    // Write-only, so an ordinary user cannot open it for reading, although its name and dead
    // writer would make it stale.
    ASSERT_EQ(chmod((dir + "/" + unreadable).c_str(), 0200), 0);
    const std::string linked = ".kuv-tmp." + gone + ".4f";
    // The name fits and the writer is gone, but this is a link, as the next entry is a directory;
    // neither is a temporary file and both must stay.
    ASSERT_EQ(symlink("photo.png", (dir + "/" + linked).c_str()), 0);
    const std::string directory = ".kuv-tmp." + gone + ".5f";
    ASSERT_EQ(mkdir((dir + "/" + directory).c_str(), 0700), 0);
    // A lock held means a writer still at work, whatever process the name says.
    const int holder = open((dir + "/" + locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to the open file, not to the process, so another open of the same file
    // conflicts with it even within this test.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::string foreign;
    // Only root can give a file to another user, so the case of a foreign owner is tried only
    // then.
    if (geteuid() == 0) {
        foreign = ".kuv-tmp." + gone + ".6f";
        kuvtest::WriteFile(dir + "/" + foreign, "someone else's");
        ASSERT_EQ(chown((dir + "/" + foreign).c_str(), 65534, 65534), 0);
    }

    kuv::platform::ReplacementFile file;
    ASSERT_EQ(file.SetTo((dir + "/dest").c_str(), 0600), B_OK);
    // Nothing was written, so this commits an empty file; the test is only about what the writer
    // clears away.
    ASSERT_EQ(file.Commit(false), B_OK);
    // The lock has to be held until the writer is done, or the locked file would count as stale.
    close(holder);

    // stale is left out on purpose: for an ordinary user it is the one file that has to disappear.
    Names expected = kept;
    for (const std::string& name : {locked, running, linked, directory, std::string("dest")})
        expected.push_back(name);
    if (!foreign.empty()) expected.push_back(foreign);
    // A file the sweep cannot open cannot have its lock tried: it stays (root opens it anyway).
    if (geteuid() != 0) expected.push_back(unreadable);
    // Entries returns sorted names, so the expected list needs the same order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir), expected);
}

// Killed writers, with unnamed new files where the file system has them and with named ones
// as elsewhere: the next writer finds the destination whole and leaves only it.
class ReplacementFileKill : public testing::TestWithParam<bool> {};

TEST_P(ReplacementFileKill, AKilledWriterLeavesNothingForLong) {
    TestHome home;
    // Set before the forks, so the killed writers and the final one in this process work in the
    // same mode.
    if (GetParam()) home.Env().Set("KUV_NAMED_TEMPORARIES", "1");
    const std::string dir = home.Root() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string dest = dir + "/dest";
    constexpr size_t kSize = 1 << 20;
    kuvtest::WriteFile(dest, std::string(kSize, 'z'));
    // The fixed seed repeats the same delays in each run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(5);
    // The counter hides the function of the same name, which is why the call below is written
    // ::kill.
    for (int kill = 0; kill < 40; kill++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child loops until it is killed and leaves only through _exit, so it never
            // returns into the test framework.
            for (unsigned round = 0;; round++) {
                // Each round fills the file with one letter, 'a' for round 0 and 'b' for round 27,
                // so a mix of two rounds shows up as two letters.
                std::vector<char> data(kSize, char('a' + round % 26));
                kuv::platform::ReplacementFile file;
                if (file.SetTo(dest.c_str(), 0600) != B_OK) _exit(1);
                // 1 MiB in pieces of 4096 bytes makes 256 writes, which gives a kill many places
                // to land in an unfinished file.
                for (size_t at = 0; at < kSize; at += 4096)
                    if (file.WriteAll(&data[at], 4096) != B_OK) _exit(1);
                if (file.Commit(round % 2 == 0) != B_OK) _exit(1);
            }
        }
        // Waits 200 to 6199 microseconds, so kills fall at different stages of a round, some
        // perhaps before the first Commit.
        usleep(useconds_t(200 + random() % 6000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A writer that met an error has exited by itself with 1 and fails here, so errors are not
        // mistaken for kills.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed: " << status;
    }
    // Only recorded, with the destination itself subtracted: leftovers are allowed until the next
    // writer comes.
    RecordProperty("left_by_kills", int(Entries(dir).size()) - 1);
    const std::string found = kuvtest::ReadFile(dest);
    ASSERT_EQ(found.size(), kSize);
    // Every byte must equal the first, so the content is one complete round, or the initial 'z' if
    // no writer got as far as Commit. The size check above makes found[0] valid.
    EXPECT_EQ(found.find_first_not_of(found[0]), std::string::npos);
    kuv::platform::ReplacementFile file;
    ASSERT_EQ(file.SetTo(dest.c_str(), 0600), B_OK);
    ASSERT_EQ(file.WriteAll("done", 4), B_OK);
    ASSERT_EQ(file.Commit(false), B_OK);
    // The killed children were reaped by waitpid, so their process ids are gone and this writer
    // may remove what they left.
    EXPECT_EQ(Entries(dir), Names{"dest"});
}

INSTANTIATE_TEST_SUITE_P(Files, ReplacementFileKill, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // gtest accepts only letters, digits and underscores in these
                             // suffixes; they replace the plain index in the test's name.
                             return std::string(info.param ? "Named" : "Unnamed");
                         });
