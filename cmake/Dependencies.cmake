# Libraries of the back end core (never GTK or WebKit here).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(launcher_core PUBLIC PkgConfig::CURL PkgConfig::LIBZIP)
# ICU: UTS #46 domain-to-ASCII for the URL parser.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(launcher_core PUBLIC PkgConfig::ICU_UC)

# The public root certificates built into the launcher: the build machine's
# CA bundle (Debian's ca-certificates), embedded at build time.
set(LAUNCHER_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM root certificates to embed")
if(NOT EXISTS "${LAUNCHER_CA_BUNDLE}")
  message(FATAL_ERROR "no CA bundle at ${LAUNCHER_CA_BUNDLE} (install ca-certificates)")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/net/root_certificates.cpp PROPERTIES
  COMPILE_DEFINITIONS "LAUNCHER_CA_BUNDLE=\"${LAUNCHER_CA_BUNDLE}\""
  OBJECT_DEPENDS "${LAUNCHER_CA_BUNDLE}")
