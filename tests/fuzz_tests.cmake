# Fuzz targets of the xBase library (tests/fuzz). With clang they are built
# as libFuzzer programs; each also runs as a CTest test: first over its
# committed seeds (among them the inputs of earlier findings) and what
# earlier runs in this build tree kept, then a fixed number of new inputs
# from a fixed random seed. A finding fails the test and leaves its input
# in <build>/tests/fuzz_corpus/ (or beside it).
# Longer runs by hand:
#   build-test/xbase_read_fuzz -max_total_time=600 <work dir> tests/fuzz/seeds/read
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()

# Inputs per run: the reader is fast, so it gets more of them; each run is
# also bounded in time (about half a minute to a minute in the test build).
set(xb_fuzz_runs_read 200000)
set(xb_fuzz_runs_write 40000)
foreach(xb_fuzz read write)
  # The library's sources are compiled in, not linked, so that the fuzzer
  # sees which of their branches an input reaches.
  add_executable(xbase_${xb_fuzz}_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/xbase_${xb_fuzz}_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/xbase/xbase_read.cpp
    ${PROJECT_SOURCE_DIR}/xbase/xbase_write.cpp
    ${PROJECT_SOURCE_DIR}/xbase/xbase_types.cpp
    ${PROJECT_SOURCE_DIR}/xbase/xbase_memo.cpp
    ${PROJECT_SOURCE_DIR}/xbase/xbase_memo_write.cpp
    ${PROJECT_SOURCE_DIR}/xbase/xbase_files.cpp)
  target_include_directories(xbase_${xb_fuzz}_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(xbase_${xb_fuzz}_fuzz
    PRIVATE -fsanitize=fuzzer)
  target_link_libraries(xbase_${xb_fuzz}_fuzz PRIVATE xb_warnings)
  target_link_options(xbase_${xb_fuzz}_fuzz PRIVATE -fsanitize=fuzzer)
  # New inputs go to the build tree, never into the committed seeds.
  set(xb_fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/${xb_fuzz})
  file(MAKE_DIRECTORY ${xb_fuzz_work})
  add_test(NAME xbase_${xb_fuzz}_fuzz
    COMMAND xbase_${xb_fuzz}_fuzz -seed=1 -runs=${xb_fuzz_runs_${xb_fuzz}}
            -max_total_time=60 -max_len=4096
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/
            ${xb_fuzz_work} ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/${xb_fuzz})
  set_tests_properties(xbase_${xb_fuzz}_fuzz PROPERTIES TIMEOUT 300)
endforeach()

# The importer's record transfer on arbitrary tables: every value stays in
# the buffer the importer reserves and parses back as one value.
add_executable(import_values_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/import_values_fuzz.cpp)
target_link_libraries(import_values_fuzz PRIVATE import_steps xb_warnings)
target_compile_options(import_values_fuzz
  PRIVATE -fsanitize=fuzzer)
target_link_options(import_values_fuzz PRIVATE -fsanitize=fuzzer)
set(xb_fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/import_values)
file(MAKE_DIRECTORY ${xb_fuzz_work})
add_test(NAME import_values_fuzz
  COMMAND import_values_fuzz -seed=1 -runs=100000 -max_total_time=60
          -max_len=4096 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/
          ${xb_fuzz_work} ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/import_values)
set_tests_properties(import_values_fuzz PROPERTIES TIMEOUT 300)

# The index readers on any bytes, as each of the five formats.
add_executable(xbase_index_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/xbase_index_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_index.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_read.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_write.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_types.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_memo.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_memo_write.cpp
  ${PROJECT_SOURCE_DIR}/xbase/xbase_files.cpp)
target_include_directories(xbase_index_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(xbase_index_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(xbase_index_fuzz PRIVATE xb_warnings)
target_link_options(xbase_index_fuzz PRIVATE -fsanitize=fuzzer)
set(xb_fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/index)
file(MAKE_DIRECTORY ${xb_fuzz_work})
add_test(NAME xbase_index_fuzz
  COMMAND xbase_index_fuzz -seed=1 -runs=100000 -max_total_time=60
          -max_len=8192 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus/
          ${xb_fuzz_work} ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/index)
set_tests_properties(xbase_index_fuzz PROPERTIES TIMEOUT 300)
