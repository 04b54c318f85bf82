# Connection options: reading and checking them without a server, and
# connecting with them to the throwaway server.
add_executable(connect_options_test connect_options_test.cpp)
target_link_libraries(connect_options_test PRIVATE common test_util
                      GTest::gtest_main)
target_link_libraries(connect_options_test PRIVATE xb_warnings)
xb_tests(connect_options_test)

# Helpers for running code on a pseudo-terminal of its own (forkpty).
add_library(connect_terminal STATIC connect_terminal.cpp)
target_include_directories(connect_terminal PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(connect_terminal PUBLIC util)
target_link_libraries(connect_terminal PRIVATE xb_warnings)

add_executable(connect_server_test connect_server_test.cpp)
target_link_libraries(connect_server_test PRIVATE common connect_terminal
                      test_util GTest::gtest_main)
target_link_libraries(connect_server_test PRIVATE xb_warnings)
xb_server_tests(connect_server_test)
# The TLS test starts a second throwaway server, with a certificate it makes.
target_compile_definitions(connect_server_test PRIVATE
  XB_TEST_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/test_server.sh"
  XB_TLS_SERVER_DIR="${CMAKE_BINARY_DIR}/testdb-tls"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(connect_server_test xbexport)

# Both programs with the long options, run as built.
add_executable(connect_cli_test connect_cli_test.cpp)
target_link_libraries(connect_cli_test PRIVATE common xbase connect_terminal
                      test_util GTest::gtest_main)
target_link_libraries(connect_cli_test PRIVATE xb_warnings)
target_compile_definitions(connect_cli_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(connect_cli_test xbimport xbexport)
xb_server_tests(connect_cli_test)

# cmake --install puts both programs in bin/, their manual pages in
# share/man/man1/ and their bash completion in
# share/bash-completion/completions/ under the prefix.
set(xb_install_check ${CMAKE_CURRENT_BINARY_DIR}/install-check)
add_test(NAME InstallLayout
  COMMAND bash -c [=[
    rm -rf "$1" && "$2" --install "$3" --prefix "$1" >/dev/null &&
    test -x "$1/bin/xbimport" && test -x "$1/bin/xbexport" &&
    test -f "$1/share/man/man1/xbimport.1" &&
    test -f "$1/share/man/man1/xbexport.1" &&
    test -f "$1/share/bash-completion/completions/xbimport" &&
    test -f "$1/share/bash-completion/completions/xbexport"]=]
    _ ${xb_install_check} ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})

# The manual pages format without a single warning; skipped where groff is
# not installed.
add_test(NAME ManualPagesFormatCleanly
  COMMAND bash -c [=[
    command -v groff >/dev/null || exit 77
    warnings=$(groff -man -ww -z "$@" 2>&1)
    [ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }]=]
    _ ${PROJECT_SOURCE_DIR}/man/xbimport.1 ${PROJECT_SOURCE_DIR}/man/xbexport.1)
set_tests_properties(ManualPagesFormatCleanly PROPERTIES SKIP_RETURN_CODE 77)

# Names the server would read as something else, through both programs.
add_executable(sqlnames_server_test sqlnames_server_test.cpp)
target_link_libraries(sqlnames_server_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(sqlnames_server_test PRIVATE xb_warnings)
target_compile_definitions(sqlnames_server_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(sqlnames_server_test xbimport xbexport)
xb_server_tests(sqlnames_server_test)
