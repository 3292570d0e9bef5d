# vt_add_plugin(NAME SOURCES ... [COMMON ...] [LIBS ...] [VERSION 11|13]
#               [ZENTHRA_VERSION 13.5f] [DEFINES ...] [TEST_ONLY])
#
# One shared module per deliverable, named exactly as the deliverable, with
# its own copy of the frame and of the common/ helpers it lists, built with
# hidden visibility so that REALPluginMain is its only export.
set(VT_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Compile options of common/ helpers, wherever they are compiled in. Hot
# loops that run through large inputs start on a 64-byte boundary: where
# they fall otherwise makes their speed vary by a third from build to build.
# The inflater's second fast loop is built with BMI2 and called only where
# the processor has it.
set(VT_COMMON_OPTIONS_Adler32 -falign-loops=64)
set(VT_COMMON_OPTIONS_ZInflate -falign-loops=64)
set(VT_COMMON_OPTIONS_ZInflateBmi2 -mbmi2 -falign-loops=64)

# vt_common_sources(OUT helper...): the sources of the common/ helpers in OUT,
# with their compile options set for the calling directory (for tests that
# compile a helper in themselves).
function(vt_common_sources OUT)
  set(sources)
  foreach(helper IN LISTS ARGN)
    set(source ${VT_SOURCE_ROOT}/common/${helper}.cpp)
    if(DEFINED VT_COMMON_OPTIONS_${helper})
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${VT_COMMON_OPTIONS_${helper}}")
    endif()
    list(APPEND sources ${source})
  endforeach()
  set(${OUT} ${sources} PARENT_SCOPE)
endfunction()

function(vt_add_plugin NAME)
  cmake_parse_arguments(P "TEST_ONLY" "VERSION;ZENTHRA_VERSION" "SOURCES;COMMON;LIBS;DEFINES" ${ARGN})
  if(NOT P_VERSION)
    set(P_VERSION 13)
  endif()
  vt_common_sources(helpers ${P_COMMON})
  set(sources ${P_SOURCES} ${VT_SOURCE_ROOT}/sdk/PluginGlue.cpp ${VT_SOURCE_ROOT}/common/PluginFrame.cpp ${helpers})
  add_library(${NAME} MODULE ${sources})
  if(VT_FUZZ)
    # The fuzzing build makes only the deliverables its targets load.
    set_target_properties(${NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_target_properties(${NAME} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${NAME}
    LIBRARY_OUTPUT_DIRECTORY ${VT_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${NAME} PRIVATE ${VT_SOURCE_ROOT}/sdk ${VT_SOURCE_ROOT}/common)
  target_compile_definitions(${NAME} PRIVATE VT_PLUGIN_VERSION=${P_VERSION} ${P_DEFINES})
  if(P_ZENTHRA_VERSION)
    target_compile_definitions(${NAME} PRIVATE VT_ZENTHRA_VERSION=${P_ZENTHRA_VERSION})
  endif()
  target_link_options(${NAME} PRIVATE -Wl,--version-script=${VT_SOURCE_ROOT}/sdk/exports.map)
  if(NOT VT_SANITIZE AND NOT VT_FUZZ)
    # Sanitizer builds leave the runtime's symbols to the program.
    target_link_options(${NAME} PRIVATE -Wl,--no-undefined)
  endif()
  if(P_LIBS)
    target_link_libraries(${NAME} PRIVATE ${P_LIBS})
  endif()
  if(P_TEST_ONLY)
    # A module the tests load by path; not a deliverable.
    set_target_properties(${NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-plugins)
  else()
    set_property(GLOBAL APPEND PROPERTY VT_PLUGINS ${NAME})
  endif()
endfunction()

# The built-in key of the cipher classes (AES, Twofish, Serpent) for nil or
# short keys. Data encrypted under it exists: change it only for a build
# whose programs never read such data. 16 ASCII characters, no quote or
# backslash. Read in C++ only by common/FallbackKey.h.
set(VT_FALLBACK_KEY "4718293056172839" CACHE STRING "Built-in 16-character key of the cipher classes")
string(LENGTH "${VT_FALLBACK_KEY}" _vt_fallback_key_length)
if(NOT _vt_fallback_key_length EQUAL 16 OR VT_FALLBACK_KEY MATCHES "[\"\\\\]" OR NOT VT_FALLBACK_KEY MATCHES "^[ -~]+$")
  message(FATAL_ERROR "VT_FALLBACK_KEY must be 16 printable ASCII characters without quote or backslash")
endif()

# vt_use_fallback_key(TARGET): gives the target (a cipher deliverable or its
# tests) the fallback key definition that common/FallbackKey.h reads.
function(vt_use_fallback_key TARGET)
  target_compile_definitions(${TARGET} PRIVATE "VT_FALLBACK_KEY=\"${VT_FALLBACK_KEY}\"")
endfunction()
