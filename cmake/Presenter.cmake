# The SDL2 presenter of the virtual screen (platform/server/SdlPresenter.cpp, KUV_PRESENT=sdl).
# It loads SDL2 at run time, so only its headers are needed here. They are included as
# <SDL2/SDL.h> from the system include directory: SDL2's own directory on the library's include
# path would shadow the SDL 1.2 headers that the SDL surface context includes by name.
pkg_check_modules(SDL2LIB REQUIRED sdl2)
target_link_libraries(KuvPixel PRIVATE ${CMAKE_DL_LIBS})
