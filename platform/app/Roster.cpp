#include "platform/app/Roster.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app/Messenger.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "platform/storage/StorageDefs.h"

extern char** environ;

namespace {

const BRoster theRoster;

// How long a started program has to begin receiving messages.
constexpr bigtime_t kLaunchTimeout = 10000000;
constexpr bigtime_t kConnectTimeout = 2000000;
// The descriptor on which a started program reports that it is ready.
constexpr int kReadyFd = 3;

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        if (colon > pos) parts.push_back(list.substr(pos, colon - pos));
        pos = colon + 1;
    }
    return parts;
}

// KuvPixel/apps under <prefix>/<data dir> for the prefix holding this library: the library lies
// in <prefix>/lib or in a directory below it.
void addInstalledPrefix(std::vector<std::string>* dirs) {
    std::string data = KUV_INSTALL_DATADIR, prefix = KUV_INSTALL_PREFIX;
    std::string relative;
    if (data.compare(0, prefix.size() + 1, prefix + "/") == 0)
        relative = data.substr(prefix.size() + 1);
    Dl_info info;
    if (!relative.empty() && dladdr(reinterpret_cast<const void*>(&addInstalledPrefix), &info) &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        std::string dir = info.dli_fname;
        for (int up = 0; up < 3; up++) {
            size_t slash = dir.find_last_of('/');
            if (slash == std::string::npos || slash == 0) break;
            dir.erase(slash);
            if (up > 0) dirs->push_back(dir + "/" + relative + "/KuvPixel/apps");
        }
    }
    dirs->push_back(data + "/KuvPixel/apps");
}

std::vector<std::string> searchPath() {
    std::vector<std::string> dirs;
    if (const char* appPath = getenv("KUV_APP_PATH")) return split(appPath);
    addInstalledPrefix(&dirs);
    const char* dataHome = getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        dirs.push_back(std::string(dataHome) + "/KuvPixel/apps");
    } else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') {
        dirs.push_back(std::string(home) + "/.local/share/KuvPixel/apps");
    }
    const char* dataDirs = getenv("XDG_DATA_DIRS");
    std::string list =
        dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    for (const std::string& dir : split(list))
        if (dir[0] == '/') dirs.push_back(dir + "/KuvPixel/apps");
    return dirs;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Registration files are a few lines; anything past this is not read.
constexpr size_t kMaxRegistration = 4096;

// The first kMaxRegistration bytes of a registration file, or "" when it is not a regular file:
// a FIFO, a device or a link (to /dev/zero, say) never stalls or floods a search.
std::string readSmallFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    std::string data;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        data.resize(kMaxRegistration);
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = read(fd, &data[done], data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        data.resize(done);
    }
    close(fd);
    return data;
}

// The Exec of a registration file when it registers signature; "" otherwise.
std::string readRegistration(const std::string& dir, const std::string& file,
                             const char* signature) {
    std::istringstream in(readSmallFile(dir + "/" + file));
    std::string line, sig, exec;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "Signature")
            sig = value;
        else if (key == "Exec")
            exec = value;
    }
    if (exec.empty() || strcasecmp(sig.c_str(), signature) != 0) return "";
    return exec[0] == '/' ? exec : dir + "/" + exec;
}

bool isExecutable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Runs path in a grandchild so that it outlives us without becoming our zombie.
// Where a started program's standard error goes: "<signature>.log" beside its socket, in the
// per-user directory, so that the lines it prints as it ends can be read; cut once past this
// size when a program is started, so that it never grows without bound. /dev/null (-1 here)
// when it cannot be had.
constexpr off_t kMaxLog = 64 * 1024;

