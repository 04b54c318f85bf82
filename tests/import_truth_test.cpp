// Every record exactly once, every run told truly: statements cut at any
// size load the rows of one statement per record; errors about the server
// end the run at once; the line of counts says what the table holds.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/import_fixture.h"

namespace {

// Runs xbimport on xBase files that the tests generate and compares its exit status, its messages,
// its line of counts and the rows left on the server with what the file held. import_into fills in
// the database, table t and --report, so the counts appear in the run's output, while runs that
// need another table or no report call run_xbimport directly. The wide table helpers produce
// records bulky enough to force statements to be cut, and a trigger makes the server refuse chosen
// ones. Each test works in its own scoped_database, but accounts and global variables belong to
// the whole server and have to be put back by hand.
run_result import_into(const scoped_database& db,
                       std::vector<std::string> options,
                       const std::string& path) {
  std::vector<std::string> args = {"-d", db.name, "-t", "t", "--report"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  return run_xbimport(args);
}

// Lines of text that start with prefix, in order.
std::string lines_starting(const std::string& text, const std::string& prefix) {
  // The newline is kept with every line found, so callers can count lines by counting newlines. A
  // last line without one is still returned, since substr stops at the end of the text.
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) {
      found += text.substr(at, end - at + 1);
    }
    at = end + 1;
  }
  return found;
}

// A table of wide records: an ID and eight C(254) fields of quotes and
// backslashes (about 4 KB a record once escaped), record i's texts
// varying with i.
void write_wide_table(const std::string& path, int records) {
  std::vector<import_field> fields = {{"ID", 'N', 6, 0}};
  for (int f = 0; f < 8; f++) {
    fields.push_back({"F" + std::to_string(f), 'C', 254, 0});
  }
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < records; i++) {
    std::vector<std::string> row = {std::to_string(i)};
    for (int f = 0; f < 8; f++) {
      std::string text;
      for (int k = 0; k < 254; k++) {
        // One character in five is a plain letter; the others alternate between backslash and
        // quote and double in size when escaped. An error in escaping, or a cut inside an escaped
        // pair, would therefore change the digest of the row.
        text += ((i * 7 + f * 3 + k) % 5 == 0) ? 'a' : (k % 2 ? '\'' : '\\');
      }
      // Lengths run from 215 to 254, so record sizes differ and the statement limits fall at
      // varying places. No text ends in a blank, so trimming cannot blur the comparison.
      text.resize(static_cast<std::size_t>(254 - (i + f) % 40));
      row.push_back(text);
    }
    rows.push_back(row);
  }
  write_table(path, fields, rows);
}

// Every row of t as its ID and a digest of its texts, in ID order.
std::string wide_rows() {
  // The second sort key fixes the order of rows that share an ID. A record loaded twice then shows
  // as an extra line and a lost one as a gap, and both break a plain string comparison.
  return table_text(
      "SELECT ID, MD5(CONCAT(F0,F1,F2,F3,F4,F5,F6,F7)) FROM t ORDER BY ID, 2");
}

// The wide table t, empty, whose trigger refuses the records whose ID is a
// multiple of 97.
void make_refusing_table(const scoped_database& db, const std::string& path) {
  // The table is made by xbimport itself, so its columns match the file. The trigger can only be
  // created once the table exists, and it survives the DELETE that empties the table between runs.
  run_result made =
      run_xbimport({"-cc", "-d", db.name, "-t", "t", path.c_str()});
  ASSERT_EQ(0, made.status) << made.err;
  ASSERT_TRUE(
      sql_exec("CREATE TRIGGER refuse BEFORE INSERT ON t FOR EACH ROW "
               "IF NEW.ID % 97 = 0 THEN SIGNAL SQLSTATE '45000' SET "
               "MESSAGE_TEXT = 'multiple of 97'; END IF"));
}

