// The built importer against a sharded table: a Spider table on a head node
// whose partitions (PARTITION BY KEY(ID)) live on three data nodes. Each
// load through the head is compared with the same load of the same file
// into a plain table of one server: the union of the data nodes' rows must
// equal the plain table's, row for row, and the two runs must print the
// same line of counts and the same messages.
//
// The nodes are the ones scripts/test_spider.sh starts for the CTest
// fixture "spider"; node N's socket is XB_SPIDER_HOME/nodeN/mysqld.sock,
// node 0 is the head and the default server of this program
// (MYSQL_UNIX_PORT), so the shared helpers of test_util.h work on the head,
// and the plain tables live there too.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

using rows = std::vector<std::vector<std::optional<std::string>>>;

constexpr int DATA_NODES = 3;

std::string node_socket(int n) {
  return std::string(XB_SPIDER_HOME) + "/node" + std::to_string(n) +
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

// A connection to node n, or null after an ADD_FAILURE.
connection_ptr node_connect(int n) {
  connection_ptr conn(mysql_init(nullptr));
  if (!conn ||
      !mysql_real_connect(conn.get(), nullptr, nullptr, nullptr, nullptr, 0,
                          node_socket(n).c_str(), CLIENT_MULTI_STATEMENTS)) {
    ADD_FAILURE() << "node " << n << ": "
                  << (conn ? mysql_error(conn.get()) : "no memory");
    return nullptr;
  }
  return conn;
}

// Runs statements (';'-separated) on node n. Returns false after an
// ADD_FAILURE.
bool node_exec(int n, const std::string& statements) {
  connection_ptr conn = node_connect(n);
  if (!conn) return false;
  if (mysql_query(conn.get(), statements.c_str()) != 0) {
    ADD_FAILURE() << "node " << n << ": " << statements << ": "
                  << mysql_error(conn.get());
    return false;
  }
  // Every result of every statement is read, so that a later one that
  // fails is seen.
  for (;;) {
    result_ptr result(mysql_store_result(conn.get()));
    const int next = mysql_next_result(conn.get());
    if (next < 0) return true;
    if (next > 0) {
      ADD_FAILURE() << "node " << n << ": " << statements << ": "
                    << mysql_error(conn.get());
      return false;
    }
  }
}

// The rows of query on node n. Empty after an ADD_FAILURE.
rows node_rows(int n, const std::string& query) {
  connection_ptr conn = node_connect(n);
  if (!conn) return {};
  if (mysql_query(conn.get(), query.c_str()) != 0) {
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

// A table of three fields, ID N(8,0), NAME C(20) and V N(10,2), with
// records 1 to count: NAME "name <ID>" (every seventh with a quote), V
// ID * 1.25; every tenth record is deleted. Written as bytes: header (32),
// three descriptors (32 each), 0x0D, records of 39 bytes, 0x1A.
std::string three_field_table(int count) {
  const int header = 32 + 3 * 32 + 1;
  std::string bytes(header, '\0');
  bytes[0] = 0x03;
  bytes[1] = 125;
  bytes[2] = 6;
  bytes[3] = 1;
  put_le(&bytes, 4, static_cast<std::uint32_t>(count), 4);
  put_le(&bytes, 8, header, 2);
  put_le(&bytes, 10, 1 + 8 + 20 + 10, 2);
  const struct {
    const char* name;
    char type;
    int length, decimals;
  } fields[] = {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"V", 'N', 10, 2}};
  for (int f = 0; f < 3; f++) {
    const std::size_t at = 32 + 32 * static_cast<std::size_t>(f);
    bytes.replace(at, std::string(fields[f].name).size(), fields[f].name);
    bytes[at + 11] = fields[f].type;
    bytes[at + 16] = static_cast<char>(fields[f].length);
    bytes[at + 17] = static_cast<char>(fields[f].decimals);
  }
  bytes[header - 1] = 0x0D;
  auto right = [](const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
  };
  const char* const QUARTERS[] = {"00", "25", "50", "75"};
  for (int id = 1; id <= count; id++) {
    const std::string number = std::to_string(id);
    const std::string name =
        (id % 7 == 0 ? "O'name " : "name ") + number;  // at most 14 bytes
    const std::string v = std::to_string(id + id / 4) + "." + QUARTERS[id % 4];
    bytes += id % 10 == 0 ? '*' : ' ';
    bytes += right(number, 8);
    bytes += name + std::string(20 - name.size(), ' ');
    bytes += right(v, 10);
  }
  bytes += '\x1A';
  return bytes;
}

constexpr char COLUMNS[] =
    "(ID int PRIMARY KEY, NAME varchar(20), V "
    "decimal(10,2))";

// The sharded table `t` of a test's database, made afresh: on each data
// node a database of the same name with a plain table t, on the head a
// Spider table t with one partition per data node. The data nodes'
// databases go with the guard (the head's goes with scoped_database).
struct sharded_table {
  std::string database;
  explicit sharded_table(const std::string& db) : database(db) {
    for (int n = 1; n <= DATA_NODES; n++) {
      node_exec(n, "DROP DATABASE IF EXISTS `" + database +
                       "`; CREATE DATABASE `" + database + "`; CREATE TABLE `" +
                       database + "`.t " + COLUMNS);
    }
    std::string partitions;
    for (int n = 1; n <= DATA_NODES; n++) {
      partitions += std::string(n > 1 ? ", " : "") + "PARTITION p" +
                    std::to_string(n) + " COMMENT='srv \"data" +
                    std::to_string(n) + "\"'";
    }
    node_exec(0, "CREATE TABLE `" + database + "`.t " + COLUMNS +
                     " ENGINE=SPIDER COMMENT='database \"" + database +
                     "\", table \"t\"' PARTITION BY KEY(ID) (" + partitions +
                     ")");
  }
  ~sharded_table() {
    for (int n = 1; n <= DATA_NODES; n++) {
      node_exec(n, "DROP DATABASE IF EXISTS `" + database + "`");
    }
  }
  sharded_table(const sharded_table&) = delete;
  sharded_table& operator=(const sharded_table&) = delete;

  // Every row of every data node, sorted by ID: what the shards hold
  // together. A row on two shards shows twice.
  rows union_of_shards() const {
    rows all;
    for (int n = 1; n <= DATA_NODES; n++) {
      rows part = node_rows(n, "SELECT ID, NAME, V FROM `" + database + "`.t");
      all.insert(all.end(), part.begin(), part.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return std::stol(a[0].value_or("0")) < std::stol(b[0].value_or("0"));
    });
    return all;
  }
};

// IDs of rows put in the target before a load, when the case asks for
// it: records of these IDs (those the file has) are refused by the normal
// transfer (duplicate keys) and replace the rows in a quick load. Some are
// close enough for statements in a row to be refused, the first and the
// last of the file's statements among them.
constexpr int CLASHING_IDS[] = {4, 61, 133, 207, 3001, 5555, 5999};

// " VALUES ..." with the rows of CLASHING_IDS.
std::string clashing_rows() {
  std::string values = " VALUES ";
  for (int id : CLASHING_IDS) {
    values += std::string(id == CLASHING_IDS[0] ? "" : ", ") + "(" +
              std::to_string(id) + ", 'was here', 1)";
  }
  return values;
}

// One way of loading: the importer's options for it, the records in the
// file, and whether the target already holds rows of IDs in the file.
struct load_case {
  const char* what;
  std::vector<std::string> words;
  int records;
  bool clashes;
};

// The runs of one load case, one per file, in order, into table (a name of
// database db on the head).
std::vector<run_result> run_load(const load_case& c, const std::string& db,
                                 const std::string& table,
                                 const std::vector<std::string>& files) {
  std::vector<run_result> results;
  for (const std::string& file : files) {
    std::vector<std::string> argv = {
        XBIMPORT_PATH, "--socket=" + node_socket(0), "-d", db, "-t", table,
        "--report"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back(file);
    results.push_back(run_program(argv));
  }
  return results;
}

// The number after "name: " in the line of counts, or -1.
long count_of(const std::string& out, const std::string& name) {
  const std::size_t at = out.find(name + ": ");
  if (at == std::string::npos) return -1;
  return std::stol(out.substr(at + name.size() + 2));
}

}  // namespace

TEST(SpiderImport, ShardsHoldWhatOneServerHolds) {
  const load_case cases[] = {
      {"default batch", {}, 12000, false},
      {"default batch, refused records", {}, 6000, true},
      {"statements cut small, refused records",
       {"--max-statement-size=4096"},
       6000,
       true},
      {"one statement per record", {"--batch=1"}, 300, true},
      {"quick, local stream", {"-q", "--local"}, 6000, true},
      {"quick, file read by the head", {"-q"}, 3000, true},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    sharded_table shards(db.name);
    scoped_file input("three.dbf");
    ASSERT_TRUE(write_bytes(input.path, three_field_table(c.records)));
    ASSERT_TRUE(sql_exec(std::string("CREATE TABLE plain ") + COLUMNS));
    if (c.clashes) {
      ASSERT_TRUE(sql_exec("INSERT INTO plain" + clashing_rows()));
      ASSERT_TRUE(sql_exec("INSERT INTO t" + clashing_rows()));
    }
    long before = 0, clashing = 0;
    for (int id : CLASHING_IDS) {
      before += c.clashes ? 1 : 0;
      clashing += c.clashes && id <= c.records ? 1 : 0;
    }

    const std::vector<run_result> plain =
        run_load(c, db.name, "plain", {input.path});
    const std::vector<run_result> sharded =
        run_load(c, db.name, "t", {input.path});
    ASSERT_EQ(plain.size(), sharded.size());
    for (std::size_t i = 0; i < plain.size(); i++) {
      EXPECT_EQ(0, plain[i].status) << plain[i].err;
      EXPECT_EQ(0, sharded[i].status) << sharded[i].err;
      EXPECT_EQ(plain[i].out, sharded[i].out);
      EXPECT_EQ(plain[i].err, sharded[i].err);
    }

    const rows expected = sql_rows("SELECT ID, NAME, V FROM plain ORDER BY ID");
    const rows got = shards.union_of_shards();
    EXPECT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got) << "the shards differ from the plain table";
    // The table is spread: every data node holds part of it.
    for (int n = 1; n <= DATA_NODES; n++) {
      EXPECT_NE((rows{{"0"}}),
                node_rows(n, "SELECT COUNT(*) FROM `" + db.name + "`.t"))
          << "data node " << n;
    }
    // The line of counts is true: Loaded is what the table gained, and
    // every live record is loaded, refused or replaced a row.
    long loaded = 0, refused = 0, replaced = 0;
    for (const run_result& r : sharded) {
      loaded += count_of(r.out, "Loaded");
      refused += count_of(r.out, "Refused");
      if (count_of(r.out, "Replaced") > 0) {
        replaced += count_of(r.out, "Replaced");
      }
    }
    const long live = c.records - c.records / 10;
    EXPECT_EQ(static_cast<long>(got.size()) - before, loaded);
    EXPECT_EQ(live, loaded + refused + replaced);
    EXPECT_EQ(clashing, refused + replaced);
  }
}

TEST(SpiderImport, TriggerThatWritesToShards) {
  // The target is a plain table whose trigger copies every row into the
  // sharded one: the target's engine keeps savepoints, the transaction's
  // second engine does not, which the server says at the second
  // statement's SAVEPOINT. Records the target refuses reach no shard.
  scoped_database db;
  sharded_table shards(db.name);
  scoped_file input("three.dbf");
  const int records = 6000;
  ASSERT_TRUE(write_bytes(input.path, three_field_table(records)));
  ASSERT_TRUE(sql_exec(std::string("CREATE TABLE logged ") + COLUMNS));
  ASSERT_TRUE(sql_exec("INSERT INTO logged" + clashing_rows()));
  ASSERT_TRUE(
      sql_exec("CREATE TRIGGER copy AFTER INSERT ON logged FOR EACH ROW "
               "INSERT INTO t VALUES (NEW.ID, NEW.NAME, NEW.V)"));
  const run_result r = run_load({"trigger", {}, records, true}, db.name,
                                "logged", {input.path})[0];
  EXPECT_EQ(0, r.status) << r.err;
  const long live = records - records / 10;
  const long clashing = sizeof CLASHING_IDS / sizeof CLASHING_IDS[0];
  EXPECT_NE(std::string::npos,
            r.out.find("Loaded: " + std::to_string(live - clashing) +
                       "  Deleted: " + std::to_string(records / 10) +
                       "  Refused: " + std::to_string(clashing) + " "))
      << r.out;
  EXPECT_EQ(
      sql_rows(
          "SELECT ID, NAME, V FROM logged WHERE NAME <> 'was here' ORDER BY ID"),
      shards.union_of_shards());
  EXPECT_EQ((rows{{std::to_string(live)}}),
            sql_rows("SELECT COUNT(*) FROM logged"));
}

// Several files in one run, two at once, and --upsert into rows that are
// there: the shards end up holding what one server holds after the same
// run, and the line of counts says what the server did.
TEST(SpiderImport, SeveralFilesAtOnceAndUpsertsLeaveWhatOneServerHolds) {
  struct {
    const char* what;
    std::vector<std::string> words;
    bool two_files;
    const char* counts;  // expected in the output of both targets
  } const cases[] = {
      {"two files at once",
       {"--use-threads=2"},
       true,
       "Files: 2  Failed: 0  Not loaded: 0  Records: 6000"},
      {"upsert, batches",
       {"--upsert"},
       false,
       "Records: 3000  Loaded: 2696  Deleted: 300  Refused: 0  Updated: 4  "
       "Unchanged: 0"},
      {"upsert, one statement per record",
       {"--upsert", "--batch=1"},
       false,
       "Records: 3000  Loaded: 2696  Deleted: 300  Refused: 0  Updated: 4  "
       "Unchanged: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_database db;
    sharded_table shards(db.name);
    scoped_file first("first.dbf");
    scoped_file second("second.dbf");
    ASSERT_TRUE(write_bytes(first.path, three_field_table(3000)));
    ASSERT_TRUE(write_bytes(second.path, three_field_table(3000)));
    ASSERT_TRUE(sql_exec(std::string("CREATE TABLE plain ") + COLUMNS));
    ASSERT_TRUE(sql_exec("INSERT INTO plain" + clashing_rows()));
    ASSERT_TRUE(sql_exec("INSERT INTO t" + clashing_rows()));
    std::vector<std::string> files = {first.path};
    if (c.two_files) files.push_back(second.path);
    for (const char* table : {"plain", "t"}) {
      std::vector<std::string> argv = {
          XBIMPORT_PATH, "--socket=" + node_socket(0),
          "-d",          db.name,
          "-t",          table,
          "--report"};
      argv.insert(argv.end(), c.words.begin(), c.words.end());
      argv.insert(argv.end(), files.begin(), files.end());
      const run_result r = run_program(argv);
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_NE(std::string::npos, r.out.find(c.counts)) << table << r.out;
    }
    const rows expected = sql_rows("SELECT ID, NAME, V FROM plain ORDER BY ID");
    EXPECT_TRUE(expected == shards.union_of_shards())
        << "the shards differ from the plain table";
  }
}
