# Tests of the xBase table library: reading and writing on table images
# built in code, no server.
add_executable(xbase_test
  ${CMAKE_CURRENT_LIST_DIR}/xbase_read_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xbase_family_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xbase_write_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xbase_files_test.cpp)
target_link_libraries(xbase_test PRIVATE xbase test_util GTest::gtest_main)
target_link_libraries(xbase_test PRIVATE xb_warnings)
xb_tests(xbase_test)

# The same library against independent .dbf readers and writers: Python's
# dbfread and dbf (run with the Debian interpreter) and shapelib's tools.
add_executable(xbase_interop_test
  ${CMAKE_CURRENT_LIST_DIR}/xbase_interop_test.cpp)
target_link_libraries(xbase_interop_test
  PRIVATE xbase test_util GTest::gtest_main)
target_link_libraries(xbase_interop_test PRIVATE xb_warnings)
xb_tests(xbase_interop_test)

# Tag directories of index files: the sample files beside the repository
# (the test skips without them), compared with Perl's XBase module.
add_executable(xbase_index_test
  ${CMAKE_CURRENT_LIST_DIR}/xbase_index_test.cpp)
target_link_libraries(xbase_index_test
  PRIVATE xbase test_util GTest::gtest_main)
target_link_libraries(xbase_index_test PRIVATE xb_warnings)
target_compile_definitions(xbase_index_test PRIVATE
  XB_INDEX_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures/indexes")
xb_tests(xbase_index_test)