// One record per statement gives the reference: its rows, its refusals and its output. Every other
// way of cutting must reproduce all three exactly, so a refusal inside a larger statement may
// neither drag its neighbours along nor load them twice.
TEST(XbimportTruth, EveryRecordOnceWhereverStatementsAreCut) {
  scoped_database db;
  scoped_file file("wide.dbf");
  // A failed ASSERT in a helper returns from that helper only; this wrapper ends the test as well,
  // instead of letting it run on without its file.
  ASSERT_NO_FATAL_FAILURE(write_wide_table(file.path, 700));
  ASSERT_NO_FATAL_FAILURE(make_refusing_table(db, file.path));

  run_result single = import_into(db, {"--batch=1"}, file.path);
  ASSERT_EQ(0, single.status) << single.err;
  const std::string rows = wide_rows();
  const std::string refused =
      lines_starting(single.err, "Error sending INSERT in record");
  // IDs run from 0 to 699, and 0, 97, 194, 291, 388, 485, 582 and 679 are multiples of 97. That
  // makes 8 refused and 700 - 8 = 692 loaded.
  EXPECT_EQ(8u, std::count(refused.begin(), refused.end(), '\n'));
  EXPECT_NE(std::string::npos,
            single.out.find("Records: 700  Loaded: 692  Deleted: 0  "
                            "Refused: 8  Warnings: 0\n"));

  // The limits put the cuts in different places. With 9000 bytes, for example, two of these
  // records fit into a statement but three do not, as one takes roughly 3.2 to 3.7 KB once
  // escaped.
  const std::vector<std::vector<std::string>> paths = {
      {},
      {"--batch=7"},
      {"--batch=100"},
      {"--max-statement-size=65536"},
      {"--max-statement-size=9000"},
      {"--max-statement-size=20000", "--batch=3"},
  };
  for (const std::vector<std::string>& options : paths) {
    const std::string name = options.empty() ? "default" : options.back();
    // The rows are deleted rather than the table recreated, because dropping the table would take
    // its trigger along.
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    run_result r = import_into(db, options, file.path);
    EXPECT_EQ(0, r.status) << name << "\n" << r.err;
    EXPECT_EQ(rows, wide_rows()) << name;
    // The messages are compared as text and in order, so a refused record must be reported under
    // the same number whatever statement it travelled in.
    EXPECT_EQ(refused, lines_starting(r.err, "Error sending INSERT in record"))
        << name;
    EXPECT_EQ(single.out, r.out) << name;
  }
}

// The size limit is hit by single records, which no cutting between records can help. Such a
// record is refused by itself, and the one between the two large ones must still load, with and
// without batches.
TEST(XbimportTruth, RecordLargerThanAStatementIsRefusedWithItsSize) {
  scoped_database db;
  scoped_file file("wide.dbf");
  // Records 0 and 2 take more than 4096 bytes once escaped; 1 does not.
  std::vector<import_field> fields = {{"ID", 'N', 6, 0}};
  for (int f = 0; f < 8; f++) {
    fields.push_back({"F" + std::to_string(f), 'C', 254, 0});
  }
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 3; i++) {
    rows.push_back({std::to_string(i)});
    for (int f = 0; f < 8; f++) {
      // Eight texts of 254 quotes double to 8 * 2 * 254 = 4064 bytes when escaped. The quotes and
      // commas around them and the INSERT itself take the statement past 4096, while the record of
      // short texts stays far below.
      rows.back().push_back(i == 1 ? "short" : std::string(254, '\''));
    }
  }
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, fields, rows));
  run_result made =
      run_xbimport({"-cc", "-d", db.name, "-t", "t", file.path.c_str()});
  ASSERT_EQ(0, made.status) << made.err;

  for (const char* batch : {"--batch=1", "--batch=5000"}) {
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    run_result r =
        import_into(db, {batch, "--max-statement-size=4096"}, file.path);
    EXPECT_EQ(0, r.status) << batch;
    // Record numbers and the limit of 4096 are fixed here, but the statement's size and the
    // server's max_allowed_packet are left open, as the latter depends on the server's
    // configuration.
    EXPECT_TRUE(std::regex_search(
        r.err,
        std::regex("^Record 0000 is [0-9]+ bytes as an INSERT statement, more "
                   "than the 4096 bytes a statement may have "
                   "\\(max_allowed_packet [0-9]+\\)\nRecord 0002 is [0-9]+ "
                   "bytes as an INSERT statement, more than the 4096 bytes a "
                   "statement may have \\(max_allowed_packet [0-9]+\\)\n$")))
        << batch << "\n"
        << r.err;
    EXPECT_EQ("1\n", table_text("SELECT ID FROM t")) << batch;
    EXPECT_NE(std::string::npos,
              r.out.find("Records: 3  Loaded: 1  Deleted: 0  Refused: 2  "
                         "Warnings: 0\n"))
        << r.out;
  }
}

