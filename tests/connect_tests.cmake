# Connection options: reading and checking them without a server, and
# connecting with them to the throwaway server.
add_executable(connect_options_test connect_options_test.cpp)
target_link_libraries(connect_options_test PRIVATE common test_util
                      GTest::gtest_main)
target_compile_options(connect_options_test PRIVATE -Wall -Wextra -pedantic)
xb_tests(connect_options_test)

# Helpers for running code on a pseudo-terminal of its own (forkpty).
add_library(connect_terminal STATIC connect_terminal.cpp)
target_include_directories(connect_terminal PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(connect_terminal PUBLIC util)
target_compile_options(connect_terminal PRIVATE -Wall -Wextra -pedantic)

add_executable(connect_server_test connect_server_test.cpp)
target_link_libraries(connect_server_test PRIVATE common connect_terminal
                      test_util GTest::gtest_main)
target_compile_options(connect_server_test PRIVATE -Wall -Wextra -pedantic)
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
target_compile_options(connect_cli_test PRIVATE -Wall -Wextra -pedantic)
target_compile_definitions(connect_cli_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(connect_cli_test xbimport xbexport)
xb_server_tests(connect_cli_test)
