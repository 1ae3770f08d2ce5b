// Status codes: B_OK on success, negative values for failures.
#pragma once

#include "Export.h"

#include <climits>
#include <cstdint>

// Apart from B_ERROR, failures count upward from INT32_MIN in blocks 0x1000 apart, so they stay
// negative and test as < 0.
enum : int32_t {
    B_GENERAL_ERROR_BASE = INT32_MIN,
    B_OK = 0,
    B_NO_ERROR = 0,
    B_ERROR = -1,

    // Later names take the next value: B_TIMED_OUT is nine further on, -2147483639. Inserting a
    // name in the middle renumbers those after it in the block. Negating B_NO_MEMORY does not fit
    // in int32_t.
    B_NO_MEMORY = B_GENERAL_ERROR_BASE,
    B_IO_ERROR,
    B_PERMISSION_DENIED,
    B_BAD_INDEX,
    B_BAD_TYPE,
    B_BAD_VALUE,
    B_MISMATCHED_VALUES,
    B_NAME_NOT_FOUND,
    B_NAME_IN_USE,
    B_TIMED_OUT,
    B_INTERRUPTED,
    B_WOULD_BLOCK,
    B_CANCELED,
    B_NO_INIT,
    B_BUSY,
    B_NOT_ALLOWED,
    B_BAD_DATA,
    B_DONT_DO_THAT,
    B_NOT_SUPPORTED,
    B_BUFFER_OVERFLOW,

    B_BAD_THREAD_ID = B_GENERAL_ERROR_BASE + 0x1000,
    B_BAD_THREAD_STATE,
    B_NO_MORE_THREADS,

    B_BAD_PORT_ID = B_GENERAL_ERROR_BASE + 0x2000,
    B_BAD_REPLY,
    B_DUPLICATE_REPLY,
    B_MESSAGE_TO_SELF,
    B_BAD_HANDLER,
    B_ALREADY_RUNNING,
    B_LAUNCH_FAILED,
    B_AMBIGUOUS_APP_LAUNCH,
    B_UNKNOWN_MIME_TYPE,
    B_BAD_SCRIPT_SYNTAX,

    // The explicit base restarts the count, so growth in an earlier block leaves these values
    // alone while that block stays under 0x1000 codes.
    B_FILE_ERROR = B_GENERAL_ERROR_BASE + 0x3000,
    B_FILE_NOT_FOUND,
    B_FILE_EXISTS,
    B_ENTRY_NOT_FOUND,
    B_NAME_TOO_LONG,
    B_NOT_A_DIRECTORY,
    B_DIRECTORY_NOT_EMPTY,
    B_DEVICE_FULL,
    B_READ_ONLY_DEVICE,
    B_IS_A_DIRECTORY,
    B_NO_MORE_FDS,
    B_LINK_LIMIT,
    B_BUSTED_PIPE,
};

// Text for a status code, for messages meant for people.
KUV_EXPORT const char* strerror_status(int32_t status);
