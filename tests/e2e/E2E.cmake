# Tests of the window: the shell's own pieces (GoogleTest), the launcher's
# failure without a display, and the end-to-end tests that drive the real
# window through WebKitWebDriver under Xvfb (one ctest entry per
# tests/e2e/*.test.js file).
if(NOT TARGET corvantis-launcher)
  return()
endif()

file(GLOB SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../shell/*_test.cpp)
add_executable(shell_tests ${SHELL_TEST_SOURCES})
target_include_directories(shell_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(shell_tests PRIVATE launcher_shell launcher_assets GTest::gtest GTest::gtest_main)
target_compile_definitions(shell_tests PRIVATE SOURCE_DIR="${CMAKE_SOURCE_DIR}")
launcher_unsanitized(shell_tests)
gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_test(NAME launcher_without_display
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/no_display.sh $<TARGET_FILE:corvantis-launcher>)

find_program(XVFB_RUN xvfb-run)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver)
find_program(NODE node)
find_program(NPM npm)
if(NOT LAUNCHER_TEST_HOOKS OR NOT XVFB_RUN OR NOT WEBKIT_WEBDRIVER OR NOT NODE OR NOT NPM)
  message(STATUS "end-to-end window tests off (need LAUNCHER_TEST_HOOKS, xvfb-run, "
    "WebKitWebDriver, node and npm)")
  return()
endif()

set(E2E_ENV
  LAUNCHER_BIN=$<TARGET_FILE:corvantis-launcher>
  WEBDRIVER_BIN=${WEBKIT_WEBDRIVER}
  DEMO_SERVICE_BIN=$<TARGET_FILE:demo-service>
  E2E_MODULES=${CMAKE_BINARY_DIR}/e2e
  TEST_OUTPUT_DIR=${CMAKE_BINARY_DIR}/test-output)

add_test(NAME e2e_install_client COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh install)
set_tests_properties(e2e_install_client PROPERTIES
  ENVIRONMENT "${E2E_ENV}" FIXTURES_SETUP e2e_client TIMEOUT 300)

file(GLOB E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
foreach(file IN LISTS E2E_TESTS)
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME e2e_${name} COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh ${file})
  # One Xvfb at a time: xvfb-run -a can pick the same display twice.
  set_tests_properties(e2e_${name} PROPERTIES
    ENVIRONMENT "${E2E_ENV}" FIXTURES_REQUIRED e2e_client RESOURCE_LOCK xvfb TIMEOUT 300)
endforeach()
