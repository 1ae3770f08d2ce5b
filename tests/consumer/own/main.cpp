// A program with folders of its own named like the library's (util/, platform/support/), built
// with its own folder on the include path before and after the library's: each include reaches
// the program's header or the library's, never the other one. The program's headers are included
// through its include path, as a program with its own folder on it does.
#include <platform/support/Errors.h>
#include <util/Point.h>

#include <KuvPixel.h>
#include <kuv/platform/app/MessageReceiver.h>
#include <kuv/platform/support/Autolock.h>

#include <cstdio>

static_assert(OWN_UTIL_POINT == 1 && OWN_PLATFORM_ERRORS == 1, "the program's own headers");

int main() {
    OwnPoint own{3, 4};
    kuv::util::Point point(own.across, own.down);
    BLocker locker;
    BAutolock lock(&locker);
    status_t status = B_OK;
    bool ok = point.x == 3 && point.y == 4 && status == B_OK && own_failed == 7 && lock.IsLocked();
    std::printf("own headers: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
