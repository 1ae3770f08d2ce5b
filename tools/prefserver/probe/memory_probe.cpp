// Memory probe of the preference server (not a test): starts the build tree's server in a home
// of its own, stores a large record, then runs the two attacks and prints the server's peak and
// settled resident size, its most threads, and how other clients' small Loads fared.
//
//   prefserver-memory-probe <apps directory> [fields]
//
// Attack "loads": 100 clients Load the large record at once. Attack "pipeline": 300 clients
// each send 8 Loads of it without ever reading a reply. Then 20 clients Save large records at
// once.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProbeHome.h"
#include "platform/app/Roster.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/support/Messages.h"
#include "prefs/Preference.h"

namespace {

// Finds the first line of /proc/<pid>/status that starts with field and parses the number after
// it. The field must include its colon, since the parse begins one character past it, on the tab;
// atol skips further blanks and stops at the unit, so "VmRSS:" followed by "20480 kB" gives 20480.
// Returns -1 when the process is gone or has no such line.
long statusField(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, strlen(field), field) == 0)
            return atol(line.c_str() + strlen(field) + 1);
    return -1;
}

// Measures one attack: one thread samples the server's status while the other acts as an innocent
// client. Both run from construction until Stop, which must be called before the object dies,
// because destroying a joinable std::thread ends the program.
struct Watch {
    pid_t pid;
    std::atomic<bool> on{true};
    // Each maximum is written by a single thread, so a separate load and store cannot lose an
    // update.
    std::atomic<long> peakRss{0}, peakThreads{0};
    std::atomic<int> smallLoads{0}, smallFailed{0};
    std::atomic<bigtime_t> slowestSmall{0};
    std::thread sampler, smallClient;

    explicit Watch(pid_t p) : pid(p) {
        sampler = std::thread([this] {
            while (on) {
                peakRss = std::max(peakRss.load(), statusField(pid, "VmRSS:"));
                peakThreads = std::max(peakThreads.load(), statusField(pid, "Threads:"));
                // Sampling every 5 ms means a shorter spike can fall between two readings.
                snooze(5000);
            }
        });
        smallClient = std::thread([this] {
            while (on) {
                Preference p("probe/small");
                bigtime_t start = system_time();
                status_t s = p.Load();
                bigtime_t took = system_time() - start;
                int32 v = 0;
                smallLoads++;
                // A reply counts as good only if it also carries the 42 that main stored.
                if (s != B_OK || p.FindInt32("v", &v) != B_OK || v != 42) smallFailed++;
                slowestSmall = std::max(slowestSmall.load(), took);
                snooze(50000);
            }
        });
    }
    // Joining waits for a small Load still in progress, so its time is counted and the figures are
    // final afterwards.
    void Stop() {
        on = false;
        sampler.join();
        smallClient.join();
    }
};

void report(const char* attack, pid_t pid, Watch& w, int failed, int total) {
    // The sampler has already stopped, so this wait affects only the settled figure, not the peak.
    snooze(2000000);
    long settled = statusField(pid, "VmRSS:");
    printf("%s: failed Loads %d of %d; server peak RSS %ld MB, RSS 2 s after %ld MB, threads at "
           "most %ld; small Loads %d, failed %d, slowest %.2f s\n",
           attack, failed, total, w.peakRss.load() / 1024, settled / 1024, w.peakThreads.load(),
           w.smallLoads.load(), w.smallFailed.load(), double(w.slowestSmall.load()) / 1e6);
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <apps directory> [fields]\n", argv[0]);
        return 2;
    }
    int fields = argc > 2 ? atoi(argv[2]) : 700000;
    // Must come before the first Preference and the first thread, as it changes the environment of
    // the whole process.
    const std::string r = kuvprobe::MakeHome(argv[1]);
    if (r.empty()) return 1;

    {
        Preference small("probe/small");
        small.AddInt32("v", 42);
        if (small.Save() != B_OK) return 1;
        Preference huge("probe/huge");
        char name[16];
        for (int i = 0; i < fields; i++) {
            snprintf(name, sizeof name, "%06x", i);
            // The names are all distinct, while the values keep only the low eight bits of i and
            // so repeat every 256 fields.
            huge.AddInt8(name, int8(i));
        }
        printf("record: %d fields, %zd bytes flattened\n", fields, huge.FlattenedSize());
        if (huge.Save() != B_OK) return 1;
    }
    // Looked up once, after the Saves succeeded; all later figures follow this one process.
    pid_t pid = be_roster->TeamFor(Preference::servername);
    if (pid < 0) return 1;
    printf("server %d, RSS at rest %ld MB\n", int(pid), statusField(pid, "VmRSS:") / 1024);

    {
        Watch w(pid);
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 100; i++)
            clients.emplace_back([&] {
                Preference p("probe/huge");
                // Comparing the field count also catches a Load that succeeds with an incomplete
                // record.
                if (p.Load() != B_OK || p.CountNames(B_ANY_TYPE) != fields) failed++;
            });
        for (auto& t : clients) t.join();
        w.Stop();
        report("100 concurrent Loads", pid, w, failed, 100);
    }
    {
        Watch w(pid);
        // The request is built by hand because the attack needs to send without waiting for a
        // reply. The user matches the USER set by MakeHome.
        BMessage request(Preference::kLoadCode);
        request.AddString("_prefserver:prefid", "probe/huge");
        request.AddString("_prefserver:user", "probe");
        std::vector<char> frame;
        app_link::MakeFrame(request, app_link::kWantsReply, &frame);
        std::vector<int> fds;
        for (int i = 0; i < 300; i++) {
            int fd = -1;
            if (app_link::Connect(Preference::servername, 2000000, &fd, nullptr) != B_OK) continue;
            for (int k = 0; k < 8; k++) app_link::WriteFrame(fd, frame, app_link::Deadline(100000));
            fds.push_back(fd);
        }
        // The connections stay open and unread for 8 s while the Watch samples.
        snooze(8000000);
        for (int fd : fds) close(fd);
        w.Stop();
        // No replies are read here, so there are no Loads to count.
        report("300 pipelining clients", pid, w, 0, 0);
    }
    {
        // Not one of the two attacks: large Saves at once, whose copies the budget bounds.
        Watch w(pid);
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 20; i++)
            clients.emplace_back([&, i] {
                // Odd threads share one record and even threads the other, ten Saves each.
                Preference p(i % 2 ? "probe/huge" : "probe/huge2");
                char name[16];
                for (int k = 0; k < fields; k++) {
                    snprintf(name, sizeof name, "%06x", k);
                    p.AddInt8(name, int8(k));
                }
                if (p.Save() != B_OK) failed++;
            });
        for (auto& t : clients) t.join();
        w.Stop();
        report("20 concurrent Saves", pid, w, failed, 20);
    }
    kill(pid, SIGTERM);
    std::string rm = "rm -rf '" + r + "'";
    return system(rm.c_str());
}
