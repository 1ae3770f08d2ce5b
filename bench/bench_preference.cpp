// Preference transfers through the files and through the preference server, beside plain POSIX
// doing the file work by hand (write, fsync, rename; open, read).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PerField.h"
#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"
#include "prefs/Preference.h"

namespace {

const char kId[] = "application/x-benchShow";

// A private home for one benchmark run; the server path points the roster at the build tree.
class BenchHome {
public:
    explicit BenchHome(bool server) {
        char pattern[] = "/tmp/kuvbench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) fRoot = pattern;
        for (const char* sub : {"/config", "/tmp", "/run"}) mkdir((fRoot + sub).c_str(), 0700);
        setenv("XDG_CONFIG_HOME", (fRoot + "/config").c_str(), 1);
        setenv("TMPDIR", (fRoot + "/tmp").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (fRoot + "/run").c_str(), 1);
        setenv("USER", "bench", 1);
        setenv("KUV_APP_PATH", server ? appDirectory().c_str() : "", 1);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~BenchHome() {
        team_id team = be_roster->TeamFor(Preference::servername);
        if (team >= 0) {
            kill(team, SIGTERM);
            // We adopted it as a subreaper: reap it, or it stays a zombie.
            for (int i = 0; i < 500 && waitpid(team, nullptr, WNOHANG) == 0; i++) snooze(2000);
        }
        nftw(
            fRoot.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) {
                remove(p);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& Root() const { return fRoot; }

private:
    static std::string appDirectory() {
        char exe[4096] = {};
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
        std::string dir = exe;
        dir.erase(dir.find_last_of('/'));
        return dir.substr(0, dir.find_last_of('/')) + "/apps";
    }
    std::string fRoot;
};

// The record the display engine keeps, plus a few settings of an ordinary program.
void fill(Preference* p) {
    p->AddRect("win_frame", BRect(100, 80, 739, 559));
    p->AddString("title", "Show");
    p->AddInt32("rate", 60);
    p->AddBool("overlay", false);
}

void transfer(benchmark::State& state, bool server, bool save) {
    BenchHome home(server);
    Preference p(kId);
    fill(&p);
    if (p.Save() != B_OK || (server && !be_roster->IsRunning(Preference::servername))) {
        state.SkipWithError("no record could be stored");
        return;
    }
    for (auto _ : state) {
        status_t status = save ? p.Save() : p.Load();
        benchmark::DoNotOptimize(status);
    }
}

void BM_PrefSaveFiles_Kuv(benchmark::State& state) {
    transfer(state, false, true);
}
void BM_PrefLoadFiles_Kuv(benchmark::State& state) {
    transfer(state, false, false);
}
void BM_PrefSaveServer_Kuv(benchmark::State& state) {
    transfer(state, true, true);
}
void BM_PrefLoadServer_Kuv(benchmark::State& state) {
    transfer(state, true, false);
}

// The same bytes written the safe way by hand: a new file, fsync, rename, fsync of the directory.
void BM_PrefSaveFiles_Posix(benchmark::State& state) {
    BenchHome home(false);
    Preference p(kId);
    fill(&p);
    std::vector<char> data(size_t(p.FlattenedSize()));
    p.Flatten(data.data(), ssize_t(data.size()));
    std::string dir = home.Root() + "/config";
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (auto _ : state) {
        int fd = openat(dirFd, "new", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size()) && fsync(fd) == 0;
        close(fd);
        ok = ok && renameat(dirFd, "new", dirFd, "record") == 0 && fsync(dirFd) == 0;
        benchmark::DoNotOptimize(ok);
    }
    close(dirFd);
}

// Two opens and reads, as Load tries the temporary file and then the settings file.
void BM_PrefLoadFiles_Posix(benchmark::State& state) {
    BenchHome home(false);
    Preference p(kId);
    fill(&p);
    std::vector<char> data(size_t(p.FlattenedSize())), buffer(data.size() + 1);
    p.Flatten(data.data(), ssize_t(data.size()));
    std::string path = home.Root() + "/config/record";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    if (!written) state.SkipWithError("cannot write");
    std::string missing = home.Root() + "/tmp/none";
    for (auto _ : state) {
        int none = open(missing.c_str(), O_RDONLY);
        benchmark::DoNotOptimize(none);
        int f = open(path.c_str(), O_RDONLY);
        ssize_t n = read(f, buffer.data(), buffer.size());
        close(f);
        BMessage m;
        benchmark::DoNotOptimize(m.Unflatten(buffer.data(), n));
    }
}

// Records of 1k to 800k one-byte fields through the files: Save writes the whole record, Load
// reads it and merges it into a new, empty record. Time per field (PerField.h).
void fillFields(Preference* p, int64_t fields) {
    for (int64_t i = 0; i < fields; i++) p->AddInt8(kuvbench::FieldName(i).c_str(), int8(i));
}

void BM_PrefSaveFields_Kuv(benchmark::State& state) {
    BenchHome home(false);
    Preference p(kId);
    fillFields(&p, state.range(0));
    status_t status = B_OK;
    kuvbench::TimePerField(
        state, "PrefSaveFields", [] {}, [&] { status = p.Save(); });
    if (status != B_OK) state.SkipWithError("not saved");
}

void BM_PrefLoadFields_Kuv(benchmark::State& state) {
    BenchHome home(false);
    {
        Preference p(kId);
        fillFields(&p, state.range(0));
        if (p.Save() != B_OK) state.SkipWithError("not saved");
    }
    std::unique_ptr<Preference> p;
    status_t status = B_OK;
    kuvbench::TimePerField(
        state, "PrefLoadFields", [&] { p = std::make_unique<Preference>(kId); },
        [&] { status = p->Load(); });
    if (status != B_OK || p->CountNames(B_ANY_TYPE) != state.range(0))
        state.SkipWithError("not loaded");
}

BENCHMARK(BM_PrefSaveFields_Kuv)->Apply(kuvbench::FieldCounts);
BENCHMARK(BM_PrefLoadFields_Kuv)->Apply(kuvbench::FieldCounts);

BENCHMARK(BM_PrefSaveFiles_Kuv)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PrefSaveFiles_Posix)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PrefLoadFiles_Kuv)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PrefLoadFiles_Posix)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PrefSaveServer_Kuv)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PrefLoadServer_Kuv)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
