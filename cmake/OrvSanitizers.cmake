if(ORV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)

  # Every program built here (the program, the test programs, the tools)
  # keeps the system libraries it closes loaded until it ends, so that the
  # leak check at exit can name them (see the source). Its dlclose must be in
  # the program's dynamic symbols to come before the C library's.
  add_library(orv_keep_libraries_loaded OBJECT ${PROJECT_SOURCE_DIR}/src/sanitizer/keep_libraries_loaded.cpp)
  target_compile_definitions(orv_keep_libraries_loaded PRIVATE ORV_OWN_LIBRARY_DIR="${PROJECT_BINARY_DIR}/")
  target_link_options(orv_keep_libraries_loaded INTERFACE -Wl,--export-dynamic-symbol=dlclose)
  target_link_libraries(orv_keep_libraries_loaded INTERFACE ${CMAKE_DL_LIBS})
  cmake_language(DEFER CALL orv_link_into_programs orv_keep_libraries_loaded ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# orv_link_into_programs(<library> <dir>)
# Links <library> into every executable defined in <dir> and below; called
# once all of them are defined.
function(orv_link_into_programs library dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES ${library})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orv_link_into_programs(${library} ${subdir})
  endforeach()
endfunction()

# orv_executable_version_script(<target> <map>)
# Links the executable <target> with the version script <map>, which names
# what it exports. A version script hides every other name, so in the
# sanitizer build it is linked with a copy of <map> that exports dlclose too.
function(orv_executable_version_script target map)
  if(ORV_SANITIZE)
    file(READ ${map} script)
    string(REPLACE "global:" "global:\n    dlclose;" script "${script}")
    get_filename_component(name ${map} NAME)
    set(used ${CMAKE_CURRENT_BINARY_DIR}/sanitizer-${name})
    file(CONFIGURE OUTPUT ${used} CONTENT "${script}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
  else()
    set(used ${map})
  endif()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${used}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${used})
endfunction()
