# The public headers' layout, the same in the build tree (include/) and installed
# (include/KuvPixel): on the include path only the KuvPixel*.h headers, each forwarding to its
# copy in kuv/, and the folder kuv/ with every other header. Headers reach each other by paths
# relative to their own folder, so nothing but these names depends on the include path.
set(KUV_HEADER_FOLDERS platform util pixel prefs)
set(KUV_HEADER_DIR ${PROJECT_BINARY_DIR}/include)
file(GLOB KUV_TOP_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/KuvPixel*.h)
list(APPEND KUV_TOP_HEADERS KuvPixelVersion.h)

file(MAKE_DIRECTORY ${KUV_HEADER_DIR}/kuv)
configure_file(${PROJECT_SOURCE_DIR}/cmake/KuvPixelVersion.h.in ${KUV_HEADER_DIR}/kuv/KuvPixelVersion.h @ONLY)
# In the build tree kuv/ links to the sources.
foreach(entry ${KUV_HEADER_FOLDERS} ${KUV_TOP_HEADERS})
    if(NOT entry STREQUAL "KuvPixelVersion.h" AND NOT IS_SYMLINK ${KUV_HEADER_DIR}/kuv/${entry})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${KUV_HEADER_DIR}/kuv/${entry} SYMBOLIC)
    endif()
endforeach()
foreach(header ${KUV_TOP_HEADERS})
    set(KUV_FORWARDED ${header})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/Forward.h.in ${KUV_HEADER_DIR}/${header} @ONLY)
endforeach()