// A second session that holds what it took until the test ends.
struct other_session {
  MYSQL* conn = test_connect();
  ~other_session() {
    // The server rolls back an open transaction when its connection closes, so the locks go even
    // if a failed ASSERT leaves the test early.
    if (conn) mysql_close(conn);
  }
  bool exec(const std::string& statement) {
    return conn && mysql_query(conn, statement.c_str()) == 0;
  }
};

// Two failures that no single record causes: a missing privilege and a lock held elsewhere. Trying
// the remaining records would repeat the same error up to 50 times, so the run has to stop with
// status 1 and must not count any record as refused.
TEST(XbimportTruth, ServerWideFailuresEndTheRunAtOnce) {
  scoped_database db;
  scoped_file file("ids.dbf");
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 50; i++) rows.push_back({std::to_string(i), "x"});
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}}, rows));
  ASSERT_TRUE(
      sql_exec("CREATE TABLE t (ID int PRIMARY KEY, NAME varchar(5)) "
               "ENGINE=InnoDB"));
  // An account outlives the database of the test, so one left by an interrupted run is removed
  // before CREATE USER, which would fail on it.
  ASSERT_TRUE(sql_exec("DROP USER IF EXISTS xbreader@localhost"));
  // SELECT lets the account connect and look at the table, so the failure comes from the INSERT
  // and not from an earlier step.
  ASSERT_TRUE(sql_exec(
      "CREATE USER xbreader@localhost IDENTIFIED BY 'xbreader'; GRANT SELECT "
      "ON " +
      db.name + ".* TO xbreader@localhost"));

  for (const char* batch : {"--batch=1", "--batch=5000"}) {
    SCOPED_TRACE(batch);
    // An account that may not insert: one message, nothing refused.
    run_result denied = import_into(
        db, {batch, "--user=xbreader", "--password=xbreader"}, file.path);
    EXPECT_EQ(1, denied.status);
    EXPECT_EQ(std::string::npos,
              denied.err.find("Error sending INSERT in record"))
        << denied.err;
    EXPECT_NE(std::string::npos,
              denied.err.find("Error sending records to the server at record "
                              "0000; 0 records were committed before it.\n"))
        << denied.err;
    EXPECT_NE(std::string::npos,
              denied.out.find("  Loaded: 0  Deleted: 0  Refused: 0  "))
        << denied.out;

    // A lock held by another session: the first lock wait ends the run.
    ASSERT_TRUE(sql_exec("SET GLOBAL innodb_lock_wait_timeout = 1"));
    // A global timeout applies to sessions opened after it is set, so the xbimport started below
    // waits one second for a lock. This session is new in each round of the loop.
    other_session other;
    ASSERT_TRUE(other.exec("BEGIN"));
    // The row is never committed, but its primary key is locked. The load has to wait when it
    // reaches the record with ID 30, the thirtieth of the file.
    ASSERT_TRUE(other.exec("INSERT INTO " + db.name + ".t VALUES (30, 'y')"));
    run_result locked = import_into(db, {batch}, file.path);
    // Put back to InnoDB's default of 50 seconds before the results are checked, so a failed check
    // cannot leave the short timeout on the server.
    ASSERT_TRUE(sql_exec("SET GLOBAL innodb_lock_wait_timeout = 50"));
    EXPECT_EQ(1, locked.status);
    EXPECT_NE(std::string::npos, locked.err.find("Lock wait timeout"))
        << locked.err;
    EXPECT_EQ(std::string::npos,
              locked.err.find("Error sending INSERT in record"))
        << locked.err;
    // The lock on key 30 has to be released before the DELETE at the end of the round, which would
    // otherwise wait for it.
    ASSERT_TRUE(other.exec("ROLLBACK"));
    // Without batches the records before the lock are in the table for
    // good; with them, the open transaction is rolled back.
    const std::string held = table_text("SELECT COUNT(*) FROM t");
    // table_text ends the count with a newline, which is cut off here. With --batch=1 the 29
    // records before the lock stay, so "29\n" becomes "Loaded: 29  "; the two blanks keep a
    // shorter number from matching the start of a longer one.
    EXPECT_NE(
        std::string::npos,
        locked.out.find("Loaded: " + held.substr(0, held.size() - 1) + "  "))
        << locked.out << held;
    // The next round loads the same IDs, which would collide with the primary keys of any rows
    // left behind.
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
  }
  ASSERT_TRUE(sql_exec("DROP USER xbreader@localhost"));
}

