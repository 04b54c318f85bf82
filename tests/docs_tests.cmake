# What a user reads and types against what the programs do: --help against
# the manual pages, the bash completion against the programs' options.
add_executable(docs_test docs_test.cpp)
target_link_libraries(docs_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(docs_test PRIVATE xb_warnings)
target_compile_definitions(docs_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>"
  XB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(docs_test xbimport xbexport)
xb_tests(docs_test)

# The database names of -d come from the throwaway server.
add_executable(docs_server_test docs_server_test.cpp)
target_link_libraries(docs_server_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(docs_server_test PRIVATE xb_warnings)
target_compile_definitions(docs_server_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(docs_server_test xbimport)
xb_server_tests(docs_server_test)

# What --dry-run -v tells of a table, without a server.
add_executable(import_describe_test import_describe_test.cpp)
target_link_libraries(import_describe_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(import_describe_test PRIVATE xb_warnings)
target_compile_definitions(import_describe_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>")
add_dependencies(import_describe_test xbimport)
xb_tests(import_describe_test)

# The Debian package: built, checked by lintian, and its programs run the
# demo (installed with apt when CI=true). Minutes long; skip it with
# ctest -LE package.
add_test(NAME DebianPackage
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test_package.sh)
set_tests_properties(DebianPackage PROPERTIES
  LABELS package RUN_SERIAL TRUE TIMEOUT 1800)

# The progress display, by the meter's own clock.
add_executable(progress_test progress_test.cpp)
target_link_libraries(progress_test PRIVATE common GTest::gtest_main)
target_link_libraries(progress_test PRIVATE xb_warnings)
xb_tests(progress_test)

# The progress display of both programs against the throwaway server.
add_executable(progress_server_test progress_server_test.cpp)
target_link_libraries(progress_server_test PRIVATE xbase test_util
                      GTest::gtest_main)
target_link_libraries(progress_server_test PRIVATE xb_warnings)
target_compile_definitions(progress_server_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(progress_server_test xbimport xbexport)
xb_server_tests(progress_server_test)