int openLog(const char* signature) {
    std::string socket;
    if (app_link::SocketPath(signature, true, &socket) != B_OK) return -1;
    int fd = open((socket + ".log").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    if (st.st_size > kMaxLog && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

status_t spawnDetached(const std::string& path, int logFd, int* readyFd) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return B_NO_MORE_FDS;
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return B_LAUNCH_FAILED;
    }
    // Everything the children need is made before fork(): after it only async-signal-safe calls.
    std::string readyVar = "KUV_READY_FD=" + std::to_string(kReadyFd);
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; e++)
        if (strncmp(*e, "KUV_READY_FD=", 13) != 0) env.push_back(*e);
    env.push_back(readyVar.data());
    env.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};

    sigset_t none;
    sigemptyset(&none);

    pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        // Above the descriptors set below, so that none is overwritten before it is copied.
        int ready = fcntl(pipeFds[1], F_DUPFD, 10);
        int log = fcntl(logFd >= 0 ? logFd : devNull, F_DUPFD, 10);
        if (ready < 0 || log < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 ||
            dup2(log, 2) < 0 || dup2(ready, kReadyFd) < 0 || chdir("/") != 0)
            _exit(127);
        // Nothing of ours stays open in it, and signals blocked here are not blocked there.
        if (syscall(SYS_close_range, kReadyFd + 1, ~0u, 0) != 0)
            for (int fd = kReadyFd + 1; fd < 4096; fd++) close(fd);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv, env.data());
        _exit(127);
    }
    close(devNull);
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return B_LAUNCH_FAILED;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    *readyFd = pipeFds[0];
    return B_OK;
}

} // namespace

const BRoster* be_roster = &theRoster;

bool BRoster::IsRunning(const char* signature) const {
    return app_link::Claimed(signature);
}

team_id BRoster::TeamFor(const char* signature) const {
    int fd = -1;
    pid_t pid = -1;
    status_t status = app_link::Connect(signature, kConnectTimeout, &fd, &pid);
    if (status != B_OK) return B_BAD_PORT_ID;
    close(fd);
    return pid;
}

status_t BRoster::FindApp(const char* signature, BPath* app) const {
    if (!app_link::ValidSignature(signature) || app == nullptr) return B_BAD_VALUE;
    for (const std::string& dir : searchPath()) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> files;
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
                files.push_back(name);
        }
        closedir(d);
        // The same answer whatever order the directory lists its files in.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            std::string exec = readRegistration(dir, file, signature);
            if (!exec.empty() && isExecutable(exec)) return app->SetTo(exec.c_str());
        }
    }
    return B_LAUNCH_FAILED;
}

status_t BRoster::Launch(const char* signature, BMessage* initialMessage, team_id* appTeam) const {
    if (!app_link::ValidSignature(signature)) return B_BAD_VALUE;
    team_id running = TeamFor(signature);
    if (running >= 0) {
        if (appTeam != nullptr) *appTeam = running;
        return B_ALREADY_RUNNING;
    }
    BPath app;
    status_t status = FindApp(signature, &app);
    if (status != B_OK) return status;
    int readyFd = -1;
    const int logFd = openLog(signature);
    status = spawnDetached(app.Path(), logFd, &readyFd);
    if (logFd >= 0) close(logFd);
    if (status != B_OK) return status;

    bigtime_t deadline = app_link::Deadline(kLaunchTimeout);
    char byte = 0;
    ssize_t n = -1;
    for (;;) {
        struct pollfd p = {readyFd, POLLIN, 0};
        bigtime_t left = deadline - system_time();
        if (left <= 0) break;
        int r = poll(&p, 1, int((left + 999) / 1000));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n = read(readyFd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(readyFd);
    if (n < 0) return B_TIMED_OUT;

    running = TeamFor(signature);
    if (running < 0) return B_LAUNCH_FAILED;
    if (appTeam != nullptr) *appTeam = running;
    // The program closed the pipe unreported: another copy won the race to start.
    if (n == 0) return B_ALREADY_RUNNING;
    if (initialMessage != nullptr) BMessenger(signature, running).SendMessage(initialMessage);
    return B_OK;
}
