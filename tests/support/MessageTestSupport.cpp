/*
 * Gives tests their own environment and directories, encodes message bytes by hand, and stops
 * started programs. TestHome makes its directories first, then redirects variables through
 * ScopedEnv, which saves each old value before changing it. Encoding nests: FieldBytes results
 * joined together form the body that Flattened puts behind a header and checksum. StopApp gets a
 * process from be_roster and leaves the waiting to WaitGone, which can report an exit status only
 * for processes this one may reap.
 */
#include "support/MessageTestSupport.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/app/Roster.h"
#include "platform/kernel/OS.h"

namespace kuvtest {

ScopedEnv::~ScopedEnv() {
    // Undone backwards because a variable may be set twice: from 1, Set 2 then Set 3 saves 1 and
    // 2, and only the reverse order ends at 1.
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnv::Set(const char* name, const char* value) {
    const char* old = getenv(name);
    // Copied before setenv, which may invalidate the pointer from getenv. The flag tells an unset
    // variable from an empty one.
    fSaved.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TestHome::TestHome() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kuvtest-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    fRoot = pattern;
    for (const char* sub : {"/home", "/config", "/tmp", "/run", "/data"})
        mkdir((fRoot + sub).c_str(), 0700);
    fEnv.Set("HOME", (fRoot + "/home").c_str());
    fEnv.Set("XDG_CONFIG_HOME", Config().c_str());
    fEnv.Set("TMPDIR", Temp().c_str());
    fEnv.Set("XDG_RUNTIME_DIR", Runtime().c_str());
    fEnv.Set("XDG_DATA_HOME", (fRoot + "/data").c_str());
    fEnv.Set("XDG_DATA_DIRS", (fRoot + "/data").c_str());
    fEnv.Set("USER", "tester");
    // No program can be started unless a test says so.
    fEnv.Set("KUV_APP_PATH", "");
}

TestHome::~TestHome() {
    // The members are destroyed after this body, so the variables change back only once the tree
    // is gone.
    RemoveTree(fRoot);
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    // FTW_DEPTH visits contents before their directory, which remove needs to be empty. FTW_PHYS
    // removes symbolic links without following them out of the tree. The callback returns 0 even
    // on failure, so one stubborn entry does not end the walk.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p) == 0 ? 0 : 0; },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string BuildAppDirectory() {
    char exe[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    exe[n] = '\0';
    std::string dir = exe;
    // Two path components go: /b/tests/suite becomes /b/tests, then /b, giving /b/apps.
    dir.erase(dir.find_last_of('/'));
    return dir.substr(0, dir.find_last_of('/')) + "/apps";
}

void BecomeSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool WaitGone(pid_t pid, int* exitStatus, long long timeout) {
    bigtime_t deadline = system_time() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (exitStatus != nullptr) *exitStatus = status;
            return true;
        }
        // ECHILD means the process is not our child, so signal 0 probes whether it still exists;
        // *exitStatus stays untouched on this path.
        if (r < 0 && errno == ECHILD && kill(pid, 0) != 0) return true;
        // Checked after the probes, so even a zero timeout looks at the process once.
        if (system_time() > deadline) return false;
        snooze(2000);
    }
}

bool StopApp(const char* signature, int signal, int* exitStatus, long long timeout) {
    team_id team = be_roster->TeamFor(signature);
    // Must come before kill, for which a negative number means a process group or many processes.
    if (team < 0) return false;
    if (kill(team, signal) != 0) return false;
    return WaitGone(team, exitStatus, timeout);
}

namespace {

uint32 crc(const std::string& header20, const std::string& body) {
    uint32 table[256];
    for (uint32 i = 0; i < 256; i++) {
        uint32 c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32 c = 0xFFFFFFFFu;
    // The checksum runs over the 20 header bytes first, then the body, as one stream.
    for (char ch : header20 + body) c = table[(c ^ uint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

} // namespace

std::string U32(uint32 v) {
    std::string s(4, '\0');
    // Shifting makes the order independent of the host: 0x01020304 gives 04 03 02 01.
    for (int i = 0; i < 4; i++) s[i] = char(v >> (8 * i));
    return s;
}

std::string U8(uint8 v) {
    return std::string(1, char(v));
}

std::string Flattened(uint32 what, uint32 fieldCount, const std::string& body) {
    // The zeros are appended as characters because a string literal would end at the first one.
    // The parts add up to 4 + 4 + 4 + 4 + 4 = 20 bytes, and the checksum makes 24 before the body.
    std::string header = std::string("KMsg") + '\1' + '\0' + '\0' + '\0' + U32(what) +
                         U32(fieldCount) + U32(uint32(body.size()));
    return header + U32(crc(header, body)) + body;
}

std::string FieldBytes(type_code type, uint8 flags, const std::string& name, uint32 count,
                       const std::string& rest) {
    // The name length takes one byte, so names must not exceed 255 bytes. count is not compared
    // with rest, which lets a test write contradictory fields.
    return U32(type) + U8(flags) + U8(uint8(name.size())) + name + U32(count) + rest;
}

bool SameMessage(const BMessage& a, const BMessage& b, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    };
    if (a.what != b.what) return fail("what differs");
    // With equal field counts, looking up a's names in b is enough; the order of the fields does
    // not matter.
    if (a.CountNames(B_ANY_TYPE) != b.CountNames(B_ANY_TYPE)) return fail("field count differs");
    for (int32 i = 0;; i++) {
        const char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        if (a.GetInfo(B_ANY_TYPE, i, &name, &type, &count) != B_OK) break;
        type_code otherType = 0;
        int32 otherCount = 0;
        if (b.GetInfo(name, &otherType, &otherCount) != B_OK)
            return fail(std::string(name) + " missing");
        if (type != otherType || count != otherCount)
            return fail(std::string(name) + " type/count");
        for (int32 j = 0; j < count; j++) {
            const void* x = nullptr;
            const void* y = nullptr;
            ssize_t xs = 0, ys = 0;
            a.FindData(name, type, j, &x, &xs);
            b.FindData(name, type, j, &y, &ys);
            if (xs != ys || (xs > 0 && memcmp(x, y, size_t(xs)) != 0))
                return fail(std::string(name) + " item " + std::to_string(j));
        }
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that is missing or empty gives an empty string.
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a dangling one exists too.
    return lstat(path.c_str(), &st) == 0;
}

bool PlantOddRegistrations(const std::string& dir) {
    if (mkfifo((dir + "/0-fifo.app").c_str(), 0600) != 0) return false;
    if (symlink("/dev/zero", (dir + "/1-zero.app").c_str()) != 0) return false;
    const int fd = open((dir + "/2-huge.app").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return false;
    // Widened before the shift, as 2 << 30 overflows a 32-bit int. Extending by ftruncate writes
    // no data.
    const bool sized = ftruncate(fd, off_t(2) << 30) == 0;
    close(fd);
    return sized;
}

} // namespace kuvtest
