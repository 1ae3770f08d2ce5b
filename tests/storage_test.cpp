// find_directory, BPath, BDirectory and BFile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/app/Message.h"
#include "platform/storage/Directory.h"
#include "platform/storage/File.h"
#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"
#include "platform/storage/StorageDefs.h"
#include "support/MessageTestSupport.h"

using kuvtest::TestHome;

TEST(FindDirectory, FollowsTheEnvironment) {
    TestHome home;
    std::string h = home.Root() + "/home";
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
        ASSERT_EQ(find_directory(c.which, &path), B_OK) << c.name;
        EXPECT_EQ(std::string(path.Path()), c.expected) << c.name;
    }
    BPath path;
    EXPECT_EQ(find_directory(directory_which(12345), &path), B_BAD_VALUE);
    EXPECT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, nullptr), B_BAD_VALUE);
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
    EXPECT_FALSE(kuvtest::Exists(config));
    ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
    struct stat st;
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Path, BuildsAbsolutePaths) {
    struct Case {
        const char* dir;
        const char* leaf;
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
    ASSERT_EQ(BPath("/a").GetParent(&parent), B_OK);
    EXPECT_STREQ(parent.Path(), "/");
    EXPECT_EQ(BPath("/").GetParent(&parent), B_ENTRY_NOT_FOUND);
    ASSERT_EQ(p.Append("c"), B_OK);
    EXPECT_STREQ(p.Path(), "/a/b/c");
    EXPECT_EQ(p.Append("/abs"), B_BAD_VALUE);
    EXPECT_STREQ(p.Path(), "/a/b/c");

    char cwd[B_PATH_NAME_LENGTH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    BPath relative("x");
    EXPECT_EQ(std::string(relative.Path()), std::string(cwd == std::string("/") ? "" : cwd) + "/x");
}

TEST(Path, RefusesWhatDoesNotFit) {
    BPath p;
    EXPECT_EQ(p.InitCheck(), B_NO_INIT);
    EXPECT_EQ(p.Path(), nullptr);
    EXPECT_EQ(p.SetTo(nullptr), B_BAD_VALUE);
    EXPECT_EQ(p.SetTo(""), B_BAD_VALUE);
    EXPECT_EQ(p.SetTo("/a", "/b"), B_BAD_VALUE);
    std::string fits = "/" + std::string(B_PATH_NAME_LENGTH - 2, 'x');
    EXPECT_EQ(p.SetTo(fits.c_str()), B_OK);
    EXPECT_EQ(p.SetTo((fits + "y").c_str()), B_NAME_TOO_LONG);
    EXPECT_EQ(p.Path(), nullptr);
    ASSERT_EQ(p.SetTo(fits.c_str()), B_OK);
    EXPECT_EQ(p.Append("y"), B_NAME_TOO_LONG);
    EXPECT_EQ(std::string(p.Path()), fits);
}

TEST(Directory, CreatesAndOpensDirectories) {
    TestHome home;
    BDirectory missing((home.Root() + "/none").c_str());
    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(missing.CreateDirectory("x", nullptr), B_ENTRY_NOT_FOUND);

    BDirectory root(home.Root().c_str());
    ASSERT_EQ(root.InitCheck(), B_OK);
    BDirectory made;
    ASSERT_EQ(root.CreateDirectory("PrefServer", &made), B_OK);
    EXPECT_EQ(made.InitCheck(), B_OK);
    EXPECT_TRUE(root.Contains("PrefServer"));
    EXPECT_EQ(root.CreateDirectory("PrefServer", nullptr), B_FILE_EXISTS);

    kuvtest::WriteFile(home.Root() + "/plain", "x");
    BDirectory file((home.Root() + "/plain").c_str());
    EXPECT_EQ(file.InitCheck(), B_NOT_A_DIRECTORY);
}

TEST(File, OpenModesBehaveAsTheKitsDo) {
    TestHome home;
    BDirectory dir(home.Root().c_str());
    ASSERT_EQ(B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE, 1537u);

    BFile none(&dir, "f", B_READ_ONLY);
    EXPECT_EQ(none.InitCheck(), B_ENTRY_NOT_FOUND);
    {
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
        EXPECT_EQ(f.Write("bye", 3), 3);
    }
    {
        BFile f((home.Root() + "/f").c_str(), B_WRITE_ONLY | B_OPEN_AT_END);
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
    EXPECT_EQ(f.ReadAt(1, buffer, 2), 2);
    EXPECT_STREQ(buffer, "ye");

    BFile exclusive(&dir, "f", B_READ_WRITE | B_FAIL_IF_EXISTS);
    EXPECT_EQ(exclusive.InitCheck(), B_FILE_EXISTS);
    BFile directory(home.Root().c_str(), B_READ_ONLY);
    EXPECT_EQ(directory.InitCheck(), B_IS_A_DIRECTORY);
    BFile closed;
    EXPECT_EQ(closed.Read(buffer, 1), B_NO_INIT);
    EXPECT_EQ(BFile(&dir, "g", 0x00100000).InitCheck(), B_BAD_VALUE);
}

TEST(File, MessagesGoThroughFiles) {
    TestHome home;
    std::string path = home.Root() + "/record";
    BMessage m(four_char_code("save"));
    m.AddRect("win_frame", BRect(1, 2, 3, 4));
    m.AddString("_prefserver:user", "tester");
    {
        BFile f(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
        ASSERT_EQ(m.Flatten(&f), B_OK);
    }
    BFile f(path.c_str(), B_READ_ONLY);
    BMessage back;
    ASSERT_EQ(back.Unflatten(&f), B_OK);
    EXPECT_TRUE(kuvtest::SameMessage(m, back));

    // A file cut short is refused.
    std::string data = kuvtest::ReadFile(path);
    kuvtest::WriteFile(path, data.substr(0, data.size() - 3));
    BFile cut(path.c_str(), B_READ_ONLY);
    EXPECT_EQ(back.Unflatten(&cut), B_BAD_DATA);
}
