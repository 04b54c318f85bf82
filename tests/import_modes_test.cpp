// --ignore, --replace, --upsert and --delete-missing against a table that
// holds rows: every transfer (INSERT statements in batches and one by one,
// LOAD DATA, LOAD DATA LOCAL, a --sql script replayed by the client) must
// leave the rows that the same mode done by hand in SQL leaves, and the
// line of counts must say what the server did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// The table before the load: ids 1..6, and a child table whose foreign
// key follows deletions of its parent rows.
void make_tables() {
  ASSERT_TRUE(
      sql_exec("CREATE TABLE t (ID int PRIMARY KEY, NAME varchar(10), N int) "
               "ENGINE=InnoDB"));
  ASSERT_TRUE(
      sql_exec("INSERT INTO t VALUES (1,'one',1),(2,'two',2),(3,'three',3),"
               "(4,'four',4),(5,'five',5),(6,'six',6)"));
}

// The file: ids 2 (same values), 3 (changed), 7, 8 (new), 9 twice.
const std::vector<std::vector<std::string>> FILE_ROWS = {
    {"2", "two", "2"},   {"3", "THREE", "33"}, {"7", "seven", "7"},
    {"8", "eight", "8"}, {"9", "nine", "9"},   {"9", "NINE", "99"}};

// The same load by hand, as SQL: the file's records as one VALUES list.
std::string values_list() {
  std::string text;
  for (const auto& row : FILE_ROWS) {
    if (!text.empty()) text += ',';
    text += "(" + row[0] + ",'" + row[1] + "'," + row[2] + ")";
  }
  return text;
}

struct mode_case {
  std::vector<std::string> options;
  std::vector<std::string> by_hand;  // statements on a copy of the table
  std::string counts;                // the line's mode parts
};

struct transfer_path {
  const char* name;
  std::vector<std::string> options;
  bool script;
};

}  // namespace

TEST(XbimportModes, EveryModeLeavesTheRowsOfTheSameModeDoneByHand) {
  scoped_file file("modes.dbf");
  scoped_file script("modes.sql");
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"ID", 'N', 5, 0}, {"NAME", 'C', 10, 0}, {"N", 'N', 5, 0}},
      FILE_ROWS));
  const std::string values = values_list();
  const mode_case modes[] = {
      {{"--ignore"},
       {"INSERT IGNORE INTO h VALUES " + values},
       "Records: 6  Loaded: 3  Deleted: 0  Refused: 0  Skipped: 3  "
       "Warnings: 0\n"},
      {{"--replace"},
       {"REPLACE INTO h VALUES " + values},
       // The server counts no replacement by an equal row (id 2).
       "Records: 6  Loaded: 4  Deleted: 0  Refused: 0  Replaced: 2  "
       "Warnings: 0\n"},
      {{"--upsert"},
       {"INSERT INTO h VALUES " + values +
        " ON DUPLICATE KEY UPDATE NAME=VALUES(NAME), N=VALUES(N)"},
       "Records: 6  Loaded: 3  Deleted: 0  Refused: 0  Updated: 2  "
       "Unchanged: 1  Warnings: 0\n"},
      {{"--upsert", "--delete-missing"},
       {"INSERT INTO h VALUES " + values +
            " ON DUPLICATE KEY UPDATE NAME=VALUES(NAME), N=VALUES(N)",
        "DELETE FROM h WHERE ID NOT IN (2,3,7,8,9)"},
       "Records: 6  Loaded: 3  Deleted: 0  Refused: 0  Updated: 2  "
       "Unchanged: 1  Removed: 4  Warnings: 0\n"},
  };
  const transfer_path paths[] = {
      {"batches", {}, false},
      {"one by one", {"--batch=1"}, false},
      {"a statement a record", {"--max-statement-size=4096"}, false},
      {"LOAD DATA", {"-q"}, false},
      {"LOAD DATA LOCAL", {"-q", "--local"}, false},
      {"script", {"--sql=" + script.path}, true},
  };
  for (const mode_case& m : modes) {
    for (const transfer_path& p : paths) {
      SCOPED_TRACE(testing::PrintToString(m.options) + " " + p.name);
      const bool deletes = m.options.size() > 1;
      scoped_database db;
      ASSERT_NO_FATAL_FAILURE(make_tables());
      ASSERT_TRUE(sql_exec("CREATE TABLE h LIKE t"));
      ASSERT_TRUE(sql_exec("INSERT INTO h SELECT * FROM t"));
      for (const std::string& statement : m.by_hand) {
        ASSERT_TRUE(sql_exec(statement)) << statement;
      }
      std::vector<std::string> args = {"-d", db.name, "-t", "t", "--report"};
      args.insert(args.end(), m.options.begin(), m.options.end());
      args.insert(args.end(), p.options.begin(), p.options.end());
      args.push_back(file.path);
      const run_result r = run_xbimport(args);
      if (p.script && deletes) {
        // The deletion needs the server's own view of the table.
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.out.find("not with -c or --sql"))
            << r.out;
        continue;
      }
      ASSERT_EQ(0, r.status) << r.out << r.err;
      if (p.script) {
        const run_result load =
            run_program({"/usr/bin/mariadb", "--no-defaults", db.name},
                        read_bytes(script.path));
        ASSERT_EQ(0, load.status) << load.err;
      } else {
        EXPECT_NE(std::string::npos, r.out.find(m.counts)) << r.out;
      }
      EXPECT_EQ(table_text("SELECT * FROM h ORDER BY ID"),
                table_text("SELECT * FROM t ORDER BY ID"));
    }
  }
}

