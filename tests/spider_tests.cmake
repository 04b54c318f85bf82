# Tests against a sharded table (scripts/test_spider.sh): a head node with
# the Spider engine and three data nodes. ctest starts them before the first
# such test (fixture "spider") and stops them after the last, also when
# tests fail. The nodes live in /tmp/xbsp-<hash of the folder>, as the
# script derives it, so the sockets are known here; the head's is the
# tests' default server.
set(XB_SPIDER_DIR ${CMAKE_BINARY_DIR}/testspider)
string(MD5 xb_spider_hash "${XB_SPIDER_DIR}")
string(SUBSTRING "${xb_spider_hash}" 0 12 xb_spider_hash)
set(XB_SPIDER_HOME /tmp/xbsp-${xb_spider_hash})

add_test(NAME spider_start
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test_spider.sh start
                 ${XB_SPIDER_DIR})
set_tests_properties(spider_start PROPERTIES
  FIXTURES_SETUP spider LABELS spider RUN_SERIAL TRUE TIMEOUT 300)
add_test(NAME spider_stop
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test_spider.sh stop
                 ${XB_SPIDER_DIR})
set_tests_properties(spider_stop PROPERTIES
  FIXTURES_CLEANUP spider LABELS spider RUN_SERIAL TRUE TIMEOUT 120)

add_executable(spider_import_test spider_import_test.cpp)
target_link_libraries(spider_import_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(spider_import_test PRIVATE xb_warnings)
target_compile_definitions(spider_import_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XB_SPIDER_HOME="${XB_SPIDER_HOME}")
add_dependencies(spider_import_test xbimport)
gtest_discover_tests(spider_import_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES
    FIXTURES_REQUIRED spider
    LABELS spider
    RUN_SERIAL TRUE
    TIMEOUT 300
    ENVIRONMENT MYSQL_UNIX_PORT=${XB_SPIDER_HOME}/node0/mysqld.sock)
