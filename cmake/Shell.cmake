# The desktop shell (src/shell, GTK 3 and WebKitGTK 4.1), the application's
# fixed configuration, the embedded page assets and the launcher executable.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(LAUNCHER_GENERATED ${CMAKE_BINARY_DIR}/generated)

# Keeps a target out of the sanitizers: build tools, and the window, whose
# toolkit libraries are not built for them.
function(launcher_unsanitized target)
  if(LAUNCHER_SANITIZE)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -Wall -Wextra)
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS "")
  endif()
endfunction()

# Compiles a text file into a C++ source as one character array.
function(launcher_embed_text input output symbol)
  file(READ ${input} text)
  file(WRITE ${output}.tmp
    "// Generated from ${input}; do not edit.\nextern const char ${symbol}[];\n"
    "const char ${symbol}[] = R\"embedded(${text})embedded\";\n")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

# The fixed configuration, with the downloads host of the build settings.
configure_file(${CMAKE_SOURCE_DIR}/config/app.json ${LAUNCHER_GENERATED}/app.json @ONLY)
launcher_embed_text(${LAUNCHER_GENERATED}/app.json ${LAUNCHER_GENERATED}/app_config_text.cpp
  app_config_text)
target_sources(launcher_core PRIVATE ${LAUNCHER_GENERATED}/app_config_text.cpp)

# The page API script injected into the page.
launcher_embed_text(${CMAKE_SOURCE_DIR}/src/shell/page_api.js
  ${LAUNCHER_GENERATED}/page_api_script.cpp page_api_script)

# WebKit's JavaScript engine shares libstdc++ templates with the launcher, and
# the sanitizers' checks of those misfire inside it. In a sanitized build the
# window therefore gets its own plain copy of the core (made once the whole
# configure has run, so it has every source); the core's own tests stay
# sanitized.
if(LAUNCHER_SANITIZE)
  set(LAUNCHER_GUI_CORE launcher_core_plain)
  set(LAUNCHER_GUI_TEST_HOOKS launcher_test_hooks_plain)
else()
  set(LAUNCHER_GUI_CORE launcher_core)
  set(LAUNCHER_GUI_TEST_HOOKS launcher_test_hooks)
endif()

function(launcher_plain_copy name of)
  get_target_property(sources ${of} SOURCES)
  add_library(${name} STATIC ${sources})
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS LINK_LIBRARIES
      INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${of} ${prop})
    if(value)
      list(TRANSFORM value REPLACE "^launcher_core$" launcher_core_plain)
      set_property(TARGET ${name} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  launcher_unsanitized(${name})
endfunction()

file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_library(launcher_shell STATIC ${SHELL_SOURCES} ${LAUNCHER_GENERATED}/page_api_script.cpp)
if(LAUNCHER_TEST_HOOKS)
  # The record of the page's calls that the window tests read.
  launcher_embed_text(${CMAKE_SOURCE_DIR}/src/shell/page_trace.js
    ${LAUNCHER_GENERATED}/page_trace_script.cpp page_trace_script)
  target_sources(launcher_shell PRIVATE ${LAUNCHER_GENERATED}/page_trace_script.cpp)
endif()
target_link_libraries(launcher_shell PUBLIC ${LAUNCHER_GUI_CORE}
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLI OpenSSL::Crypto)
launcher_unsanitized(launcher_shell)

# The asset packer: every file under ui/ plus the folders of
# LAUNCHER_ASSET_DIRS, Brotli-compressed into one table.
add_executable(asset_pack ${CMAKE_SOURCE_DIR}/tools/asset_pack/main.cpp)
target_link_libraries(asset_pack PRIVATE PkgConfig::BROTLI PkgConfig::GDK_PIXBUF OpenSSL::Crypto)
launcher_unsanitized(asset_pack)

# Build-time asset folders. Other parts of the build append "FOLDER=PREFIX"
# entries (PREFIX is the served path of the folder, e.g. "/fonts") to
# LAUNCHER_ASSET_DIRS and the targets that fill those folders to
# LAUNCHER_ASSET_DEPENDS, anywhere in the top-level configure; they are read
# once it has finished.
set(LAUNCHER_ASSET_DIRS "")
set(LAUNCHER_ASSET_DEPENDS "")

function(launcher_pack_assets)
  set(output ${LAUNCHER_GENERATED}/embedded_assets.cpp)
  # Runs at every build; the packer rewrites its output only when it changes.
  add_custom_target(launcher_assets_pack ALL
    COMMAND asset_pack ${output} ${CMAKE_SOURCE_DIR}/icons/32x32.png
      ${CMAKE_SOURCE_DIR}/ui=/ ${LAUNCHER_ASSET_DIRS}
    BYPRODUCTS ${output}
    COMMENT "Packing the page assets"
    VERBATIM)
  add_dependencies(launcher_assets_pack asset_pack)
  foreach(dep IN LISTS LAUNCHER_ASSET_DEPENDS)
    add_dependencies(launcher_assets_pack ${dep})
  endforeach()
  add_library(launcher_assets STATIC ${output})
  target_link_libraries(launcher_assets PUBLIC ${LAUNCHER_GUI_CORE})
  add_dependencies(launcher_assets launcher_assets_pack)
  launcher_unsanitized(launcher_assets)
  if(LAUNCHER_SANITIZE)
    launcher_plain_copy(launcher_core_plain launcher_core)
    launcher_plain_copy(launcher_test_hooks_plain launcher_test_hooks)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL launcher_pack_assets)

add_executable(corvantis-launcher
  ${CMAKE_SOURCE_DIR}/src/main/main.cpp ${CMAKE_SOURCE_DIR}/src/main/launcher_main.cpp)
target_link_libraries(corvantis-launcher PRIVATE launcher_shell launcher_assets ${LAUNCHER_GUI_CORE})
if(LAUNCHER_TEST_HOOKS)
  target_link_libraries(corvantis-launcher PRIVATE ${LAUNCHER_GUI_TEST_HOOKS})
endif()
launcher_unsanitized(corvantis-launcher)

# The page's fonts, fetched at build time into a folder of the build.
include(${CMAKE_SOURCE_DIR}/cmake/Fonts.cmake)
