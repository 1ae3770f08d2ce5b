// Limits and open modes of the storage kit.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"

// Longest file name and path, terminating NUL included.
constexpr size_t B_FILE_NAME_LENGTH = 256;
constexpr size_t B_PATH_NAME_LENGTH = 1024;

// Open modes of BFile: one access mode, or-ed with the flags. The values are the kit's own
// (B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE is 1537), not Linux's O_* values.
enum : uint32 {
    B_READ_ONLY = 0x0000,
    B_WRITE_ONLY = 0x0001,
    B_READ_WRITE = 0x0002,
    B_ACCESS_MODE_MASK = 0x0003,
    B_CREATE_FILE = 0x0200,
    B_ERASE_FILE = 0x0400,
    B_FAIL_IF_EXISTS = 0x0800,
    B_OPEN_AT_END = 0x1000,
};

// The status for a C library errno value of a file operation.
KUV_EXPORT status_t storage_status_for_errno(int error);
