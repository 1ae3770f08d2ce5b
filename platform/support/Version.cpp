/*
 * Hands callers the version fixed at build time, as text or as numbers, skipping each null
 * pointer.
 */
#include "KuvPixelVersion.h"

namespace kuv {

const char* GetVersionString() {
    return KUV_VERSION_STRING;
}

void GetVersion(int* major, int* minor, int* patch) {
    if (major != nullptr) *major = KUV_VERSION_MAJOR;
    if (minor != nullptr) *minor = KUV_VERSION_MINOR;
    if (patch != nullptr) *patch = KUV_VERSION_PATCH;
}

} // namespace kuv
