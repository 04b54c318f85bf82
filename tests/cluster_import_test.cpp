// The built importer against a three-node Galera cluster: records loaded
// through node 1 are read on nodes 2 and 3, in both transfers, into a table
// with a primary key (as Galera wants) and into one without.
//
// The cluster is the one scripts/test_cluster.sh starts for the CTest
// fixture "cluster"; node N's socket is XB_CLUSTER_HOME/nodeN/mysqld.sock,
// and node 1 is the default server of this program (MYSQL_UNIX_PORT), so the
// shared helpers of test_util.h work on node 1.
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

using rows = std::vector<std::vector<std::optional<std::string>>>;

std::string node_socket(int n) {
  return std::string(XB_CLUSTER_HOME) + "/node" + std::to_string(n) +
         "/mysqld.sock";
}

struct connection_close {
  void operator()(MYSQL* conn) const { mysql_close(conn); }
};
using connection_ptr = std::unique_ptr<MYSQL, connection_close>;

struct result_free {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using result_ptr = std::unique_ptr<MYSQL_RES, result_free>;

// The rows of query on node n, read after every write that the cluster has
// committed anywhere (wsrep_sync_wait): what a client of that node sees.
// Empty after an ADD_FAILURE when the node cannot answer.
rows node_rows(int n, const std::string& query) {
  connection_ptr conn(mysql_init(nullptr));
  if (!conn || !mysql_real_connect(conn.get(), nullptr, nullptr, nullptr,
                                   nullptr, 0, node_socket(n).c_str(), 0)) {
    ADD_FAILURE() << "node " << n << ": "
                  << (conn ? mysql_error(conn.get()) : "no memory");
    return {};
  }
  if (mysql_query(conn.get(), "SET SESSION wsrep_sync_wait = 15") != 0 ||
      mysql_query(conn.get(), query.c_str()) != 0) {
    ADD_FAILURE() << "node " << n << ": " << query << ": "
                  << mysql_error(conn.get());
    return {};
  }
  result_ptr result(mysql_store_result(conn.get()));
  if (!result) {
    ADD_FAILURE() << "node " << n << ": no result for " << query;
    return {};
  }
  rows out;
  const unsigned int columns = mysql_num_fields(result.get());
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    std::vector<std::optional<std::string>> values;
    for (unsigned int i = 0; i < columns; i++) {
      if (row[i]) {
        values.emplace_back(std::string(row[i], lengths[i]));
      } else {
        values.emplace_back(std::nullopt);
      }
    }
    out.push_back(std::move(values));
  }
  return out;
}

