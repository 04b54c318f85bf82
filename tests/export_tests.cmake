# Tests of the exporter: its options and column mapping without a server,
# and the built xbexport against the throwaway server.
add_executable(export_test
  ${CMAKE_CURRENT_LIST_DIR}/export_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_types_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_widths_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xbase_copy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_spool_test.cpp)
target_link_libraries(export_test PRIVATE export_steps test_util
                      GTest::gtest_main)
target_link_libraries(export_test PRIVATE xb_warnings)
xb_tests(export_test)

add_executable(export_server_test
  ${CMAKE_CURRENT_LIST_DIR}/export_main_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_encoding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_tables_test.cpp)
target_link_libraries(export_server_test PRIVATE connect_terminal test_util
                      GTest::gtest_main)
target_link_libraries(export_server_test PRIVATE xb_warnings)
target_compile_definitions(export_server_test PRIVATE
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(export_server_test xbexport)
xb_server_tests(export_server_test)

# A file loaded by xbimport -c and written back by xbexport -t.
add_executable(roundtrip_test
  ${CMAKE_CURRENT_LIST_DIR}/roundtrip_import_export_test.cpp)
target_link_libraries(roundtrip_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(roundtrip_test PRIVATE xb_warnings)
target_compile_definitions(roundtrip_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(roundtrip_test xbimport xbexport)
xb_server_tests(roundtrip_test)

# The built xbexport's files read back by LibreOffice Calc. Starting soffice
# takes seconds, more with a new profile: the test gets more time than the
# other server tests.
add_executable(export_libreoffice_test
  ${CMAKE_CURRENT_LIST_DIR}/export_libreoffice_test.cpp)
target_link_libraries(export_libreoffice_test PRIVATE test_util
                      GTest::gtest_main)
target_link_libraries(export_libreoffice_test PRIVATE xb_warnings)
target_compile_definitions(export_libreoffice_test PRIVATE
  XBEXPORT_PATH="$<TARGET_FILE:xbexport>")
add_dependencies(export_libreoffice_test xbexport)
xb_server_tests(export_libreoffice_test)
# Read by ctest after the discovered tests, as xb_server_tests' own script.
set(libreoffice_timeout_script
    ${CMAKE_CURRENT_BINARY_DIR}/export_libreoffice_test_timeout.cmake)
file(WRITE ${libreoffice_timeout_script}
  "if(export_libreoffice_test_TESTS)\n"
  "  set_tests_properties(\${export_libreoffice_test_TESTS} PROPERTIES\n"
  "    TIMEOUT 300)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${libreoffice_timeout_script})
