// A media buffer: one block of memory holding a frame, with the header that says how much of it
// is in use and how many lines a video frame has. Client code makes one over memory of its own.
#pragma once

#include <cstddef>

#include "../support/Export.h"
#include "../support/SupportDefs.h"

// What a video frame in a buffer looks like.
struct media_video_header {
    uint16 line_count = 0; // rows of the frame
};

// What the buffer holds now.
struct media_header {
    size_t size_used = 0;     // bytes of the buffer taken by the frame
    bigtime_t start_time = 0; // presentation time of the frame, microseconds
};

// Refers to memory it does not own; the memory must outlive the buffer. Plain data: whoever
// fills or reads the buffer serialises access.
class KUV_EXPORT BBuffer {
public:
    // A buffer over size bytes at data (nothing when data is null). size_used starts at size.
    BBuffer(void* data, size_t size);
    ~BBuffer();

    BBuffer(const BBuffer&) = delete;
    BBuffer& operator=(const BBuffer&) = delete;

    // Start of the buffer's memory, or null.
    void* Data() const { return fData; }
    // Bytes of memory the buffer has.
    size_t SizeAvailable() const { return fSize; }
    // Bytes in use, never more than SizeAvailable() whatever the header was given.
    size_t SizeUsed() const;
    // Sets the bytes in use, cut to SizeAvailable().
    void SetSizeUsed(size_t size);

    // The header; its size_used may be set directly (readers cut it with SizeUsed()).
    media_header* Header() { return &fHeader; }
    const media_header* Header() const { return &fHeader; }
    // The video part of the header.
    media_video_header* VideoHeader() { return &fVideo; }
    const media_video_header* VideoHeader() const { return &fVideo; }

private:
    void* fData;
    size_t fSize;
    media_header fHeader;
    media_video_header fVideo;
};
