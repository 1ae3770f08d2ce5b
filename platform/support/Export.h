// What the shared library exports. It is built with hidden visibility; the classes and functions
// of the public API carry KUV_EXPORT, everything else stays inside the library.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KUV_EXPORT __attribute__((visibility("default")))
#else
#define KUV_EXPORT
#endif