TEST(XbimportModes, UpsertNeedsAKeyAndNothingChangesWithoutOne) {
  scoped_database db;
  scoped_file file("nokey.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 5, 0}}, {{"1"}, {"2"}}));
  ASSERT_TRUE(sql_exec("CREATE TABLE t (ID int)"));
  ASSERT_TRUE(sql_exec("INSERT INTO t VALUES (5)"));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"-q"}, {"--delete-missing"}}) {
    SCOPED_TRACE(testing::PrintToString(extra));
    std::vector<std::string> args = {"-d", db.name, "-t", "t", "--upsert"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.path);
    const run_result r = run_xbimport(args);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("Table t has no primary or unique key: --upsert "
                         "cannot tell which row a record updates"))
        << r.err;
    EXPECT_EQ("5\n", table_text("SELECT * FROM t"));
  }
}

TEST(XbimportModes, ARefusedMergeLeavesTheTableAsItWas) {
  // A child row keeps its parent: the deletion of --delete-missing is
  // refused, and the whole merge with it.
  scoped_database db;
  scoped_file file("parents.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"ID", 'N', 5, 0}, {"NAME", 'C', 10, 0}, {"N", 'N', 5, 0}},
      {{"1", "ONE", "11"}}));
  ASSERT_NO_FATAL_FAILURE(make_tables());
  ASSERT_TRUE(
      sql_exec("CREATE TABLE c (P int, FOREIGN KEY (P) REFERENCES t (ID)) "
               "ENGINE=InnoDB"));
  ASSERT_TRUE(sql_exec("INSERT INTO c VALUES (4)"));
  const std::string before = table_text("SELECT * FROM t ORDER BY ID");
  const run_result r =
      run_xbimport({"-d", db.name, "-t", "t", "--upsert", "--delete-missing",
                    "--report", file.path});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Table t was left as it was."))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Loaded: 0  Deleted: 0  Refused: 0  Updated: 0  "
                       "Unchanged: 0  Removed: 0"))
      << r.out;
  EXPECT_EQ(before, table_text("SELECT * FROM t ORDER BY ID"));
  EXPECT_EQ("c\nt\n", table_text("SHOW TABLES"));
}
