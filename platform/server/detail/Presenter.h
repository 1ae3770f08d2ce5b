// Showing the virtual screen to a person: a desktop window that mirrors the frame buffer.
//
// KUV_PRESENT selects it: "sdl" shows the screen through SDL2 (needs a display, such as X11 or
// Wayland); unset, empty or "none" shows nothing and needs no display. The application starts
// the presenter it names and stops it when it goes (see BApplication).
#pragma once

#include <functional>
#include <memory>

#include "platform/support/SupportDefs.h"

namespace kuv {
namespace platform {

class Presenter {
public:
    virtual ~Presenter() = default;

    // The presenter KUV_PRESENT asks for, or null for none (also when it cannot be started: a
    // line on standard error tells why). onClose runs on the presenter's thread each time the
    // person closes the desktop window.
    static std::unique_ptr<Presenter> FromEnvironment(std::function<void()> onClose);
};

// The SDL2 presenter: a window as large as the screen (scaled down on a smaller desktop),
// refreshed about 60 times a second on a thread of its own. Null, with a line on standard
// error, when SDL cannot open a window. Its destructor closes the window and ends the thread.
std::unique_ptr<Presenter> StartSdlPresenter(std::function<void()> onClose);

} // namespace platform
} // namespace kuv
