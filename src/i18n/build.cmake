# Text tables: the English table is compiled into typed accessors, and every language table present is
# compiled in as a resource (":/i18n/strings_<tag>.json"), read when its language is first used.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZELVIN_I18N_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZELVIN_I18N_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/i18n)
file(MAKE_DIRECTORY ${ZELVIN_I18N_GEN_DIR})

add_custom_command(
  OUTPUT ${ZELVIN_I18N_GEN_DIR}/translations_tree.g.h ${ZELVIN_I18N_GEN_DIR}/text_catalog.g.cpp
  COMMAND Python3::Interpreter ${ZELVIN_I18N_DIR}/gen_translations.py
    --table ${ZELVIN_I18N_DIR}/strings/strings_en.json
    --header ${ZELVIN_I18N_GEN_DIR}/translations_tree.g.h
    --source ${ZELVIN_I18N_GEN_DIR}/text_catalog.g.cpp
  DEPENDS ${ZELVIN_I18N_DIR}/gen_translations.py ${ZELVIN_I18N_DIR}/strings/strings_en.json
  COMMENT "Generating the text accessors from the English table"
  VERBATIM)
target_sources(${ZELVIN_LAYER_TARGET} PRIVATE
  ${ZELVIN_I18N_GEN_DIR}/translations_tree.g.h ${ZELVIN_I18N_GEN_DIR}/text_catalog.g.cpp)

file(GLOB ZELVIN_I18N_TABLES CONFIGURE_DEPENDS ${ZELVIN_I18N_DIR}/strings/strings_*.json)
qt_add_resources(${ZELVIN_LAYER_TARGET} zelvin_i18n_tables
  PREFIX /i18n
  BASE ${ZELVIN_I18N_DIR}/strings
  FILES ${ZELVIN_I18N_TABLES})
