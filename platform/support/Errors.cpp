/*
 * Turns a status code into fixed English text through one switch, with a fallback for values it
 * does not know.
 */
#include "platform/support/Errors.h"

// The texts are string literals, so the result is never null, stays valid for the whole run, needs
// no freeing and can be used from several threads at once. No state is read, errno included. A new
// code in Errors.h needs its own case here, or it is reported as unknown.
const char* strerror_status(int32_t status) {
    switch (status) {
    // Also serves B_NO_ERROR, which has the same value 0; a second case for it would be a
    // duplicate label and not compile.
    case B_OK:
        return "no error";
    case B_ERROR:
        return "general error";
    // Equal to B_GENERAL_ERROR_BASE, so INT32_MIN itself reads as this text.
    case B_NO_MEMORY:
        return "out of memory";
    case B_IO_ERROR:
        return "input/output error";
    case B_PERMISSION_DENIED:
        return "permission denied";
    case B_BAD_INDEX:
        return "index out of range";
    case B_BAD_TYPE:
        return "bad type";
    case B_BAD_VALUE:
        return "invalid argument";
    case B_MISMATCHED_VALUES:
        return "mismatched values";
    case B_NAME_NOT_FOUND:
        return "name not found";
    case B_NAME_IN_USE:
        return "name in use";
    case B_TIMED_OUT:
        return "timed out";
    case B_INTERRUPTED:
        return "interrupted";
    case B_WOULD_BLOCK:
        return "operation would block";
    case B_CANCELED:
        return "operation canceled";
    case B_NO_INIT:
        return "not initialised";
    case B_BUSY:
        return "device or resource busy";
    case B_NOT_ALLOWED:
        return "operation not allowed";
    case B_BAD_DATA:
        return "bad data";
    case B_DONT_DO_THAT:
        return "operation refused";
    case B_NOT_SUPPORTED:
        return "not supported";
    case B_BUFFER_OVERFLOW:
        return "buffer overflow";
    case B_BAD_THREAD_ID:
        return "no such thread";
    case B_BAD_THREAD_STATE:
        return "thread in wrong state";
    case B_NO_MORE_THREADS:
        return "no more threads";
    case B_BAD_PORT_ID:
        return "bad port";
    case B_BAD_REPLY:
        return "bad reply";
    case B_DUPLICATE_REPLY:
        return "duplicate reply";
    case B_MESSAGE_TO_SELF:
        return "message to self";
    case B_BAD_HANDLER:
        return "bad handler";
    case B_ALREADY_RUNNING:
        return "already running";
    case B_LAUNCH_FAILED:
        return "launch failed";
    case B_AMBIGUOUS_APP_LAUNCH:
        return "ambiguous application launch";
    case B_UNKNOWN_MIME_TYPE:
        return "unknown signature";
    case B_BAD_SCRIPT_SYNTAX:
        return "bad script syntax";
    case B_FILE_ERROR:
        return "file error";
    case B_FILE_NOT_FOUND:
        return "file not found";
    case B_FILE_EXISTS:
        return "file exists";
    // Kept apart from B_FILE_NOT_FOUND: the two are different values with different texts, so a
    // printed line shows which one was returned.
    case B_ENTRY_NOT_FOUND:
        return "no such entry";
    case B_NAME_TOO_LONG:
        return "name too long";
    case B_NOT_A_DIRECTORY:
        return "not a directory";
    case B_DIRECTORY_NOT_EMPTY:
        return "directory not empty";
    case B_DEVICE_FULL:
        return "device full";
    case B_READ_ONLY_DEVICE:
        return "read-only device";
    case B_IS_A_DIRECTORY:
        return "is a directory";
    case B_NO_MORE_FDS:
        return "no more file descriptors";
    case B_LINK_LIMIT:
        return "too many links";
    case B_BUSTED_PIPE:
        return "broken pipe";
    // Catches positive values too: a byte count of 12 passed here by mistake gives this text,
    // while a count of 0 reads as "no error".
    default:
        return "unknown error";
    }
}
