# The line icons, compiled in as ":/icons/<name>.svg" and drawn through Qt Svg (IconSet).
file(GLOB ZELVIN_ICON_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/*.svg)
qt_add_resources(${ZELVIN_LAYER_TARGET} zelvin_icons
  PREFIX /icons
  BASE ${PROJECT_SOURCE_DIR}/resources/icons
  FILES ${ZELVIN_ICON_FILES})
