// An absolute path name.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"
#include "StorageDefs.h"

class KUV_EXPORT BPath {
public:
    BPath() = default;
    // See SetTo(); the outcome is kept for InitCheck().
    explicit BPath(const char* dir, const char* leaf = nullptr, bool normalize = false);
    BPath(const BPath&) = default;
    BPath& operator=(const BPath&) = default;
    ~BPath() = default;

    // B_OK once a path is set, B_NO_INIT before, or the error of the last SetTo().
    status_t InitCheck() const { return fStatus; }
    // Sets dir, followed by leaf when given. A relative dir is taken from the working directory;
    // repeated and trailing '/' go. With normalize, "." and ".." are resolved by name (links
    // are not followed). B_BAD_VALUE for a null or empty dir or an absolute leaf,
    // B_NAME_TOO_LONG when the result would not fit B_PATH_NAME_LENGTH.
    status_t SetTo(const char* dir, const char* leaf = nullptr, bool normalize = false);
    // Back to the uninitialised state.
    void Unset();
    // Adds a relative path at the end; errors as SetTo().
    status_t Append(const char* path, bool normalize = false);

    // The path, or null when none is set.
    const char* Path() const { return fStatus == B_OK ? fPath : nullptr; }
    // The last component ("" for "/"), or null when none is set.
    const char* Leaf() const;
    // The path without its last component; B_ENTRY_NOT_FOUND for "/".
    status_t GetParent(BPath* parent) const;

    // The same path and state, or not.
    bool operator==(const BPath& other) const;
    bool operator!=(const BPath& other) const { return !(*this == other); }

private:
    char fPath[B_PATH_NAME_LENGTH] = {}; // a set path always fits (SetTo refuses longer ones)
    status_t fStatus = B_NO_INIT;
};
