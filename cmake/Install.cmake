# Headers, the shared object, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS KuvPixel EXPORT KuvPixelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KuvPixel)
# The name the library has always been published under, a link to the SONAME.
install(FILES $<TARGET_FILE_DIR:KuvPixel>/KuvPixel.${PROJECT_VERSION_MAJOR}.so DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Headers (cmake/Headers.cmake): the forwarding KuvPixel*.h on the include path, everything else
# in kuv/. The library's private headers live in detail/ folders and stay out.
set(KUV_INCLUDE_DEST ${CMAKE_INSTALL_INCLUDEDIR}/KuvPixel)
foreach(header ${KUV_TOP_HEADERS})
    install(FILES ${KUV_HEADER_DIR}/${header} DESTINATION ${KUV_INCLUDE_DEST})
    if(header STREQUAL "KuvPixelVersion.h")
        install(FILES ${KUV_HEADER_DIR}/kuv/${header} DESTINATION ${KUV_INCLUDE_DEST}/kuv)
    else()
        install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${KUV_INCLUDE_DEST}/kuv)
    endif()
endforeach()
foreach(dir ${KUV_HEADER_FOLDERS})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${KUV_INCLUDE_DEST}/kuv/${dir}
        FILES_MATCHING PATTERN "*.h" PATTERN "detail" EXCLUDE)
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

# A prefix on the loader's path (a directory ldconfig reads, /usr/local/lib on Debian) needs the
# loader's cache renewed before programs find the new SONAME: done when installing as root into
# the live system; for any other prefix the step to take is printed.
install(CODE "set(kuv_libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")")
install(CODE [[
find_program(KUV_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
if("$ENV{DESTDIR}" STREQUAL "" AND KUV_LDCONFIG)
    execute_process(COMMAND id -u OUTPUT_VARIABLE kuv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${KUV_LDCONFIG} -v -N -X OUTPUT_VARIABLE kuv_dirs ERROR_QUIET)
    file(REAL_PATH "${kuv_libdir}" kuv_real)
    string(REGEX MATCHALL "(^|\n)/[^:\n]*:" kuv_dirs "${kuv_dirs}")
    set(kuv_on_path FALSE)
    foreach(dir IN LISTS kuv_dirs)
        string(REGEX REPLACE "^\n?(.*):$" "\\1" dir "${dir}")
        if(EXISTS "${dir}")
            file(REAL_PATH "${dir}" dir)
        endif()
        if(dir STREQUAL kuv_real)
            set(kuv_on_path TRUE)
        endif()
    endforeach()
    if(kuv_on_path AND kuv_uid STREQUAL "0")
        message(STATUS "Renewing the loader's cache: ldconfig")
        execute_process(COMMAND ${KUV_LDCONFIG})
    elseif(kuv_on_path)
        message(STATUS "${kuv_libdir} is on the loader's path: run ldconfig as root")
    else()
        message(STATUS "${kuv_libdir} is not on the loader's path: link programs with "
            "-Wl,-rpath,${kuv_libdir}, or list it in /etc/ld.so.conf.d/ and run ldconfig")
    endif()
endif()
]])
