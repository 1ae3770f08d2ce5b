/*
 * Folds errno values into the smaller set of kit status codes through one switch, shared by the
 * storage classes.
 */
#include "platform/storage/StorageDefs.h"

#include <cerrno>

// Pass errno as saved right after the failing call; the mapping cannot be reversed where several
// values share a status.
status_t storage_status_for_errno(int error) {
    switch (error) {
    case 0:
        return B_OK;
    case EACCES:
    case EPERM:
        return B_PERMISSION_DENIED;
    case ENOENT:
        return B_ENTRY_NOT_FOUND;
    case EEXIST:
        return B_FILE_EXISTS;
    case ENOTDIR:
        return B_NOT_A_DIRECTORY;
    case EISDIR:
        return B_IS_A_DIRECTORY;
    case ENAMETOOLONG:
        return B_NAME_TOO_LONG;
    case ENOTEMPTY:
        return B_DIRECTORY_NOT_EMPTY;
    // A full disk, an exhausted quota and a file over the size limit all read as a full device.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return B_DEVICE_FULL;
    case EROFS:
        return B_READ_ONLY_DEVICE;
    case EMFILE:
    case ENFILE:
        return B_NO_MORE_FDS;
    case ELOOP:
        return B_LINK_LIMIT;
    case EPIPE:
        return B_BUSTED_PIPE;
    case ENOMEM:
        return B_NO_MEMORY;
    case EINVAL:
        return B_BAD_VALUE;
    case EBADF:
        return B_FILE_ERROR;
    case EINTR:
        return B_INTERRUPTED;
    case EAGAIN:
        return B_WOULD_BLOCK;
    // Unlisted values, EIO among them, become the general I/O error, so an unknown failure never
    // reads as B_OK.
    default:
        return B_IO_ERROR;
    }
}
