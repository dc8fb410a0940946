# The page's fonts and their licence texts: installed from the pinned npm
# packages of tools/fonts at build time (the npm cache stays in the build
# folder) and handed to the asset packer as the served folder /fonts.
find_program(NPM_EXECUTABLE npm REQUIRED)

set(LAUNCHER_FONT_WORK ${CMAKE_BINARY_DIR}/fonts-work)
set(LAUNCHER_FONT_DIR ${CMAKE_BINARY_DIR}/fonts)
set(LAUNCHER_FONT_FILES
  ${LAUNCHER_FONT_DIR}/BarlowSemiCondensed-Medium.woff2
  ${LAUNCHER_FONT_DIR}/BarlowSemiCondensed-SemiBold.woff2
  ${LAUNCHER_FONT_DIR}/Grenze-SemiBold.woff2
  ${LAUNCHER_FONT_DIR}/OFL-BarlowSemiCondensed.txt
  ${LAUNCHER_FONT_DIR}/OFL-Grenze.txt)

add_custom_command(
  OUTPUT ${LAUNCHER_FONT_FILES}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/fonts/fetch-fonts.sh ${LAUNCHER_FONT_WORK} ${LAUNCHER_FONT_DIR}
  DEPENDS
    ${CMAKE_SOURCE_DIR}/tools/fonts/fetch-fonts.sh
    ${CMAKE_SOURCE_DIR}/tools/fonts/package.json
    ${CMAKE_SOURCE_DIR}/tools/fonts/package-lock.json
  COMMENT "Installing the page fonts"
  VERBATIM)
add_custom_target(launcher_fonts DEPENDS ${LAUNCHER_FONT_FILES})

list(APPEND LAUNCHER_ASSET_DIRS "${LAUNCHER_FONT_DIR}=/fonts")
list(APPEND LAUNCHER_ASSET_DEPENDS launcher_fonts)
