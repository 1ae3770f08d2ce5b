#include "platform/storage/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/storage/StorageDefs.h"

namespace {

const char kTempPrefix[] = ".kuv-tmp.";

status_t errnoStatus() {
    return storage_status_for_errno(errno);
}

// A name of our own pattern that no other writer uses: the process, then a per-process count
// mixed with the clock so that writers of other PID namespaces sharing the directory differ too.
void makeTempName(char* out, size_t size) {
    static std::atomic<unsigned> counter{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
    snprintf(out, size, "%s%ld.%x%08lx", kTempPrefix, long(getpid()), n,
             static_cast<unsigned long>(now.tv_nsec ^ (now.tv_sec << 20)) & 0xffffffffUL);
}

// The writer's process of a name of our pattern, or 0 when the name is not ours.
pid_t writerOf(const char* name) {
    if (strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) return 0;
    const char* p = name + sizeof kTempPrefix - 1;
    long pid = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; p++) {
        pid = pid * 10 + (*p - '0');
        if (pid > 0x7fffffffL) return 0;
    }
    if (p == digits || *p != '.' || pid <= 0) return 0;
    const char* hex = ++p;
    for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++) {
    }
    return p != hex && *p == '\0' && p - hex <= 16 ? pid_t(pid) : 0;
}

bool processGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes this user's temporaries of our pattern in the directory whose writer is gone. A file
// whose lock is held still has its writer (in some PID namespace), whatever its name says.
void removeStale(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    const pid_t self = getpid();
    while (struct dirent* e = readdir(d)) {
        const pid_t pid = writerOf(e->d_name);
        if (pid == 0 || pid == self || !processGone(pid)) continue;
        struct stat st;
        if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        const int f = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // A file we cannot open cannot have its lock tried: a live writer in another PID
        // namespace may hold it, so it stays.
        if (f < 0) continue;
        struct stat now;
        if (flock(f, LOCK_EX | LOCK_NB) == 0 && fstat(f, &now) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            unlinkat(dir, e->d_name, 0);
        close(f);
    }
    closedir(d);
}

bool unsupported(int error) {
    // Kernels or file systems without unnamed files refuse them in one of these ways.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file fd the name name in dir; EEXIST when the name is taken.
int linkUnnamed(int fd, int dir, const char* name) {
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return -1;
    const int error = errno;
    // Without /proc, a process with the capability can still link the descriptor itself.
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EEXIST) errno = error;
    return -1;
}

} // namespace

