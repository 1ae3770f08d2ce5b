// A new file written in full and then put in place of a destination entry in one step.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "../support/Export.h"
#include "../support/SupportDefs.h"

namespace kuv::platform {

// Readers of the destination see the old file or the whole new one, never a part. Until
// Commit() the new file has no name where the file system allows it (an O_TMPFILE inode), so a
// writer killed halfway leaves nothing behind. Elsewhere, and for the instant between linking
// and renaming, it is named ".kuv-tmp.<pid>.<n>" beside the destination; every new
// replacement in that directory first removes such files of this user whose writer is gone
// (its process no longer exists and the sweep takes the file's lock). Nothing else is touched.
// The destination entry is replaced, never followed: a link there is replaced by the file.
// KUV_NAMED_TEMPORARIES=1 in the environment makes every new file named from the start, as on
// file systems without unnamed files (for testing that way).
class KUV_EXPORT ReplacementFile {
public:
    ReplacementFile() = default;
    // Abandons a file that was not committed.
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Starts the file that is to replace the entry name of the open directory directory (the
    // caller keeps that descriptor open until Commit() or Abandon()). The new file has the
    // permission bits mode less the umask. B_BAD_VALUE (no name, or one with a '/'), or the
    // status of the creation (B_PERMISSION_DENIED, B_READ_ONLY_DEVICE, ...).
    status_t SetTo(int directory, const char* name, mode_t mode);
    // The same for path; its directory is opened as named (links on the way are followed).
    // B_IS_A_DIRECTORY for a path ending in '/'; B_ENTRY_NOT_FOUND, B_NOT_A_DIRECTORY when the
    // directory is missing or is not one.
    status_t SetTo(const char* path, mode_t mode);
    // B_OK while a file is being written, B_NO_INIT before, or the error of the last SetTo().
    status_t InitCheck() const { return fStatus; }

    // The new file's descriptor, for writing its contents; owned by this object.
    int FileDescriptor() const { return fFd; }
    // A stdio stream over the new file, made on first call and closed (its errors reported)
    // by Commit(); owned by this object. Null when none can be made.
    FILE* Stream();
    // Writes all of size bytes at the current position. B_NO_INIT, or the error of the write.
    status_t WriteAll(const void* data, size_t size);
    // The permission bits (umask not applied) the file gets when it takes its place.
    void SetPermissions(mode_t mode);

    // Puts the file in place of the destination. With sync, its data reaches the disk before
    // and its name after. On failure the destination is left as it was and the new file goes.
    status_t Commit(bool sync);
    // Drops the new file; the destination is left as it was.
    void Abandon();

private:
    status_t start(mode_t mode);
    status_t linkInPlace(const char* temp);
    void clear();

    int fDir = -1;
    bool fOwnDir = false;
    int fFd = -1;
    FILE* fStream = nullptr;
    bool fUnnamed = false;
    char fName[256] = {};
    char fTemp[64] = {};
    mode_t fMode = 0;
    bool fSetMode = false;
    status_t fStatus = B_NO_INIT;
};

} // namespace kuv::platform