// The number of selected fields counts, not the number in the file: the same file is refused with
// all three fields and loads once -o picks two.
TEST(XbimportTruth, ColumnCountIsCheckedBeforeTheFirstRecord) {
  scoped_database db;
  scoped_file file("three.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"A", 'C', 3, 0}, {"B", 'C', 3, 0}, {"C", 'C', 3, 0}},
      {{"a", "b", "c"}, {"d", "e", "f"}}));
  ASSERT_TRUE(sql_exec("CREATE TABLE t (A varchar(3), B varchar(3))"));
  run_result r = import_into(db, {}, file.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Table t has 2 columns, but 3 fields of the file are selected: the "
      "records cannot be loaded into it\n",
      r.err);
  EXPECT_EQ("", table_text("SELECT * FROM t"));
  // Two fields selected: they load.
  run_result two = import_into(db, {"-o", "A,B"}, file.path);
  EXPECT_EQ(0, two.status) << two.err;
  EXPECT_EQ("a|b\nd|e\n", table_text("SELECT * FROM t ORDER BY A"));
}

// The server complains about the value 'abc', and its message names a table. The user must read
// the name given with -t there, never one starting with xbimport_, and the text must not depend on
// the batch size or on whether -c is given.
TEST(XbimportTruth, MessagesNameTheUsersTable) {
  scoped_database db;
  scoped_file file("n.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"N", 'N', 5, 0}}, {{"1"}, {"abc"}, {"3"}}));
  std::vector<std::string> errors;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-c"}, {"-c", "--batch=1"}}) {
    run_result r = import_into(db, options, file.path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("xbimport_")) << r.err;
    errors.push_back(r.err);
  }
  EXPECT_EQ(errors[0], errors[1]);
  EXPECT_NE(std::string::npos, errors[0].find("`" + db.name + "`.`t`.`N`"))
      << errors[0];
  // Into the existing table, without -c: the same messages.
  run_result plain = import_into(db, {}, file.path);
  // This run adds its rows to the table left by the last run with -c, so the column is the same
  // one and the messages can be compared directly.
  EXPECT_EQ(errors[0], plain.err);
}

