# Translations of the program's windows, built into the resource tree under
# ":/language/": Qt's own Chinese catalogue (Debian's qttranslations5-l10n,
# merged into one self-contained qt_zh_CN.qm) and the program's widgets.ts
# compiled by lrelease. Included from the folder that defines orv_gui.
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
  " </qresource>\n</RCC>\n")
configure_file(${ORV_UI_LANG_QRC}.in ${ORV_UI_LANG_QRC} COPYONLY)
set_source_files_properties(${ORV_UI_LANG_QRC} PROPERTIES SKIP_AUTORCC ON)
qt5_add_resources(ORV_UI_LANG_RCC ${ORV_UI_LANG_QRC})
target_sources(orv_gui PRIVATE ${ORV_UI_LANG_RCC})
