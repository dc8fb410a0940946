# Libraries of the back end core (never GTK or WebKit here).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
target_link_libraries(launcher_core PUBLIC PkgConfig::CURL PkgConfig::LIBZIP PkgConfig::IDN2)
# ICU: UTS #46 domain-to-ASCII for the URL parser.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(launcher_core PUBLIC PkgConfig::ICU_UC)
