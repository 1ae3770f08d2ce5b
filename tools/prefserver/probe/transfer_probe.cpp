// Transfer probe of the preference store (not a test): failed transfers of one client while the
// build tree's server is attacked, started in a home of its own. Attacks: 300 connections
// holding one byte of a frame each (trickle), 16 threads opening connections and sending small
// requests without reading (flood), and the server killed at random while records are saved.
//
//   prefserver-transfer-probe <apps directory>
#include "ProbeHome.h"
#include "platform/app/Roster.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/support/Messages.h"
#include "prefs/Preference.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
int loadCheck(int n) {
    int failed = 0;
    for (int i = 0; i < n; i++) {
        Preference p("probe/small");
        int32 v = 0;
        if (p.Load() != B_OK || p.FindInt32("v", &v) != B_OK || v != 42) failed++;
    }
    return failed;
}
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <apps directory>\n", argv[0]);
        return 2;
    }
    const std::string r = kuvprobe::MakeHome(argv[1]);
    if (r.empty()) return 1;
    {
        Preference s("probe/small");
        s.AddInt32("v", 42);
        s.Save();
    }
    // Trickle: 300 connections each with one byte of a frame, refreshed every 100 ms.
    {
        std::vector<int> fds;
        for (int i = 0; i < 300; i++) {
            int fd;
            if (app_link::Connect(Preference::servername, 2000000, &fd, nullptr) == B_OK) {
                send(fd, "\x40", 1, MSG_NOSIGNAL);
                fds.push_back(fd);
            }
        }
        snooze(300000);
        int failed = loadCheck(100);
        printf("trickle (300 clients): failed Loads %d of 100\n", failed);
        for (int fd : fds) close(fd);
    }
    // Flood: 1000 clients sending small requests over fresh connections.
    {
        BMessage req(Preference::kLoadCode);
        req.AddString("_prefserver:prefid", "probe/small");
        req.AddString("_prefserver:user", "probe");
        std::vector<char> frame;
        app_link::MakeFrame(req, app_link::kWantsReply, &frame);
        std::atomic<bool> on{true};
        std::vector<std::thread> ts;
        for (int t = 0; t < 16; t++)
            ts.emplace_back([&] {
                std::vector<int> mine;
                while (on) {
                    int fd;
                    if (app_link::Connect(Preference::servername, 200000, &fd, nullptr) == B_OK) {
                        app_link::WriteFrame(fd, frame, app_link::Deadline(100000));
                        mine.push_back(fd);
                    }
                    if (mine.size() > 60) {
                        for (int f : mine) close(f);
                        mine.clear();
                    }
                }
                for (int f : mine) close(f);
            });
        snooze(300000);
        int failed = loadCheck(100);
        on = false;
        for (auto& t : ts) t.join();
        printf("flood (16 threads, ~1000 open clients): failed Loads %d of 100\n", failed);
    }
    // Kill: the server killed at random moments while records are saved.
    {
        std::atomic<bool> on{true};
        std::atomic<int> kills{0};
        std::thread killer([&] {
            while (on) {
                team_id t = be_roster->TeamFor(Preference::servername);
                if (t >= 0) {
                    snooze(rand() % 20000);
                    if (kill(t, SIGKILL) == 0) kills++;
                }
                snooze(2000);
            }
        });
        int failed = 0, n = 0;
        std::vector<char> blob(100000, 'x');
        for (; n < 400; n++) {
            Preference p("probe/kill");
            p.AddInt32("n", n);
            p.AddData("b", B_RAW_TYPE, blob.data(), blob.size());
            if (p.Save() != B_OK) failed++;
        }
        on = false;
        killer.join();
        printf("server killed %d times: failed Saves %d of %d\n", kills.load(), failed, n);
    }
    team_id t = be_roster->TeamFor(Preference::servername);
    if (t >= 0) kill(t, SIGTERM);
    std::string rm = "rm -rf '" + r + "'";
    return system(rm.c_str());
}
