// A regular file opened for reading and/or writing; a positioned byte stream.
#pragma once

#include "../support/DataIO.h"
#include "../support/Export.h"
#include "../support/SupportDefs.h"

class BDirectory;

class KUV_EXPORT BFile : public BPositionIO {
public:
    BFile() = default;
    // See SetTo(); the outcome is kept for InitCheck().
    BFile(const char* path, uint32 openMode);
    BFile(const BDirectory* dir, const char* path, uint32 openMode);
    ~BFile() override;

    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;

    // Opens path (relative to dir when given and path is relative) with an open mode of
    // StorageDefs.h; new files get mode 0666 less the umask. B_ENTRY_NOT_FOUND,
    // B_PERMISSION_DENIED, B_FILE_EXISTS (B_FAIL_IF_EXISTS), B_IS_A_DIRECTORY, B_BAD_VALUE ...
    status_t SetTo(const char* path, uint32 openMode);
    status_t SetTo(const BDirectory* dir, const char* path, uint32 openMode);
    // Closes the file.
    void Unset();
    // B_OK when open, B_NO_INIT before, or the error of the last SetTo().
    status_t InitCheck() const { return fStatus; }
    bool IsReadable() const;
    bool IsWritable() const;

    // Stream operations; a file that is not open answers B_NO_INIT, one opened without the
    // needed access B_NOT_ALLOWED.
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;
    status_t SetSize(off_t size) override;
    status_t GetSize(off_t* size) const override;
    // Pushes the written data to the disk.
    status_t Sync();

private:
    int fFd = -1;
    uint32 fMode = 0;
    status_t fStatus = B_NO_INIT;
};
