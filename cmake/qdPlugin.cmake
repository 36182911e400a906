# qd_add_plugin(<name> SOURCES ...): a node plug-in, a shared library named
# after <name> (no "lib" prefix) that exports NodeLoader and nothing else.
# It links the node interface, qd::nodeapi: the plug-in frame and the host
# core's symbols, not its headers. Put the library in a folder of its own
# and give that folder to the tools (--plugins DIR or QD_PLUGIN_PATH).
function(qd_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE qd::nodeapi)
  # Every symbol resolved when linking, not when a tool loads the plug-in
  # (qd's own fuzzing build leaves the sanitizer runtimes to the fuzzer).
  if(NOT QD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
