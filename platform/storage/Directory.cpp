/*
 * Holds a directory open as a file descriptor and resolves relative paths against it, so they
 * still reach the same directory after it is renamed. Both constructors go through SetTo, which
 * leaves its result in fStatus.
 */
#include "platform/storage/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/StorageDefs.h"

BDirectory::BDirectory(const char* path) {
    SetTo(path);
}

BDirectory::BDirectory(const BDirectory* dir, const char* path) {
    SetTo(dir, path);
}

BDirectory::~BDirectory() {
    Unset();
}

status_t BDirectory::SetTo(const char* path) {
    return SetTo(nullptr, path);
}

status_t BDirectory::SetTo(const BDirectory* dir, const char* path) {
    Unset();
    if (path == nullptr || path[0] == '\0') return fStatus = B_BAD_VALUE;
    int base = AT_FDCWD;
    // An absolute path needs no base, so "/tmp" opens even when dir itself is unset.
    if (dir != nullptr && path[0] != '/') {
        if (dir->fStatus != B_OK) return fStatus = B_BAD_VALUE;
        base = dir->fFd;
    }
    int fd = openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fStatus = storage_status_for_errno(errno);
    fFd = fd;
    return fStatus = B_OK;
}

void BDirectory::Unset() {
    // Resetting fFd to -1 keeps a second Unset, such as the destructor's, from closing a reused
    // descriptor number.
    if (fFd >= 0) close(fFd);
    fFd = -1;
    fStatus = B_NO_INIT;
}

status_t BDirectory::CreateDirectory(const char* path, BDirectory* dir) {
    if (fStatus != B_OK) return fStatus;
    if (path == nullptr || path[0] == '\0') return B_BAD_VALUE;
    // The umask trims 0777, and missing parents are an error.
    if (mkdirat(fFd, path, 0777) != 0) return storage_status_for_errno(errno);
    if (dir == nullptr) return B_OK;
    return dir->SetTo(this, path);
}

bool BDirectory::Contains(const char* path) const {
    if (fStatus != B_OK || path == nullptr || path[0] == '\0') return false;
    struct stat st;
    // Not following links means a dangling symbolic link counts as contained.
    return fstatat(fFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
