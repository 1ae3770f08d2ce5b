# The loader finds the installed library by its SONAME once its directory is in the loader's
# configuration, as for a prefix listed in /etc/ld.so.conf.d: a program built with -lKuvPixel and
# no run path runs against a private loader cache that lists the prefix (written by ldconfig -C
# and put in place of /etc/ld.so.cache in a mount namespace of its own), and not without it.
set(prefix ${WORK_DIR}/moved)
file(GLOB_RECURSE links ${prefix}/*/libKuvPixel.so)
if(NOT links)
    message(FATAL_ERROR "no installed prefix in ${prefix}: the installed_package test sets it up")
endif()
get_filename_component(libdir ${links} DIRECTORY)
set(work ${WORK_DIR}/loader)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{KUV_APP_PATH})
unset(ENV{KUV_MESSAGES})

# Built as a user would, -lKuvPixel and no run path.
execute_process(COMMAND ${CXX} -std=c++17 ${SOURCE_DIR}/tests/consumer/main.cpp
    -I${prefix}/include/KuvPixel -L${libdir} -lKuvPixel -pthread -o ${work}/consumer RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "building with -lKuvPixel failed: ${rc}")
endif()
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${work}/consumer OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "RPATH|RUNPATH" OR NOT dynamic MATCHES "Shared library: \\[libKuvPixel\\.so\\.1\\]")
    message(FATAL_ERROR "the program should need libKuvPixel.so.1 and have no run path:\n${dynamic}")
endif()

# Without the prefix in the loader's configuration the loader does not find it.
execute_process(COMMAND ${work}/consumer OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc OR NOT err MATCHES "libKuvPixel\\.so\\.1: cannot open shared object file")
    message(FATAL_ERROR "the library was found with no loader configuration (${rc}):\n${out}${err}")
endif()

# The system's configuration and the prefix, in a cache of their own.
find_program(LDCONFIG ldconfig PATHS /sbin /usr/sbin REQUIRED)
file(WRITE ${work}/ld.so.conf "include /etc/ld.so.conf\n${libdir}\n")
execute_process(COMMAND ${LDCONFIG} -X -f ${work}/ld.so.conf -C ${work}/ld.so.cache
    ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "ldconfig -C failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${LDCONFIG} -p -C ${work}/ld.so.cache OUTPUT_VARIABLE cache)
if(NOT cache MATCHES "libKuvPixel\\.so\\.1 [^\n]*=> [^\n]*/libKuvPixel\\.so\\.1\n")
    message(FATAL_ERROR "the loader cache does not list libKuvPixel.so.1:\n${cache}")
endif()

find_program(UNSHARE unshare)
set(run sh -c "mount --bind \"$0\" /etc/ld.so.cache && exec \"$@\"" ${work}/ld.so.cache
    ${work}/consumer ${WORK_DIR} ${prefix})
if(UNSHARE)
    execute_process(COMMAND ${UNSHARE} -rm true RESULT_VARIABLE can_unshare OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT UNSHARE OR can_unshare)
    message("SKIPPED: no mount namespace here (unshare -rm), so no private loader cache can be put in place")
    return()
endif()
execute_process(COMMAND ${UNSHARE} -rm ${run} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT out STREQUAL "virtual(void)\nconsumer: ok\n")
    message(FATAL_ERROR "the program did not run through the loader cache (${rc}):\n${out}${err}")
endif()
