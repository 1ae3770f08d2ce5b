// Byte streams: anything a message can be flattened into or read back from.
#pragma once

#include <sys/types.h>

#include "Export.h"
#include "SupportDefs.h"

class KUV_EXPORT BDataIO {
public:
    virtual ~BDataIO() = default;
    // Reads up to size bytes; returns the count read (0 at the end) or a negative status.
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    // Writes up to size bytes; returns the count written or a negative status.
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

// A stream with a position: files and memory.
class KUV_EXPORT BPositionIO : public BDataIO {
public:
    // Reads or writes at a position without moving the current one; the bytes moved, or a negative
    // error.
    virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
    virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
    // seekMode is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or a negative status.
    virtual off_t Seek(off_t position, uint32 seekMode) = 0;
    virtual off_t Position() const = 0;
    virtual status_t SetSize(off_t size) = 0;
    virtual status_t GetSize(off_t* size) const = 0;
};