namespace kuv::platform {

ReplacementFile::~ReplacementFile() {
    Abandon();
}

status_t ReplacementFile::SetTo(int directory, const char* name, mode_t mode) {
    Abandon();
    if (directory < 0 || name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr)
        return fStatus = B_BAD_VALUE;
    if (strlen(name) >= sizeof fName) return fStatus = B_NAME_TOO_LONG;
    fDir = directory;
    fOwnDir = false;
    strcpy(fName, name);
    return start(mode);
}

status_t ReplacementFile::SetTo(const char* path, mode_t mode) {
    Abandon();
    if (path == nullptr || path[0] == '\0') return fStatus = B_BAD_VALUE;
    const char* slash = strrchr(path, '/');
    const char* leaf = slash != nullptr ? slash + 1 : path;
    if (leaf[0] == '\0') return fStatus = B_IS_A_DIRECTORY;
    if (strlen(leaf) >= sizeof fName) return fStatus = B_NAME_TOO_LONG;
    int dir;
    if (slash == nullptr) {
        dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        const size_t length = slash == path ? 1 : size_t(slash - path);
        char parent[4096];
        if (length >= sizeof parent) return fStatus = B_NAME_TOO_LONG;
        memcpy(parent, path, length);
        parent[length] = '\0';
        dir = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (dir < 0) return fStatus = errnoStatus();
    fDir = dir;
    fOwnDir = true;
    strcpy(fName, leaf);
    return start(mode);
}

status_t ReplacementFile::start(mode_t mode) {
    removeStale(fDir);
    fUnnamed = false;
    // An unnamed file needs a way to be named later: /proc, or the capability tried then.
    // KUV_NAMED_TEMPORARIES=1 takes the way of file systems without unnamed files, for tests.
    const char* named = getenv("KUV_NAMED_TEMPORARIES");
    if ((named == nullptr || strcmp(named, "1") != 0) && access("/proc/self/fd", X_OK) == 0) {
        fFd = openat(fDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fFd >= 0) {
            fUnnamed = true;
        } else if (!unsupported(errno)) {
            const status_t status = errnoStatus();
            clear();
            return fStatus = status;
        }
    }
    for (int attempt = 0; fFd < 0 && attempt < 16; attempt++) {
        makeTempName(fTemp, sizeof fTemp);
        fFd = openat(fDir, fTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fFd < 0 && errno != EEXIST) {
            const status_t status = errnoStatus();
            clear();
            return fStatus = status;
        }
    }
    if (fFd < 0) {
        clear();
        return fStatus = B_FILE_EXISTS;
    }
    // Held until the file is in place or gone; a later writer's cleanup never takes it from us.
    flock(fFd, LOCK_EX | LOCK_NB);
    return fStatus = B_OK;
}

FILE* ReplacementFile::Stream() {
    if (fStatus != B_OK) return nullptr;
    if (fStream == nullptr) {
        const int fd = fcntl(fFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        fStream = fdopen(fd, "wb");
        if (fStream == nullptr) close(fd);
    }
    return fStream;
}

status_t ReplacementFile::WriteAll(const void* data, size_t size) {
    if (fStatus != B_OK) return B_NO_INIT;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoStatus();
        if (n == 0) return B_IO_ERROR;
        p += n;
        size -= size_t(n);
    }
    return B_OK;
}

void ReplacementFile::SetPermissions(mode_t mode) {
    fMode = mode;
    fSetMode = true;
}

status_t ReplacementFile::linkInPlace(const char* temp) {
    if (!fUnnamed) return renameat(fDir, temp, fDir, fName) == 0 ? B_OK : errnoStatus();
    // A new destination appears whole with one link, with no other name on the way.
    if (linkUnnamed(fFd, fDir, fName) == 0) return B_OK;
    if (errno != EEXIST) return errnoStatus();
    // An existing one can only be replaced by a rename: for that instant the file has a name
    // of our pattern, which a kill could leave for the next writer to remove.
    for (int attempt = 0; attempt < 16; attempt++) {
        makeTempName(fTemp, sizeof fTemp);
        if (linkUnnamed(fFd, fDir, fTemp) == 0) {
            fUnnamed = false;
            return renameat(fDir, fTemp, fDir, fName) == 0 ? B_OK : errnoStatus();
        }
        if (errno != EEXIST) return errnoStatus();
    }
    return B_FILE_EXISTS;
}

status_t ReplacementFile::Commit(bool sync) {
    if (fStatus != B_OK) return fStatus;
    status_t status = B_OK;
    if (fStream != nullptr) {
        if (fflush(fStream) != 0) status = errnoStatus();
        if (std::ferror(fStream) && status == B_OK) status = B_IO_ERROR;
        if (fclose(fStream) != 0 && status == B_OK) status = errnoStatus();
        fStream = nullptr;
    }
    if (status == B_OK && fSetMode && fchmod(fFd, fMode) != 0) status = errnoStatus();
    if (status == B_OK && sync && fsync(fFd) != 0) status = errnoStatus();
    if (status == B_OK) status = linkInPlace(fTemp);
    if (status != B_OK) {
        Abandon();
        return status;
    }
    fTemp[0] = '\0';
    if (sync) fsync(fDir);
    clear();
    return B_OK;
}

void ReplacementFile::Abandon() {
    if (fStream != nullptr) fclose(fStream);
    fStream = nullptr;
    if (fFd >= 0 && !fUnnamed && fTemp[0] != '\0') unlinkat(fDir, fTemp, 0);
    clear();
}

void ReplacementFile::clear() {
    if (fFd >= 0) close(fFd);
    if (fOwnDir && fDir >= 0) close(fDir);
    fFd = -1;
    fDir = -1;
    fOwnDir = false;
    fUnnamed = false;
    fTemp[0] = '\0';
    fSetMode = false;
    fStatus = B_NO_INIT;
}

} // namespace kuv::platform