// LOAD DATA reports differently from INSERT: rows with a key already present are replaced and
// counted as such, and one bad value costs the whole load. Both are checked with and without
// --local.
TEST(XbimportTruth, QuickLoadsTellReplacedRowsAndWholeRefusals) {
  scoped_database db;
  scoped_file keys("keys.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(keys.path, {{"ID", 'N', 4, 0}, {"NAME", 'C', 5, 0}},
                  {{"1", "a"}, {"1", "b"}, {"2", "c"}, {"2", "d"}}));
  for (const char* local : {"", "--local"}) {
    SCOPED_TRACE(local);
    std::vector<std::string> options = {"-c", "-q", "-p", "ID"};
    if (*local) options.push_back(local);
    run_result r = import_into(db, options, keys.path);
    EXPECT_EQ(0, r.status) << r.err;
    // Records 1|a and 2|c go in first and are replaced by 1|b and 2|d. The counts still add up to
    // the file: 2 loaded and 2 replaced make 4 records.
    EXPECT_EQ(
        "Records: 4  Loaded: 2  Deleted: 0  Refused: 0  Replaced: 2  "
        "Warnings: 0\n",
        r.out);
    EXPECT_EQ("1|b\n2|d\n", table_text("SELECT * FROM t ORDER BY ID"));
  }

  // A value the server refuses refuses the whole load.
  scoped_file bad("bad.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(bad.path, {{"N", 'N', 5, 0}}, {{"1"}, {"abc"}, {"3"}}));
  ASSERT_TRUE(sql_exec("CREATE TABLE n (N int)"));
  for (const char* local : {"", "--local"}) {
    SCOPED_TRACE(local);
    // The arguments are put together here because import_into is tied to table t and this load
    // goes into n.
    std::vector<std::string> args = {"-d", db.name,    "-t",
                                     "n",  "--report", "-q"};
    if (*local) args.push_back(local);
    args.push_back(bad.path);
    run_result r = run_xbimport(args);
    EXPECT_EQ(1, r.status);
    // The values 1 and 3 would fit the column but fall with 'abc', so all 3 records count as
    // refused. Unlike refusals of single records, this gives status 1. As nothing gets in, n needs
    // no clearing between the rounds.
    EXPECT_EQ(
        "Records: 3  Loaded: 0  Deleted: 0  Refused: 3 (as a whole)  "
        "Warnings: 0\n",
        r.out);
    EXPECT_EQ("", table_text("SELECT * FROM n"));
  }
}

TEST(XbimportTruth, NotesAreNoWarningsButEveryWarningLineCounts) {
  scoped_database db;
  scoped_file file("left.dbf");
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"N", 'N', 8, 0}}, {{"12"}, {"345"}}));
  // Numbers aligned to the left, as some writers put them.
  std::string bytes = read_bytes(file.path);
  // Bytes 8 and 9 of the file hold the header's length, low byte first. The casts keep a byte of
  // 0x80 or more from turning negative where char is signed.
  const std::size_t header = static_cast<unsigned char>(bytes[8]) +
                             256u * static_cast<unsigned char>(bytes[9]);
  // A record is one byte for the deletion mark and 8 for N, 9 in all. The first value thus starts
  // at header + 1 and the second at header + 1 + 9 = header + 10; both replacements are exactly 8
  // bytes, so nothing moves.
  bytes.replace(header + 1, 8, "12      ");
  bytes.replace(header + 10, 8, "345     ");
  ASSERT_TRUE(write_bytes(file.path, bytes));
  ASSERT_TRUE(sql_exec("CREATE TABLE t (N int)"));
  // The same file goes through INSERT one record at a time, batched INSERT and LOAD DATA without
  // and with --local, and each must report no warnings for the trailing blanks.
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{
           {"--batch=1"}, {}, {"-q"}, {"-q", "--local"}}) {
    ASSERT_TRUE(sql_exec("DELETE FROM t"));
    run_result r = import_into(db, options, file.path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Records: 2  Loaded: 2  Deleted: 0  Refused: 0  Warnings: 0\n",
              r.out);
    EXPECT_EQ("12\n345\n", table_text("SELECT N FROM t ORDER BY N"));
  }
  // A conversion file that cannot be opened is a warning: --strict fails.
  ASSERT_TRUE(sql_exec("DELETE FROM t"));
  run_result r =
      import_into(db, {"--strict", "-e", "/nonexistent/convert"}, file.path);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Warnings: 1\n")) << r.out;
}

