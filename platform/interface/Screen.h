// The screens: only the main screen exists. Its size and colour space come from the environment
// variable KUV_SCREEN, read once at first use: "WIDTHxHEIGHT" or "WIDTHxHEIGHTxDEPTH" with a depth
// of 32, 16, 15 or 8 (for example "1920x1080x32"). Without it, or when it cannot be used, the
// screen is 1024 x 768, B_RGB32.
#pragma once

#include "../support/Export.h"
#include "../support/SupportDefs.h"
#include "GraphicsDefs.h"
#include "Rect.h"

struct screen_id {
    // The screen's number; 0 is the main screen.
    int32 id;

    // Same screen, or not.
    bool operator==(const screen_id& o) const { return id == o.id; }
    bool operator!=(const screen_id& o) const { return id != o.id; }
};

// The main (and only) screen.
constexpr screen_id B_MAIN_SCREEN_ID = {0};

class KUV_EXPORT BScreen {
public:
    // The screen with that id; any other id than B_MAIN_SCREEN_ID gives an invalid screen.
    explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);

    // True for a screen that exists.
    bool IsValid() const { return fValid; }
    // B_OK for a screen that exists, B_ERROR otherwise.
    status_t InitCheck() const { return fValid ? B_OK : B_ERROR; }
    screen_id ID() const { return fId; }

    // The whole screen: (0, 0, width - 1, height - 1). An invalid screen has an invalid frame.
    BRect Frame() const;
    // Colour space of the frame buffer; B_NO_COLOR_SPACE for an invalid screen.
    color_space ColorSpace() const;

private:
    screen_id fId;
    bool fValid;
};
