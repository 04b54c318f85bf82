// The throwaway server is what the program tests rely on: reachable the way
// the programs connect, set up as Debian's packaged server, and allowed to
// read and write files for LOAD DATA INFILE.
#include <gtest/gtest.h>
#include <mysql.h>

#include <memory>
#include <string>

#include "tests/test_util.h"

namespace {

struct connection_close {
  void operator()(MYSQL* conn) const { mysql_close(conn); }
};
using connection_ptr = std::unique_ptr<MYSQL, connection_close>;

// The first value of the first row of query on conn; "<error: ...>" or
// "<no row>" when there is none, so a mismatch shows why.
std::string first_value(MYSQL* conn, const std::string& query) {
  if (mysql_query(conn, query.c_str()) != 0) {
    return "<error: " + std::string(mysql_error(conn)) + ">";
  }
  std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> result(
      mysql_store_result(conn), mysql_free_result);
  if (!result) return "<no result>";
  MYSQL_ROW row = mysql_fetch_row(result.get());
  if (!row || !row[0]) return "<no row>";
  return row[0];
}

}  // namespace

TEST(ServerSmoke, ConnectsWithTheClientLibraryDefaults) {
  connection_ptr conn(mysql_init(nullptr));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(mysql_real_connect(conn.get(), nullptr, nullptr, nullptr, nullptr,
                                 0, nullptr, 0))
      << mysql_error(conn.get());
  EXPECT_EQ("1", first_value(conn.get(), "SELECT 1"));
  // No host means the unix socket; the programs' default depends on it.
  EXPECT_NE(std::string::npos,
            std::string(mysql_get_host_info(conn.get())).find("socket"))
      << mysql_get_host_info(conn.get());
}

TEST(ServerSmoke, IsSetUpAsDebiansServer) {
  struct {
    const char* query;
    const char* value;
  } const cases[] = {
      {"SELECT @@character_set_server", "utf8mb4"},
      {"SELECT @@collation_server", "utf8mb4_general_ci"},
      {"SELECT @@sql_mode",
       "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
       "NO_ENGINE_SUBSTITUTION"},
      {"SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA"
       " WHERE SCHEMA_NAME = 'test'",
       "utf8mb4"},
      {"SELECT @@local_infile", "1"},
  };
  connection_ptr conn(test_connect());
  ASSERT_TRUE(conn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.value, first_value(conn.get(), c.query));
  }
}

TEST(ServerSmoke, WritesAndReadsFilesForTheUser) {
  scoped_database db;
  scoped_file outfile("out.txt");
  scoped_file infile("in.txt");
  ASSERT_TRUE(write_bytes(infile.path, "1\tone\n2\t\\N\n"));

  // Both need the FILE privilege and an empty secure_file_priv.
  ASSERT_TRUE(sql_exec("SELECT 'x', 7 INTO OUTFILE '" + outfile.path + "'"));
  EXPECT_EQ("x\t7\n", read_bytes(outfile.path));

  ASSERT_TRUE(sql_exec("CREATE TABLE t (n INT, s VARCHAR(10))"));
  ASSERT_TRUE(sql_exec("LOAD DATA INFILE '" + infile.path + "' INTO TABLE t"));
  auto rows = sql_rows("SELECT n, s FROM t ORDER BY n");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("1", rows[0][0]);
  EXPECT_EQ("one", rows[0][1]);
  EXPECT_EQ("2", rows[1][0]);
  EXPECT_EQ(std::nullopt, rows[1][1]);
}

TEST(ServerSmoke, AnswersOnItsLoopbackPort) {
  int port = test_server_port();
  ASSERT_GT(port, 0) << "no port in $XB_SERVER_DIR/port";
  struct {
    const char* user;
    const char* password;
  } const cases[] = {
      {nullptr, nullptr},  // the login name, as over the socket
      {"xbtest", "xbtest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "login name");
    connection_ptr conn(mysql_init(nullptr));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(mysql_real_connect(conn.get(), "127.0.0.1", c.user, c.password,
                                   "test", static_cast<unsigned int>(port),
                                   nullptr, 0))
        << mysql_error(conn.get());
    EXPECT_NE(std::string::npos,
              std::string(mysql_get_host_info(conn.get())).find("TCP/IP"))
        << mysql_get_host_info(conn.get());
    EXPECT_EQ(std::to_string(port), first_value(conn.get(), "SELECT @@port"));
  }
}