// A direct load gives the rows to expect. The script written for the same file must then bring
// about the same table when the plain client replays it, even though t already exists with other
// contents.
TEST(XbimportTruth, ScriptsDoWhatTheRunWouldDo) {
  scoped_database db;
  scoped_file file("wide.dbf");
  scoped_file script("wide.sql");
  ASSERT_NO_FATAL_FAILURE(write_wide_table(file.path, 300));
  run_result direct = import_into(db, {"-c"}, file.path);
  ASSERT_EQ(0, direct.status) << direct.err;
  const std::string rows = wide_rows();
  // The table the script replaces, with a row of its own.
  ASSERT_TRUE(sql_exec(
      "DELETE FROM t; INSERT INTO t VALUES (999999,'','','','','','','','')"));

  // -q is passed on purpose to draw the warning that it has no effect on a script. --report is
  // left out, so that warning is all the output there may be.
  run_result written = run_xbimport({"-c", "-q", "-d", db.name, "-t", "t",
                                     "--sql=" + script.path,
                                     "--max-statement-size=20000", file.path});
  EXPECT_EQ(0, written.status) << written.err;
  EXPECT_EQ(
      "Warning: --sql writes INSERT statements: -q is not carried into the "
      "script\n",
      written.out);
  const std::string text = read_bytes(script.path);
  EXPECT_EQ(0u, text.find("SET NAMES latin1;\nUSE " + db.name + ";\n"));
  // Every statement within the limit, and more than one needed.
  std::size_t statements = 0, at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // The check also keeps the loop finite: without a newline end would be npos, and end + 1 would
    // wrap to 0 and start the scan again.
    ASSERT_NE(std::string::npos, end);
    // The texts hold no newlines, so a line is a whole statement. It may be one byte longer than
    // the limit of 20000 because the closing semicolon is not part of what the limit counts.
    EXPECT_LE(end - at, 20001u);
    if (text.compare(at, 12, "INSERT INTO ") == 0) statements++;
    at = end + 1;
  }
  EXPECT_GT(statements, 10u);
  // The old table must not be dropped by this statement, yet the replay below has to end with its
  // row gone.
  EXPECT_EQ(std::string::npos, text.find("DROP TABLE IF EXISTS t;"));

  // Replayed by the client without naming a database: the script's rows,
  // in the place of the old table, and no table of the run left.
  const run_result load = run_program({"/usr/bin/mariadb", "--no-defaults"},
                                      read_bytes(script.path));
  EXPECT_EQ(0, load.status) << load.err;
  EXPECT_EQ(rows, wide_rows());
  EXPECT_EQ("t\n", table_text("SHOW TABLES"));
}

// A deadlock makes the server roll back the whole transaction, including rows of statements that
// had already succeeded. The load has to send all of them again, without losing or doubling a
// record and without a message.
TEST(XbimportTruth, DeadlockReplayLoadsEveryRecordOnce) {
  scoped_database db;
  scoped_file file("ids.dbf");
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 2000; i++) rows.push_back({std::to_string(i), "x"});
  ASSERT_NO_FATAL_FAILURE(
      write_table(file.path, {{"ID", 'N', 5, 0}, {"NAME", 'C', 20, 0}}, rows));
  ASSERT_TRUE(
      sql_exec("CREATE TABLE t (ID int PRIMARY KEY, NAME varchar(20)) "
               "ENGINE=InnoDB; CREATE TABLE ballast (N int) ENGINE=InnoDB"));
  // Another session, heavier than the load, holds record 1500's key.
  other_session other;
  ASSERT_TRUE(other.exec("USE " + db.name));
  ASSERT_TRUE(other.exec("BEGIN"));
  // InnoDB prefers to roll back the transaction that changed fewer rows. With 50000 rows here
  // against at most 1499 in the load, the load is the one chosen.
  ASSERT_TRUE(other.exec("INSERT INTO ballast SELECT seq FROM seq_1_to_50000"));
  ASSERT_TRUE(other.exec("INSERT INTO t VALUES (1500, 'other')"));

  run_result r;
  // The import blocks on key 1500, so it runs in a thread of its own while this one closes the
  // circle. The thread writes r, which may be read only after join.
  std::thread load([&] {
    // Statements cut by size, so that the deadlock meets a statement
    // being cut.
    r = import_into(db, {"--max-statement-size=4096"}, file.path);
  });
  // Once the load waits for key 1500, asking for its key 1 closes the
  // circle; the server rolls the lighter transaction, the load's, back.
  for (int i = 0; i < 100; i++) {
    const std::string waiting = table_text(
        "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE "
        "trx_state = 'LOCK WAIT'");
    if (waiting == "1\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(other.exec("INSERT INTO t VALUES (1, 'other')"));
  // Gives up keys 1 and 1500 along with the ballast, so the repeated load can insert both records
  // itself.
  ASSERT_TRUE(other.exec("ROLLBACK"));
  load.join();

  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "Records: 2000  Loaded: 2000  Deleted: 0  Refused: 0  Warnings: 0\n",
      r.out);
  // Rows named 'x' come from the file, those named 'other' from the second session. 2000 rows with
  // 2000 different IDs from 1 to 2000 leave room for neither a gap nor a duplicate.
  EXPECT_EQ("2000|2000|1|2000\n",
            table_text("SELECT COUNT(*), COUNT(DISTINCT ID), MIN(ID), MAX(ID) "
                       "FROM t WHERE NAME = 'x'"));
}