void put_le(std::string* bytes, std::size_t at, std::uint32_t value,
            int width) {
  for (int i = 0; i < width; i++) {
    (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// A table of ID N(6,0) and NAME C(10) with records 1 to count, NAME "n<ID>";
// every tenth record is deleted. Written as bytes: header (32), two
// descriptors (32 each), 0x0D, records of 17 bytes, 0x1A.
std::string numbered_table(int count) {
  const int header = 32 + 2 * 32 + 1;
  std::string bytes(header, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;
  bytes[2] = 1;
  bytes[3] = 1;
  put_le(&bytes, 4, static_cast<std::uint32_t>(count), 4);
  put_le(&bytes, 8, header, 2);
  put_le(&bytes, 10, 1 + 6 + 10, 2);
  bytes.replace(32, 2, "ID");
  bytes[32 + 11] = 'N';
  bytes[32 + 16] = 6;
  bytes.replace(64, 4, "NAME");
  bytes[64 + 11] = 'C';
  bytes[64 + 16] = 10;
  bytes[96] = 0x0D;
  for (int id = 1; id <= count; id++) {
    const std::string number = std::to_string(id);
    const std::string name = "n" + number;
    bytes += id % 10 == 0 ? '*' : ' ';
    bytes += std::string(6 - number.size(), ' ') + number;
    bytes += name + std::string(10 - name.size(), ' ');
  }
  bytes += '\x1A';
  return bytes;
}

// The live rows of numbered_table(count), as SELECT ID, NAME ORDER BY ID
// returns them.
rows numbered_rows(int count) {
  rows out;
  for (int id = 1; id <= count; id++) {
    if (id % 10 != 0)
      out.push_back({std::to_string(id), "n" + std::to_string(id)});
  }
  return out;
}

}  // namespace

TEST(ClusterImport, RowsLoadedOnOneNodeAreReadOnTheOthers) {
  scoped_database db;
  scoped_file input("numbered.dbf");
  const int count = 500;
  ASSERT_TRUE(write_bytes(input.path, numbered_table(count)));
  struct {
    const char* what;
    std::vector<std::string> words;
    const char* key;  // the column of the primary key, or none
  } const cases[] = {
      {"normal, primary key", {"-c", "-p", "ID"}, "ID"},
      {"normal, no key", {"-c"}, nullptr},
      {"quick, primary key", {"-c", "-q", "-p", "ID"}, "ID"},
      {"quick, no key", {"-c", "-q"}, nullptr},
      {"one statement per record", {"-c", "--batch=1", "-p", "ID"}, "ID"},
      {"local stream, primary key", {"-c", "-q", "--local", "-p", "ID"}, "ID"},
      {"local stream, no key", {"-c", "-q", "--local"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {
        XBIMPORT_PATH, "--socket=" + node_socket(1), "-d", db.name, "-t", "t"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back(input.path);
    run_result r = run_program(argv);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("", r.err);

    for (int node = 1; node <= 3; node++) {
      SCOPED_TRACE(testing::Message() << "node " << node);
      EXPECT_EQ(numbered_rows(count),
                node_rows(node, "SELECT ID, NAME FROM `" + db.name +
                                    "`.t ORDER BY ID"));
      // Only InnoDB tables replicate; the key is what -p asked for.
      EXPECT_EQ((rows{{"InnoDB"}}),
                node_rows(node,
                          "SELECT ENGINE FROM information_schema.TABLES"
                          " WHERE TABLE_SCHEMA = '" +
                              db.name + "' AND TABLE_NAME = 't'"));
      EXPECT_EQ(c.key ? rows{{c.key}} : rows{},
                node_rows(node,
                          "SELECT COLUMN_NAME FROM "
                          "information_schema.KEY_COLUMN_USAGE WHERE "
                          "TABLE_SCHEMA = '" +
                              db.name + "' AND CONSTRAINT_NAME = 'PRIMARY'"));
    }
  }
}

// Runs statement on node n. Returns false after an ADD_FAILURE.
bool node_exec(int n, const std::string& statement) {
  connection_ptr conn(mysql_init(nullptr));
  if (!conn ||
      !mysql_real_connect(conn.get(), nullptr, nullptr, nullptr, nullptr, 0,
                          node_socket(n).c_str(), 0) ||
      mysql_query(conn.get(), statement.c_str()) != 0) {
    ADD_FAILURE() << "node " << n << ": " << statement << ": "
                  << (conn ? mysql_error(conn.get()) : "no memory");
    return false;
  }
  return true;
}

TEST(ClusterImport, CommitsStayWithinTheWriteSetLimit) {
  // A node that refuses write-sets of more than 20,000 rows: the normal
  // transfer commits every 10,000 records and loads them all; one LOAD DATA
  // is one write-set and is refused whole.
  scoped_database db;
  scoped_file input("numbered.dbf");
  const int count = 30000;
  ASSERT_TRUE(write_bytes(input.path, numbered_table(count)));
  ASSERT_TRUE(node_exec(1, "SET GLOBAL wsrep_max_ws_rows = 20000"));
  const run_result normal =
      run_program({XBIMPORT_PATH, "--socket=" + node_socket(1), "-d", db.name,
                   "-t", "t", "-c", "-p", "ID", input.path});
  const run_result quick =
      run_program({XBIMPORT_PATH, "--socket=" + node_socket(1), "-d", db.name,
                   "-t", "q", "-c", "-q", "-p", "ID", input.path});
  node_exec(1, "SET GLOBAL wsrep_max_ws_rows = 0");
  EXPECT_EQ(0, normal.status) << normal.err;
  EXPECT_EQ((rows{{std::to_string(numbered_rows(count).size())}}),
            node_rows(2, "SELECT COUNT(*) FROM `" + db.name + "`.t"));
  EXPECT_EQ(1, quick.status) << quick.err;
}

TEST(ClusterImport, LoadIntoAnExistingTableThroughAnotherNode) {
  scoped_database db;
  scoped_file input("numbered.dbf");
  ASSERT_TRUE(write_bytes(input.path, numbered_table(30)));
  // Made through node 1, loaded through node 3 without -c, read on node 2.
  ASSERT_TRUE(
      sql_exec("CREATE TABLE t (ID int PRIMARY KEY, NAME varchar(10))"));
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick" : "normal");
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    std::vector<std::string> argv = {
        XBIMPORT_PATH, "--socket=" + node_socket(3), "-d", db.name, "-t", "t",
        input.path};
    if (quick) argv.insert(argv.begin() + 1, "-q");
    run_result r = run_program(argv);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(numbered_rows(30), node_rows(2, "SELECT ID, NAME FROM `" +
                                                  db.name + "`.t ORDER BY ID"));
  }
}
