# Translations of the program's windows, built into the resource tree under
# ":/language/": Qt's own Chinese catalogue (Debian's qttranslations5-l10n,
# merged into one self-contained qt_zh_CN.qm) and the program's widgets.ts
# compiled by lrelease, and the web engine's context-menu texts
# (qtwebengine.ts; Debian has no Chinese catalogue of them). Included from the folder that defines the window libraries:
# ORV_UI_RES_TARGET gets the widgets' resources, ORV_UI_SHELL_RES_TARGET the shell's pictures.
find_program(ORV_LRELEASE NAMES lrelease lrelease-qt5 HINTS /usr/lib/qt5/bin REQUIRED)
find_program(ORV_LCONVERT NAMES lconvert lconvert-qt5 HINTS /usr/lib/qt5/bin REQUIRED)
set(ORV_QT_TRANSLATIONS_DIR /usr/share/qt5/translations CACHE PATH "Folder of Qt's own .qm catalogues")
if(NOT EXISTS ${ORV_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
  message(FATAL_ERROR "${ORV_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm is missing: install qttranslations5-l10n (scripts/setup-deps.sh)")
endif()

set(ORV_UI_RES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ORV_UI_LANG_DIR ${CMAKE_CURRENT_BINARY_DIR}/ui_language)
file(MAKE_DIRECTORY ${ORV_UI_LANG_DIR})

add_custom_command(
  OUTPUT ${ORV_UI_LANG_DIR}/widgets.qm
  COMMAND ${ORV_LRELEASE} -silent ${ORV_UI_RES_DIR}/language/widgets.ts -qm ${ORV_UI_LANG_DIR}/widgets.qm
  DEPENDS ${ORV_UI_RES_DIR}/language/widgets.ts
  COMMENT "lrelease widgets.ts")
add_custom_command(
  OUTPUT ${ORV_UI_LANG_DIR}/qtwebengine.qm
  COMMAND ${ORV_LRELEASE} -silent ${ORV_UI_RES_DIR}/language/qtwebengine.ts -qm ${ORV_UI_LANG_DIR}/qtwebengine.qm
  DEPENDS ${ORV_UI_RES_DIR}/language/qtwebengine.ts
  COMMENT "lrelease qtwebengine.ts")
# Debian's qt_zh_CN.qm only names its parts (qtbase_zh_CN.qm and others),
# which would have to sit beside it; the widgets need qtbase's texts alone.
add_custom_command(
  OUTPUT ${ORV_UI_LANG_DIR}/qt_zh_CN.qm
  COMMAND ${ORV_LCONVERT} -i ${ORV_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm -o ${ORV_UI_LANG_DIR}/qt_zh_CN.qm
  DEPENDS ${ORV_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm
  COMMENT "Qt's Chinese catalogue")

set(ORV_UI_LANG_QRC ${ORV_UI_LANG_DIR}/orv_ui_language.qrc)
file(WRITE ${ORV_UI_LANG_QRC}.in
  "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n <qresource prefix=\"/language\">\n"
  "  <file alias=\"qt_zh_CN.qm\">${ORV_UI_LANG_DIR}/qt_zh_CN.qm</file>\n"
  "  <file alias=\"widgets.qm\">${ORV_UI_LANG_DIR}/widgets.qm</file>\n"
  "  <file alias=\"qtwebengine.qm\">${ORV_UI_LANG_DIR}/qtwebengine.qm</file>\n"
  " </qresource>\n</RCC>\n")
configure_file(${ORV_UI_LANG_QRC}.in ${ORV_UI_LANG_QRC} COPYONLY)
set_source_files_properties(${ORV_UI_LANG_QRC} PROPERTIES SKIP_AUTORCC ON)
qt5_add_resources(ORV_UI_LANG_RCC ${ORV_UI_LANG_QRC})
target_sources(${ORV_UI_RES_TARGET} PRIVATE ${ORV_UI_LANG_RCC})

# Pictures: drawn as SVG in the source tree (resources/images/** for the
# widgets, main/images/* for the shell) and rendered at build time into
# name.png and name@2x.png by render_pictures, so every window gets sharp
# pictures at 1x and 2x under the ":/images/..." names the code uses, without
# an SVG module at run time. The two resource files are written here, with
# the style sheet and the loading animation beside the pictures.
find_package(Qt5 5.15 REQUIRED COMPONENTS Svg)
add_executable(render_pictures ${PROJECT_SOURCE_DIR}/tools/render-pictures/render_pictures.cpp)
target_link_libraries(render_pictures PRIVATE Qt5::Gui Qt5::Svg)

# orv_picture_set(<target> <qrc name> <svg folder> <output folder> <extra qrc lines> [SVG=OUT]...)
function(orv_picture_set target name svg_dir out_dir extra)
  file(GLOB_RECURSE drawings CONFIGURE_DEPENDS RELATIVE ${svg_dir} ${svg_dir}/*.svg)
  list(SORT drawings)
  set(outputs)
  set(args)
  set(lines "${extra}")
  foreach(svg IN LISTS drawings)
    string(REGEX REPLACE "\\.svg$" "" base ${svg})
    set(out "${base}.png")
    foreach(rename IN LISTS ARGN)
      if(rename MATCHES "^${svg}=(.*)$")
        set(out ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(APPEND args "${svg}=${out}")
    list(APPEND outputs ${out_dir}/${out})
    string(APPEND lines "  <file alias=\"images/${out}\">${out_dir}/${out}</file>\n")
    if(out MATCHES "\\.png$")
      string(REGEX REPLACE "\\.png$" "@2x.png" out2 ${out})
      list(APPEND outputs ${out_dir}/${out2})
      string(APPEND lines "  <file alias=\"images/${out2}\">${out_dir}/${out2}</file>\n")
    endif()
  endforeach()
  list(TRANSFORM drawings PREPEND ${svg_dir}/ OUTPUT_VARIABLE sources)
  add_custom_command(
    OUTPUT ${outputs}
    # A build tool: in a sanitizer build, the leaks Qt's platform plugins keep
    # at exit must not fail the build.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:render_pictures> ${svg_dir} ${out_dir} ${args}
    DEPENDS render_pictures ${sources}
    COMMENT "Rendering the pictures of ${name}")
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc)
  file(WRITE ${qrc}.in "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n <qresource prefix=\"/\">\n${lines} </qresource>\n</RCC>\n")
  configure_file(${qrc}.in ${qrc} COPYONLY)
  set_source_files_properties(${qrc} PROPERTIES SKIP_AUTORCC ON)
  qt5_add_resources(rcc_out ${qrc})
  target_sources(${target} PRIVATE ${rcc_out})
endfunction()

orv_picture_set(${ORV_UI_RES_TARGET} orv_ui_images ${ORV_UI_RES_DIR}/images ${CMAKE_CURRENT_BINARY_DIR}/ui_images
  "  <file alias=\"files/stylesheet.css\">${ORV_UI_RES_DIR}/files/stylesheet.css</file>\n  <file alias=\"images/loading.gif\">${ORV_UI_RES_DIR}/images/loading.gif</file>\n")
orv_picture_set(${ORV_UI_SHELL_RES_TARGET} shell_images ${ORV_UI_RES_DIR}/../main/images ${CMAKE_CURRENT_BINARY_DIR}/shell_images ""
  "app.svg=app.ico")