// Refused records are written to a table of their own, memo texts included, in a form that another
// reader understands and xbimport can load again. Both memo formats go through the same round.
TEST(XbimportTruth, RejectsKeepTheirMemoTextsAndLoadOnceMended) {
  scoped_database db;
  scoped_dir dir("rejects");
  // dBASE III and FoxPro tables with memo files, by an independent writer.
  const run_result written = run_program(
      {"/usr/bin/python3", "-c",
       "import dbf, sys\n"
       "for name in ('db3', 'fp'):\n"
       "  t = dbf.Table(sys.argv[1] + '/' + name + '.dbf', 'ID N(4,0); NOTE M',\n"
       "                dbf_type=name)\n"
       "  t.open(dbf.READ_WRITE)\n"
       "  for i in range(1, 6):\n"
       "    t.append((i, 'note %d ' % i + 'x' * (700 * i)))\n"
       "  t.close()\n",
       dir.path});
  ASSERT_EQ(0, written.status) << written.err;
  for (const char* name : {"db3", "fp"}) {
    SCOPED_TRACE(name);
    const std::string source = dir.path + "/" + name + ".dbf";
    const std::string rejects = dir.path + "/" + name + "-rejects.dbf";
    ASSERT_EQ(0,
              run_xbimport({"-cc", "-d", db.name, "-t", "t", source}).status);
    ASSERT_TRUE(
        sql_exec("CREATE TRIGGER refuse BEFORE INSERT ON t FOR EACH ROW IF "
                 "NEW.ID IN (2, 4) THEN SIGNAL SQLSTATE '45000' SET "
                 "MESSAGE_TEXT = 'not now'; END IF"));
    run_result r = import_into(db, {"--rejects=" + rejects}, source);
    EXPECT_EQ(0, r.status) << r.err;
    // An independent reader finds the refused records with their texts.
    const run_result read =
        run_program({"/usr/bin/python3", "-c",
                     "import dbfread, sys\n"
                     "for r in dbfread.DBF(sys.argv[1]):\n"
                     "  print(int(r['ID']), len(r['NOTE']), r['NOTE'][:6])\n",
                     rejects});
    EXPECT_EQ(0, read.status) << read.err;
    // Each text is 'note N ', 7 characters, and 700 * N times 'x': record 2 has 7 + 1400 = 1407
    // characters and record 4 has 7 + 2800 = 2807.
    EXPECT_EQ("2 1407 note 2\n4 2807 note 4\n", read.out);
    // Mended (the cause gone), the rejects load.
    ASSERT_TRUE(sql_exec("DROP TRIGGER refuse"));
    // Records 1, 3 and 5 are still in t from the first load, so adding the rejects has to complete
    // the five without doubling one.
    run_result mended = import_into(db, {}, rejects);
    EXPECT_EQ(0, mended.status) << mended.err;
    EXPECT_EQ("1|707\n2|1407\n3|2107\n4|2807\n5|3507\n",
              table_text("SELECT ID, LENGTH(NOTE) FROM t ORDER BY ID"));
    // The next format creates t again and puts a new trigger on it, so the round leaves neither
    // behind.
    ASSERT_TRUE(sql_exec("DROP TABLE t"));
  }
}

}  // namespace
