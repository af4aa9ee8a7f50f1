# orv_add_shared_library(<name> SOURCES ... [LIBS ...])
#
# A deliverable shared library: hidden visibility (only the C API and the
# logger's getInstance are exported), bound to its own symbols with
# -Bsymbolic so each library keeps its own singletons, as separate DLLs do.
# Public headers live in <folder>/include.
function(orv_add_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE ORV_BUILDING_${name})
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()
