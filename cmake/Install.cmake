# Headers, the shared object, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS KuvPixel EXPORT KuvPixelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KuvPixel)
# The development link: -lKuvPixel finds KuvPixel.1.so, and programs record its SONAME.
install(FILES $<TARGET_FILE_DIR:KuvPixel>/libKuvPixel.so DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/KuvPixel.h ${PROJECT_SOURCE_DIR}/KuvPixelSDL.h ${PROJECT_SOURCE_DIR}/KuvPixelSDL2.h
    ${PROJECT_BINARY_DIR}/include/KuvPixelVersion.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KuvPixel)
foreach(dir platform util pixel prefs)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KuvPixel/${dir}
        FILES_MATCHING PATTERN "*.h"
        # The library's private headers live in detail/ folders.
        PATTERN "detail" EXCLUDE)
endforeach()

install(EXPORT KuvPixelTargets NAMESPACE KuvPixel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KuvPixel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KuvPixelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KuvPixelConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KuvPixel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KuvPixelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KuvPixelConfig.cmake ${PROJECT_BINARY_DIR}/KuvPixelConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/KuvPixel)

file(RELATIVE_PATH KUV_PC_PREFIX_REL ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KUV_PC_PREFIX_REL "${KUV_PC_PREFIX_REL}")
foreach(pc kuvpixel kuvpixel-sdl kuvpixel-sdl2)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
