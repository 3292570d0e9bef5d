# The Macintosh file layer (macformats/): the file model, the AppleDouble
# sidecar, MacFileAccess on paths (its file operations in MacFileOps, its
# safe replacement in MacReplace) and on FolderItems, written once and
# compiled into each Macintosh-format deliverable (and the tests that use
# it). A deliverable also lists HostTable, PropHelpers and, for the stream
# classes, BlockStream and HostStreams among its COMMON helpers, and adds
# kMacFolderItemEntries (and kBlockStreamEntries) to its LoadEntryPoints.
set(VT_MAC_FILE_LAYER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VT_MAC_FILE_LAYER_SOURCES
  ${VT_MAC_FILE_LAYER_DIR}/MacFileModel.cpp
  ${VT_MAC_FILE_LAYER_DIR}/MacSidecar.cpp
  ${VT_MAC_FILE_LAYER_DIR}/MacFileAccess.cpp
  ${VT_MAC_FILE_LAYER_DIR}/MacFileOps.cpp
  ${VT_MAC_FILE_LAYER_DIR}/MacReplace.cpp)

# vt_use_mac_file_layer(TARGET [PATHS_ONLY]): compiles the layer into TARGET;
# PATHS_ONLY leaves out the FolderItem part (for programs without a host
# table, such as the layer's own tests).
function(vt_use_mac_file_layer TARGET)
  cmake_parse_arguments(L "PATHS_ONLY" "" "" ${ARGN})
  target_sources(${TARGET} PRIVATE ${VT_MAC_FILE_LAYER_SOURCES})
  if(NOT L_PATHS_ONLY)
    target_sources(${TARGET} PRIVATE ${VT_MAC_FILE_LAYER_DIR}/MacFolderItems.cpp
      ${VT_MAC_FILE_LAYER_DIR}/../common/FolderItemFiles.cpp)
  endif()
  target_include_directories(${TARGET} PRIVATE ${VT_MAC_FILE_LAYER_DIR})
endfunction()
