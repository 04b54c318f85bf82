# Tests against a three-node Galera cluster (scripts/test_cluster.sh): ctest
# starts it before the first such test (fixture "cluster") and stops it
# after the last, also when tests fail. Its nodes live in
# /tmp/xbgc-<hash of the folder>, as the script derives it, so the sockets
# are known here; node 1's is the tests' default server.
set(XB_CLUSTER_DIR ${CMAKE_BINARY_DIR}/testcluster)
string(MD5 xb_cluster_hash "${XB_CLUSTER_DIR}")
string(SUBSTRING "${xb_cluster_hash}" 0 12 xb_cluster_hash)
set(XB_CLUSTER_HOME /tmp/xbgc-${xb_cluster_hash})

add_test(NAME cluster_start
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test_cluster.sh start
                 ${XB_CLUSTER_DIR})
set_tests_properties(cluster_start PROPERTIES
  FIXTURES_SETUP cluster LABELS cluster RUN_SERIAL TRUE TIMEOUT 300)
add_test(NAME cluster_stop
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test_cluster.sh stop
                 ${XB_CLUSTER_DIR})
set_tests_properties(cluster_stop PROPERTIES
  FIXTURES_CLEANUP cluster LABELS cluster RUN_SERIAL TRUE TIMEOUT 120)

add_executable(cluster_import_test cluster_import_test.cpp)
target_link_libraries(cluster_import_test PRIVATE test_util GTest::gtest_main)
target_link_libraries(cluster_import_test PRIVATE xb_warnings)
target_compile_definitions(cluster_import_test PRIVATE
  XBIMPORT_PATH="$<TARGET_FILE:xbimport>"
  XB_CLUSTER_HOME="${XB_CLUSTER_HOME}")
add_dependencies(cluster_import_test xbimport)
gtest_discover_tests(cluster_import_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES
    FIXTURES_REQUIRED cluster
    LABELS cluster
    RUN_SERIAL TRUE
    TIMEOUT 180
    ENVIRONMENT MYSQL_UNIX_PORT=${XB_CLUSTER_HOME}/node1/mysqld.sock)
