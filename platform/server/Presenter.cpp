/*
 * Chooses the presenter from KUV_PRESENT: "sdl" starts the SDL one with onClose; unset, empty or
 * "none" gives null quietly, and other values give null with an error message.
 */
#include "platform/server/detail/Presenter.h"
#include "platform/support/Messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kuv {
namespace platform {

std::unique_ptr<Presenter> Presenter::FromEnvironment(std::function<void()> onClose) {
    const char* v = std::getenv("KUV_PRESENT");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "none") == 0) return nullptr;
    if (std::strcmp(v, "sdl") == 0) return StartSdlPresenter(std::move(onClose));
    kuv::detail::PrintError("KUV_PRESENT \"%s\" is not \"sdl\" or \"none\": nothing is shown\n", v);
    return nullptr;
}

} // namespace platform
} // namespace kuv
