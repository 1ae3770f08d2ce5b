/*
 * Turns an environment variable into the one screen mode and answers frame and colour space
 * queries from it. The text is parsed by the first query that needs the mode, and the result is
 * kept, so later changes to the environment have no effect. Screen objects hold only their id and
 * whether it names the main screen.
 */
#include "platform/interface/Screen.h"
#include "platform/support/Messages.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct ScreenMode {
    int32 width;
    int32 height;
    color_space space;
};

constexpr ScreenMode kDefaultMode = {1024, 768, B_RGB32};
// Keeps a 32-bit frame buffer within 1 GiB and every byte offset within int64 arithmetic.
constexpr long kMaxSide = 16384;

// Reads a decimal number of 1 to kMaxSide from *s, advancing it; false for anything else.
bool readSide(const char*& s, long& out) {
    if (*s < '0' || *s > '9') return false;
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        // Tested after each digit, so v cannot pass 163849 and a long run of digits cannot
        // overflow it.
        if (v > kMaxSide) return false;
        ++s;
    }
    out = v;
    return v >= 1;
}

// Writes to mode only once the whole text has been accepted, so a failure leaves it as it was.
bool parseMode(const char* text, ScreenMode& mode) {
    const char* s = text;
    long w = 0, h = 0, depth = 32;
    // The tests stop at the first failure, so s is not read again after stepping over a
    // terminator.
    if (!readSide(s, w) || *s++ != 'x' || !readSide(s, h)) return false;
    if (*s == 'x') {
        ++s;
        if (!readSide(s, depth)) return false;
    }
    if (*s != '\0') return false;
    switch (depth) {
    case 32:
        mode.space = B_RGB32;
        break;
    case 16:
        mode.space = B_RGB16;
        break;
    case 15:
        mode.space = B_RGB15;
        break;
    case 8:
        mode.space = B_CMAP8;
        break;
    default:
        return false;
    }
    mode.width = static_cast<int32>(w);
    mode.height = static_cast<int32>(h);
    return true;
}

const ScreenMode& mainMode() {
    static const ScreenMode mode = [] {
        ScreenMode m = kDefaultMode;
        const char* text = std::getenv("KUV_SCREEN");
        // An unset or empty variable takes the default silently; only unusable text prints the
        // message.
        if (text != nullptr && *text != '\0' && !parseMode(text, m)) {
            m = kDefaultMode;
            kuv::detail::PrintError("KUV_SCREEN \"%s\" is not WIDTHxHEIGHT[x32|x16|x15|x8], using "
                                    "1024x768x32\n",
                                    text);
        }
        return m;
    }();
    return mode;
}

} // namespace

BScreen::BScreen(screen_id id) : fId(id), fValid(id == B_MAIN_SCREEN_ID) {}

BRect BScreen::Frame() const {
    if (!fValid) return BRect();
    const ScreenMode& m = mainMode();
    // Edges are inclusive: a width of 1024 gives a right edge of 1023.
    return BRect(0, 0, static_cast<float>(m.width - 1), static_cast<float>(m.height - 1));
}

color_space BScreen::ColorSpace() const {
    return fValid ? mainMode().space : B_NO_COLOR_SPACE;
}
