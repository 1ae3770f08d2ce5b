// Where the library's and the platform's printed lines go: the default streams, a program's sink,
// silence, the KUV_MESSAGES switch (read once per process, so tried in child processes: this
// very program, started again), and the order of lines of both streams in one pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pixel/PixelContext.h"
#include "platform/interface/Screen.h"
#include "platform/support/Messages.h"

extern char** environ;

namespace {

using kuv::MessageStream;

// The fixed line a context of the base class prints when it is validated (a library line).
const char kLibraryLine[] = "virtual(void)\n";

void libraryLine() {
    kuv::pixel::PixelContext plain;
    plain.ValidatePixelInfo();
}

// One platform line: the screen mode is read at first use, and KUV_SCREEN is not one.
void platformLine() {
    BScreen().Frame();
}

// --- The child: run with KUV_MESSAGES_CHILD set, it prints and ends before any test runs ---

void rawWrite(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void childSink(MessageStream stream, const char* text, void*) {
    rawWrite(std::string(stream == MessageStream::out ? "[out] " : "[err] ") + text);
}

const bool kChild = [] {
    const char* mode = std::getenv("KUV_MESSAGES_CHILD");
    if (mode == nullptr) return false;
    if (std::strcmp(mode, "sink") == 0) kuv::SetMessageSink(childSink);
    libraryLine();
    platformLine();
    libraryLine();
    std::fflush(nullptr);
    _exit(0);
}();

struct ChildOutput {
    std::string out, err;
    int status = -1;
};

std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Starts this program again in child mode with KUV_MESSAGES set to messages (null: unset).
// With merged, standard output and standard error are one pipe, read into out.
ChildOutput runChild(const char* mode, const char* messages, bool merged = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (std::strncmp(*e, "KUV_MESSAGES=", 13) == 0 ||
            std::strncmp(*e, "KUV_SCREEN=", 11) == 0 ||
            std::strncmp(*e, "KUV_MESSAGES_CHILD=", 19) == 0)
            continue;
        env.push_back(*e);
    }
    env.push_back(std::string("KUV_MESSAGES_CHILD=") + mode);
    env.push_back("KUV_SCREEN=bogus");
    if (messages != nullptr) env.push_back(std::string("KUV_MESSAGES=") + messages);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    ChildOutput result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, merged ? out[1] : err[1], STDERR_FILENO);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        // The lines are short: far below a pipe's capacity, so reading one pipe after the
        // other cannot block the child.
        result.out = readAll(out[0]);
        result.err = readAll(err[0]);
        waitpid(pid, &result.status, 0);
    }
    close(out[0]);
    close(err[0]);
    return result;
}

// The platform line the child prints, as it appears on its own.
std::string platformText() {
    ChildOutput c = runChild("lines", nullptr);
    return c.err;
}

// --- In this process: the default streams, the sink, silence ---

class Messages : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KUV_MESSAGES") != nullptr)
            GTEST_SKIP() << "KUV_MESSAGES is set: the default route cannot be seen here";
    }
    void TearDown() override {
        kuv::SetMessageSink(nullptr);
        kuv::SetMessagesSilenced(false);
    }
};

struct Collected {
    std::vector<std::pair<MessageStream, std::string>> lines;
    static void sink(MessageStream stream, const char* text, void* context) {
        static_cast<Collected*>(context)->lines.emplace_back(stream, text);
    }
};

TEST_F(Messages, LibraryLinesGoToStandardOutputByDefault) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    libraryLine();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, kLibraryLine);
    EXPECT_EQ(err, "");
}

TEST_F(Messages, SinkReceivesEachLineWithItsStreamInsteadOfTheStreams) {
    Collected got;
    kuv::SetMessageSink(Collected::sink, &got);
    testing::internal::CaptureStdout();
    libraryLine();
    libraryLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(got.lines.size(), 2u);
    EXPECT_EQ(got.lines[0].first, MessageStream::out);
    EXPECT_EQ(got.lines[0].second, kLibraryLine);

    // nullptr restores the default stream.
    kuv::SetMessageSink(nullptr);
    testing::internal::CaptureStdout();
    libraryLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kLibraryLine);
    EXPECT_EQ(got.lines.size(), 2u);
}

