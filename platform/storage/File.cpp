/*
 * Wraps one file descriptor as a byte stream that answers with kit status codes. SetTo() checks
 * the open mode, turns it into open(2) flags and, on success, stores descriptor, mode and status
 * together. The stream operations test that status first, and those that move data or resize also
 * test the access bits, before the descriptor is used. Read(), Write() and Seek() work on the
 * kernel's file offset, which ReadAt() and WriteAt() leave where it is.
 */
#include "platform/storage/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/storage/Directory.h"
#include "platform/storage/StorageDefs.h"

namespace {

constexpr uint32 kKnownModes =
    B_ACCESS_MODE_MASK | B_CREATE_FILE | B_ERASE_FILE | B_FAIL_IF_EXISTS | B_OPEN_AT_END;

// Must directly follow the system call, since another library call in between could overwrite
// errno. A count of 0 passes through, which for a read is the end of the file.
ssize_t result(ssize_t n) {
    return n < 0 ? ssize_t(storage_status_for_errno(errno)) : n;
}

} // namespace

BFile::BFile(const char* path, uint32 openMode) {
    SetTo(path, openMode);
}

BFile::BFile(const BDirectory* dir, const char* path, uint32 openMode) {
    SetTo(dir, path, openMode);
}

BFile::~BFile() {
    Unset();
}

status_t BFile::SetTo(const char* path, uint32 openMode) {
    return SetTo(nullptr, path, openMode);
}

status_t BFile::SetTo(const BDirectory* dir, const char* path, uint32 openMode) {
    // The old file is closed before the arguments are checked, so even a refused call leaves this
    // object without it.
    Unset();
    uint32 access = openMode & B_ACCESS_MODE_MASK;
    // The two access bits can hold 3, which is the mask itself and no access mode.
    if (path == nullptr || path[0] == '\0' || (openMode & ~kKnownModes) != 0 ||
        access == B_ACCESS_MODE_MASK)
        return fStatus = B_BAD_VALUE;
    int base = AT_FDCWD;
    // An absolute path never looks at dir, so an unopened dir is an error only for a relative
    // path.
    if (dir != nullptr && path[0] != '/') {
        if (dir->InitCheck() != B_OK) return fStatus = B_BAD_VALUE;
        base = dir->fFd;
    }
    // For example, 1537 (0x601) becomes O_WRONLY | O_CREAT | O_TRUNC, plus the close-on-exec flag
    // every file gets.
    int flags = O_CLOEXEC;
    flags |= access == B_WRITE_ONLY ? O_WRONLY : access == B_READ_WRITE ? O_RDWR : O_RDONLY;
    if (openMode & B_CREATE_FILE) flags |= O_CREAT;
    if (openMode & B_ERASE_FILE) flags |= O_TRUNC;
    // O_EXCL is only defined together with O_CREAT, so this mode creates the file even without
    // B_CREATE_FILE.
    if (openMode & B_FAIL_IF_EXISTS) flags |= O_CREAT | O_EXCL;
    if (openMode & B_OPEN_AT_END) flags |= O_APPEND;
    int fd = openat(base, path, flags, 0666);
    if (fd < 0) return fStatus = storage_status_for_errno(errno);
    // open(2) accepts a directory for reading, so the type has to be tested on the descriptor.
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return fStatus = B_IS_A_DIRECTORY;
    }
    fFd = fd;
    fMode = openMode;
    return fStatus = B_OK;
}

void BFile::Unset() {
    if (fFd >= 0) close(fFd);
    fFd = -1;
    fMode = 0;
    fStatus = B_NO_INIT;
}

// B_READ_ONLY is 0 and cannot be tested as a bit; ruling out the opposite mode lets B_READ_WRITE
// pass here and in IsWritable().
bool BFile::IsReadable() const {
    return fStatus == B_OK && (fMode & B_ACCESS_MODE_MASK) != B_WRITE_ONLY;
}

bool BFile::IsWritable() const {
    return fStatus == B_OK && (fMode & B_ACCESS_MODE_MASK) != B_READ_ONLY;
}

ssize_t BFile::Read(void* buffer, size_t size) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (!IsReadable()) return B_NOT_ALLOWED;
    ssize_t n;
    // EINTR means nothing was transferred yet, so repeating the call loses no bytes. A short count
    // is returned as it is.
    do n = read(fFd, buffer, size);
    while (n < 0 && errno == EINTR);
    return result(n);
}

ssize_t BFile::Write(const void* buffer, size_t size) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (!IsWritable()) return B_NOT_ALLOWED;
    ssize_t n;
    do n = write(fFd, buffer, size);
    while (n < 0 && errno == EINTR);
    return result(n);
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (!IsReadable()) return B_NOT_ALLOWED;
    if (position < 0) return B_BAD_VALUE;
    ssize_t n;
    do n = pread(fFd, buffer, size, position);
    while (n < 0 && errno == EINTR);
    return result(n);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (!IsWritable()) return B_NOT_ALLOWED;
    if (position < 0) return B_BAD_VALUE;
    ssize_t n;
    do n = pwrite(fFd, buffer, size, position);
    while (n < 0 && errno == EINTR);
    return result(n);
}

// A negative position is left to lseek, as it is valid relative to the current offset or the end.
off_t BFile::Seek(off_t position, uint32 seekMode) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (seekMode != SEEK_SET && seekMode != SEEK_CUR && seekMode != SEEK_END) return B_BAD_VALUE;
    off_t at = lseek(fFd, position, int(seekMode));
    return at < 0 ? off_t(storage_status_for_errno(errno)) : at;
}

off_t BFile::Position() const {
    if (fStatus != B_OK) return B_NO_INIT;
    // Moving by 0 from the current offset reports it without changing it.
    off_t at = lseek(fFd, 0, SEEK_CUR);
    return at < 0 ? off_t(storage_status_for_errno(errno)) : at;
}

status_t BFile::SetSize(off_t size) {
    if (fStatus != B_OK) return B_NO_INIT;
    if (!IsWritable()) return B_NOT_ALLOWED;
    if (size < 0) return B_BAD_VALUE;
    return ftruncate(fFd, size) == 0 ? B_OK : storage_status_for_errno(errno);
}

status_t BFile::GetSize(off_t* size) const {
    if (size == nullptr) return B_BAD_VALUE;
    if (fStatus != B_OK) return B_NO_INIT;
    struct stat st;
    if (fstat(fFd, &st) != 0) return storage_status_for_errno(errno);
    *size = st.st_size;
    return B_OK;
}

status_t BFile::Sync() {
    if (fStatus != B_OK) return B_NO_INIT;
    return fsync(fFd) == 0 ? B_OK : storage_status_for_errno(errno);
}
