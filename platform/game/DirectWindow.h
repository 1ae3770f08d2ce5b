// Direct frame-buffer access for windows: the record the screen hands a direct window whenever
// its frame buffer is connected, changed or taken away. (BDirectWindow joins this header with
// the window classes.)
#pragma once

#include "platform/interface/GraphicsDefs.h"
#include "platform/support/SupportDefs.h"

// buffer_state: the mode in the low four bits, flags telling what changed above them.
enum direct_buffer_state {
    B_DIRECT_MODE_MASK = 15,

    B_DIRECT_START = 0,
    B_DIRECT_STOP = 1,
    B_DIRECT_MODIFY = 2,

    B_CLIPPING_MODIFIED = 16,
    B_BUFFER_RESIZED = 32,
    B_BUFFER_MOVED = 64,
    B_BUFFER_RESET = 128,
};

// driver_state: set when the graphics mode or driver changed.
enum direct_driver_state {
    B_DRIVER_CHANGED = 0x0001,
    B_MODE_CHANGED = 0x0002,
};

// The most visible pieces one notification carries; the screen never reports more.
constexpr uint32 B_DIRECT_MAX_CLIP_RECTS = 1024;

// One notification. Rectangles are in screen coordinates, inclusive on all sides.
struct direct_buffer_info {
    uint32 buffer_state;                              // direct_buffer_state: mode | flags
    uint32 driver_state;                              // direct_driver_state flags
    void* bits;                                       // frame buffer, screen pixel (0, 0)
    int32 bytes_per_row;                              // row pitch of the frame buffer
    uint32 bits_per_pixel;                            // 8, 15, 16, 24 or 32
    color_space pixel_format;                         // colour space of the frame buffer
    int32 buffer_rows;                                // rows of the frame buffer at bits
    clipping_rect window_bounds;                      // the window's content area on the screen
    clipping_rect clip_bounds;                        // bounding box of clip_list
    uint32 clip_list_count;                           // entries of clip_list in use
    clipping_rect clip_list[B_DIRECT_MAX_CLIP_RECTS]; // visible pieces of the window
};