TEST_F(Messages, SilenceDropsLinesEvenWithASinkUntilLifted) {
    Collected got;
    kuv::SetMessageSink(Collected::sink, &got);
    kuv::SetMessagesSilenced(true);
    testing::internal::CaptureStdout();
    libraryLine();
    kuv::SetMessageSink(nullptr);
    libraryLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(got.lines.empty());

    kuv::SetMessagesSilenced(false);
    testing::internal::CaptureStdout();
    libraryLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kLibraryLine);
}

// A sink that causes a line itself: that line goes to the default stream, the sink sees only
// the first, and nothing deadlocks.
TEST_F(Messages, LineCausedByTheSinkGoesToTheDefaultStream) {
    struct Nested {
        int calls = 0;
        static void sink(MessageStream, const char*, void* context) {
            static_cast<Nested*>(context)->calls++;
            libraryLine();
        }
    } nested;
    kuv::SetMessageSink(Nested::sink, &nested);
    testing::internal::CaptureStdout();
    libraryLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kLibraryLine);
    EXPECT_EQ(nested.calls, 1);
}

// Threads printing at once: the sink is called one line at a time, every line whole.
TEST_F(Messages, SinkIsCalledOneLineAtATimeFromManyThreads) {
    struct Counting {
        int inside = 0;
        int overlaps = 0;
        std::vector<std::string> lines;
        static void sink(MessageStream, const char* text, void* context) {
            Counting* c = static_cast<Counting*>(context);
            if (++c->inside != 1) c->overlaps++;
            c->lines.emplace_back(text);
            c->inside--;
        }
    } counting;
    kuv::SetMessageSink(Counting::sink, &counting);
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; i++) libraryLine();
        });
    for (std::thread& t : threads) t.join();
    kuv::SetMessageSink(nullptr);
    EXPECT_EQ(counting.overlaps, 0);
    ASSERT_EQ(counting.lines.size(), static_cast<size_t>(kThreads * kEach));
    for (const std::string& line : counting.lines) EXPECT_EQ(line, kLibraryLine);
}

// --- KUV_MESSAGES, in child processes ---

TEST(MessagesEnvironment, EachValueRoutesBothKindsOfLines) {
    const std::string platform = platformText();
    ASSERT_EQ(platform.rfind("KUV_SCREEN \"bogus\" is not ", 0), 0u) << platform;
    ASSERT_EQ(platform.find('\n'), platform.size() - 1) << "one platform line";
    const std::string library2 = std::string(kLibraryLine) + kLibraryLine;
    const std::string all = kLibraryLine + platform + kLibraryLine;

    struct Case {
        const char* value; // null: unset
        std::string out, err;
    } cases[] = {
        {nullptr, library2, platform}, // default: library on stdout, platform on stderr
        {"stdout", all, ""},           // everything on standard output, in order
        {"stderr", "", all},           // everything on standard error, in order
        {"off", "", ""},               // nothing
        // An unknown value keeps the default, and says so once.
        {"loud", library2,
         "KUV_MESSAGES \"loud\" is not one of stdout, stderr, off: the default streams are "
         "used\n" +
             platform},
        {"", library2, platform}, // so does an empty one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ChildOutput got = runChild("lines", c.value);
        ASSERT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
}

TEST(MessagesEnvironment, ProgramsSinkTakesPrecedenceOverTheVariable) {
    const std::string platform = platformText();
    for (const char* value : {"off", "stderr"}) {
        SCOPED_TRACE(value);
        ChildOutput got = runChild("sink", value);
        ASSERT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0);
        EXPECT_EQ(got.out, std::string("[out] ") + kLibraryLine + "[err] " + platform + "[out] " +
                               kLibraryLine);
        EXPECT_EQ(got.err, "");
    }
}

// Standard output and standard error into one pipe: the lines arrive in the order they were
// produced, although a pipe makes standard output fully buffered.
TEST(MessagesEnvironment, LinesOfBothStreamsKeepTheirOrderInOnePipe) {
    const std::string platform = platformText();
    for (const char* value : {static_cast<const char*>(nullptr), "stdout", "stderr"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        ChildOutput got = runChild("lines", value, true);
        ASSERT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0);
        EXPECT_EQ(got.out, kLibraryLine + platform + kLibraryLine);
    }
}

} // namespace
