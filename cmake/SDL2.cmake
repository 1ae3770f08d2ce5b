# The SDL2 surface context (<KuvPixelSDL2.h>). It is built into the library from SDL2's headers
# alone: the program's own code makes the few SDL2 calls it needs (locking a surface), so the
# library keeps no link to SDL2. Its source alone sees SDL2's headers; the SDL 1.2 context's come
# first on the library's path, and SDL2's are included by names SDL 1.2 does not have.
pkg_check_modules(KUV_SDL2 REQUIRED IMPORTED_TARGET sdl2)
set_source_files_properties(${PROJECT_SOURCE_DIR}/pixel/SDL2SurfacePixelContext.cpp
    PROPERTIES INCLUDE_DIRECTORIES "${KUV_SDL2_INCLUDE_DIRS}")
# What a program of the build tree links for the context, as KuvPixel::SDL2 of the package.
add_library(KuvPixelSDL2 INTERFACE)
target_link_libraries(KuvPixelSDL2 INTERFACE KuvPixel PkgConfig::KUV_SDL2)
add_library(KuvPixel::SDL2 ALIAS KuvPixelSDL2)
