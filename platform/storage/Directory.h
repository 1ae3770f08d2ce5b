// An open directory, the base for creating and opening entries relative to it.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"

class BFile;

class KUV_EXPORT BDirectory {
public:
    BDirectory() = default;
    // See SetTo(); the outcome is kept for InitCheck().
    explicit BDirectory(const char* path);
    BDirectory(const BDirectory* dir, const char* path);
    ~BDirectory();

    BDirectory(const BDirectory&) = delete;
    BDirectory& operator=(const BDirectory&) = delete;

    // Opens the directory at path (relative to dir when dir is given and path is relative).
    // B_ENTRY_NOT_FOUND, B_NOT_A_DIRECTORY, B_PERMISSION_DENIED, ...
    status_t SetTo(const char* path);
    status_t SetTo(const BDirectory* dir, const char* path);
    void Unset();
    // B_OK when open, B_NO_INIT before, or the error of the last SetTo().
    status_t InitCheck() const { return fStatus; }

    // Creates the directory path (relative to this one unless absolute) with mode 0777 less the
    // umask and, when dir is not null, opens it there. B_FILE_EXISTS when the entry exists.
    status_t CreateDirectory(const char* path, BDirectory* dir);
    // True when path (relative to this directory unless absolute) names an existing entry.
    bool Contains(const char* path) const;

private:
    friend class BFile;

    int fFd = -1;
    status_t fStatus = B_NO_INIT;
};
