# Tests of the importer: its options, names and field selection without a
# server, the built xbimport on the paths that end before a server is
# reached, and the built xbimport against the throwaway server.
add_executable(import_test
  ${CMAKE_CURRENT_LIST_DIR}/import_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlnames_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strcase_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_fields_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_cli_test.cpp)
target_link_libraries(import_test
  PRIVATE import_steps test_util GTest::gtest_main)
target_link_libraries(import_test PRIVATE xb_warnings)
target_compile_definitions(import_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>")
add_dependencies(import_test xbimport)
xb_tests(import_test)

add_executable(import_server_test
  ${CMAKE_CURRENT_LIST_DIR}/import_main_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_create_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_inserts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_failsafe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_local_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_encoding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_truth_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_outputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_staging_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_fit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_detect_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_modes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_many_test.cpp)
target_link_libraries(import_server_test
  PRIVATE import_steps test_util GTest::gtest_main)
target_link_libraries(import_server_test PRIVATE xb_warnings)
target_compile_definitions(import_server_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XB_INDEX_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures/indexes")
add_dependencies(import_server_test xbimport)
xb_server_tests(import_server_test)

# The family beyond dBASE III: tables that python3-dbf and Perl's XBase
# module write at run time, loaded by the built xbimport.
add_executable(import_types_test
  ${CMAKE_CURRENT_LIST_DIR}/import_types_test.cpp)
target_link_libraries(import_types_test
  PRIVATE import_steps test_util GTest::gtest_main)
target_link_libraries(import_types_test PRIVATE xb_warnings)
target_compile_definitions(import_types_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>")
add_dependencies(import_types_test xbimport)
xb_server_tests(import_types_test)
