# The examples folder as a user copies it: its own project, built against the installed prefix
# (set up by the installed_package test), and the showcase run from that build.
set(prefix ${WORK_DIR}/moved)
if(NOT EXISTS ${prefix}/include/KuvPixel/KuvPixel.h)
    message(FATAL_ERROR "no installed prefix in ${prefix}: the installed_package test sets it up")
endif()
set(copy ${WORK_DIR}/examples-copy)
file(REMOVE_RECURSE ${copy} ${WORK_DIR}/examples-build ${WORK_DIR}/examples-out)
file(COPY ${SOURCE_DIR}/examples/ DESTINATION ${copy})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${WORK_DIR}/examples-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
    message(FATAL_ERROR "configure of the examples failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/examples-build RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
    message(FATAL_ERROR "build of the examples failed: ${rc}\n${out}${err}")
endif()
file(GLOB_RECURSE lib ${prefix}/*/libKuvPixel.so.1)
get_filename_component(libdir ${lib} DIRECTORY)
set(ENV{HOME} ${WORK_DIR}/examples-out)
set(ENV{KUV_APP_PATH} "")
execute_process(COMMAND ${WORK_DIR}/examples-build/showcase/showcase ${WORK_DIR}/examples-out
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT out MATCHES "showcase: 8 pictures written")
    message(FATAL_ERROR "the showcase built against the prefix gave ${rc}:\n${out}${err}")
endif()
# Built against the prefix, not the build tree.
file(STRINGS ${WORK_DIR}/examples-build/CMakeCache.txt dir_line REGEX "^KuvPixel_DIR:")
file(REAL_PATH ${prefix} real_prefix)
if(NOT dir_line MATCHES "${real_prefix}|${prefix}")
    message(FATAL_ERROR "the examples found another package: ${dir_line}")
endif()
