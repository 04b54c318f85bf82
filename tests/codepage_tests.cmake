# Tests of the code-page table and conversion (common/codepage.h).
add_executable(codepage_test ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp)
target_link_libraries(codepage_test PRIVATE common test_util GTest::gtest_main)
target_link_libraries(codepage_test PRIVATE xb_warnings)
xb_tests(codepage_test)

add_executable(codepage_guess_test
  ${CMAKE_CURRENT_LIST_DIR}/codepage_guess_test.cpp)
target_link_libraries(codepage_guess_test
  PRIVATE common GTest::gtest_main)
target_link_libraries(codepage_guess_test PRIVATE xb_warnings)
xb_tests(codepage_guess_test)
