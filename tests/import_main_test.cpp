// The built xbimport against the throwaway server: the run sequence in its
// three modes, the file summary and progress lines, and the failures that
// end a run or let it go on.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/import_fixture.h"
#include "tests/test_util.h"

namespace {

// Runs the importer as a separate program against a real server and judges it by its exit status,
// its two output streams and the tables it leaves. A test typically writes a table file, makes a
// database for itself, starts the run and reads the result back with SQL from the test process.
// Apart from those on test.test, the statements sent from here name their tables without a
// database, so the scoped_database has to be made before them. The first tests share the two
// people records declared here.
const std::vector<import_field> PEOPLE_FIELDS = {
    {"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"PAID", 'L', 1, 0}};
// Bob's empty AGE is deliberate input for the number conversion: the tests expect it to arrive as
// 0, and in the first mode that holds even for a column that accepts NULL.
const std::vector<std::vector<std::string>> PEOPLE_ROWS = {{"Ann", "31", "T"},
                                                           {"Bob", "", "F"}};

}  // namespace

// The old table differs from the file in its column names and in the width of NAME, so the columns
// read back tell whether it was kept or recreated. In the mode that keeps it, AGE lands in QTY and
// PAID in OK: fields go to columns by position, not by name.
TEST(XbimportRun, ThreeModesLoadCreateOrBoth) {
  struct {
    std::vector<std::string> options;
    const char* columns;
    const char* rows;
  } const cases[] = {
      // Without -c the existing table keeps its columns and gains rows.
      {{},
       "NAME|varchar(20)|YES|\nQTY|int(11)|YES|\nOK|char(1)|YES|\n",
       "Ann|31|T\nBob|0|F\nOld|7|x\n"},
      // -c drops it and creates it from the file, then loads.
      {{"-c"},
       "NAME|varchar(10)|NO|\nAGE|int(11)|NO|\nPAID|char(1)|NO|\n",
       "Ann|31|T\nBob|0|F\n"},
      // Twice: drop and create only.
      {{"-cc"},
       "NAME|varchar(10)|NO|\nAGE|int(11)|NO|\nPAID|char(1)|NO|\n",
       ""},
  };
  // One file serves all three cases because a run only reads it; the database is made anew inside
  // the loop, so no case sees a table left by the one before.
  scoped_file file("people.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, PEOPLE_FIELDS, PEOPLE_ROWS));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_database db;
    // The row 'Old' is the marker: it survives a plain load and has to be gone after either form
    // of -c.
    ASSERT_TRUE(
        sql_exec("CREATE TABLE people (NAME varchar(20), QTY int, OK char(1));"
                 "INSERT INTO people VALUES ('Old', 7, 'x')"));
    std::vector<std::string> args = {"-d", db.name, "-t", "people"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.path);
    run_result r = run_xbimport(args);
    EXPECT_EQ(0, r.status);
    // Without -v a successful run says nothing on either stream, so stray output fails the test as
    // well.
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.columns, columns_text(db.name, "people"));
    // The sort makes the comparison independent of the order in which the server returns rows.
    EXPECT_EQ(c.rows, table_text("SELECT * FROM people ORDER BY 1"));
  }
}

// The drop that belongs to -c finds nothing here. That must count neither as an error nor as
// something to report, and the load must follow as usual.
TEST(XbimportRun, CreateWithoutATableToDropIsSilent) {
  scoped_database db;
  scoped_file file("people.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, PEOPLE_FIELDS, PEOPLE_ROWS));
  run_result r = run_xbimport({"-c", "-d", db.name, "-t", "fresh", file.path});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("Ann|31|T\nBob|0|F\n",
            table_text("SELECT * FROM fresh ORDER BY 1"));
}

// With neither -d nor -t the run falls back to table test in database test. No scoped_database is
// involved, so that database has to exist on the server.
TEST(XbimportRun, WithoutOptionsWorksOnTableTestInDatabaseTest) {
  scoped_file file("people.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, PEOPLE_FIELDS, PEOPLE_ROWS));
  run_result r = run_xbimport({"-c", file.path});
  // The checks are EXPECT and not ASSERT, so a mismatch still reaches the DROP at the end.
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Ann|31|T\nBob|0|F\n",
            table_text("SELECT * FROM test.test ORDER BY 1"));
  // Nothing else removes this table, since it lies outside a scoped database; left behind, it
  // would still be there for the next run of the tests.
  sql_exec("DROP TABLE IF EXISTS test.test");
}

// Each case differs from a working run in the table's name alone: no table at all, another case of
// the first letter, or a trailing space.
TEST(XbimportRun, MissingTableEndsARunWithoutCreate) {
  struct {
    const char* existing;  // table on the server, or none
    const char* wanted;
  } const cases[] = {
      {nullptr, "people"},
      // The name is compared byte for byte.
      {"People", "people"},
      {"people", "people "},
  };
  scoped_file file("people.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, PEOPLE_FIELDS, PEOPLE_ROWS));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    scoped_database db;
    if (c.existing) {
      ASSERT_TRUE(sql_exec(std::string("CREATE TABLE `") + c.existing +
                           "` (NAME varchar(10), AGE int, PAID char(1))"));
    }
    run_result r = run_xbimport({"-d", db.name, "-t", c.wanted, file.path});
    EXPECT_EQ(1, r.status);
    // This message is expected on standard output with standard error empty, unlike the database
    // and CREATE failures tested below.
    EXPECT_EQ("Table does not exist!\n", r.out);
    EXPECT_EQ("", r.err);
  }
  // The near miss: the same name is found and loaded.
  scoped_database db;
  // The columns are those of the failing cases, so only the name can explain why this run
  // succeeds.
  ASSERT_TRUE(
      sql_exec("CREATE TABLE people (NAME varchar(10), AGE int,"
               " PAID char(1))"));
  run_result r = run_xbimport({"-d", db.name, "-t", "people", file.path});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("Ann|31|T\nBob|0|F\n",
            table_text("SELECT * FROM people ORDER BY 1"));
}

TEST(XbimportRun, MissingDatabaseIsReported) {
  scoped_file file("people.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, PEOPLE_FIELDS, PEOPLE_ROWS));
  // With -c a missing table would be no obstacle, which leaves the database as the only reason to
  // stop. The second line of the report is the server's own message.
  run_result r =
      run_xbimport({"-c", "-d", "no_such_database", "-t", "t", file.path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "Couldn't select database no_such_database.\n"
      "Detailed report: Unknown database 'no_such_database'\n",
      r.err);
}

// The old table can only survive a refused CREATE if it is not dropped beforehand. The single row
// 7 and the one name in SHOW TABLES show that the run neither emptied the table nor left a second
// one.
TEST(XbimportRun, RefusedCreateEndsTheRunAndKeepsTheOldTable) {
  scoped_database db;
  ASSERT_TRUE(
      sql_exec("CREATE TABLE notes (A int); INSERT INTO notes VALUES (7)"));
  scoped_file file("notes.dbf");
  // A field of an unknown type has no column type: the server refuses the
  // statement.
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"NAME", 'C', 10, 0}, {"NOTE", 'X', 10, 0}}, {{"Ann", "1"}}));
  run_result r = run_xbimport({"-c", "-d", db.name, "-t", "notes", file.path});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  const std::string head = "Error creating table!\nDetailed report: ";
  // A position of 0 means the report begins with this text. The rest is the server's wording for a
  // syntax error and is left out of the comparison.
  EXPECT_EQ(0u, r.err.find(head)) << r.err;
  // The table that was there is still there, with its rows, and nothing
  // else.
  EXPECT_EQ("notes\n", table_text("SHOW TABLES"));
  EXPECT_EQ("7\n", table_text("SELECT * FROM notes"));

  // The same file without that field loads.
  r = run_xbimport(
      {"-c", "-o", "NAME", "-d", db.name, "-t", "notes", file.path});
  // Naming only NAME with -o keeps the field of type X out of the statement, so the CREATE is
  // accepted. Now the old table does go: its row 7 is replaced by Ann.
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Ann\n", table_text("SELECT * FROM notes"));
}

// Of the four codes, "long" and "four" have four characters and the column takes three. Records
// count from 0, so the refused ones are 0000 and 0002, while "ab" and "xyz" load.
TEST(XbimportRun, RefusedInsertIsReportedAndTheRunGoesOn) {
  struct {
    std::vector<std::string> options;
    const char* err;
  } const cases[] = {
      {{},
       "Error sending INSERT in record 0000\n"
       "Detailed report: Data too long for column 'CODE' at row 1\n"
       "Error sending INSERT in record 0002\n"
       "Detailed report: Data too long for column 'CODE' at row 1\n"},
      // At verbosity 2 the statement follows, without a line end.
      {{"-vv"},
       "Error sending INSERT in record 0000\n"
       "Detailed report: Data too long for column 'CODE' at row 1\n"
       "INSERT INTO codes VALUES ('long')"
       "Error sending INSERT in record 0002\n"
       "Detailed report: Data too long for column 'CODE' at row 1\n"
       "INSERT INTO codes VALUES ('four')"},
  };
  scoped_file file("codes.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path, {{"CODE", 'C', 5, 0}},
                                      {{"long"}, {"ab"}, {"four"}, {"xyz"}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    scoped_database db;
    // The column is narrower than the file's field of 5, so the refusal comes from the server and
    // depends on the value. It needs a server mode that rejects long values instead of cutting
    // them.
    ASSERT_TRUE(sql_exec("CREATE TABLE codes (CODE varchar(3) NOT NULL)"));
    std::vector<std::string> args = {"-d", db.name, "-t", "codes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.path);
    run_result r = run_xbimport(args);
    // Refused records alone do not make the run fail; a caller has to read standard error to learn
    // of them.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("ab\nxyz\n", table_text("SELECT * FROM codes ORDER BY 1"));
  }
}

TEST(XbimportRun, SummaryShowsTheFileAsItIs) {
  scoped_database db;
  scoped_file file("summary.dbf");
  ASSERT_NO_FATAL_FAILURE(write_table(file.path,
                                      {{"NAME", 'C', 10, 0},
                                       {"TENLETTERS", 'N', 12, 2},
                                       {"PAID", 'L', 1, 0},
                                       {"BORN", 'D', 8, 0}},
                                      {{"Ann", "1.5", "T", "19700101"},
                                       {"Bob", "", "F", ""},
                                       {"Cy", "2", "T", ""}}));
  // The summary lists the fields that -o and -s change later under their
  // names in the file; -v prints no progress line.
  run_result r = run_xbimport({"-v", "-c", "-d", db.name, "-t", "people", "-o",
                               "name,paid", "-s", "PAID=OK", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  // Names are padded to 12 characters and lengths to 7, so TENLETTERS, the longest name here,
  // still lines up. All four fields appear although only two are loaded.
  EXPECT_EQ("dbf-file: " + file.path + ", mySQL-dbase: " + db.name +
                ", mySQL-table: people\n"
                "Number of records: 3\n"
                "NAME:\t\tLENGTH:\t\tTYPE:\n"
                "-------------------------------------\n"
                "NAME        \t     10\t\t    C\n"
                "TENLETTERS  \t     12\t\t    N\n"
                "PAID        \t      1\t\t    L\n"
                "BORN        \t      8\t\t    D\n"
                "Records: 3  Loaded: 3  Deleted: 0  Refused: 0  Warnings: 0\n",
            r.out);
  EXPECT_EQ("", r.err);
  // The effect of the options shows here instead: BORN and TENLETTERS are gone, and PAID has
  // become OK.
  EXPECT_EQ("NAME|varchar(10)|NO|\nOK|char(1)|NO|\n",
            columns_text(db.name, "people"));
}

TEST(XbimportRun, VerbosityTwoTellsEveryStep) {
  scoped_database db;
  scoped_file file("many.dbf");
  std::vector<std::vector<std::string>> rows;
  // The ids equal the record numbers 0 to 249, so a missing id names the record that was left out.
  for (int i = 0; i < 250; i++) rows.push_back({std::to_string(i), "x"});
  // Progress is shown for live records only: 200 is deleted.
  ASSERT_NO_FATAL_FAILURE(write_table(
      file.path, {{"ID", 'N', 4, 0}, {"NOTE", 'C', 3, 0}}, rows, {200}));
  run_result r = run_xbimport({"-vv", "-c", "-d", db.name, "-t", "many", "-p",
                               "ID", "-o", "id", file.path});
  EXPECT_EQ(0, r.status) << r.err;
  // The new table's name holds the process number.
  const std::string out = std::regex_replace(
      r.out, std::regex("xbimport_new_[0-9]+_"), "xbimport_new_PID_");
  // The whole text is compared, so the order of the steps is fixed too: the new table takes the
  // old one's place only after the inserts. The statement is shown with the name many although the
  // table is created under the temporary name, and the field count stays 2 although -o leaves one.
  EXPECT_EQ(
      "Opening dbf-file\n"
      "dbf-file: " +
          file.path + ", mySQL-dbase: " + db.name +
          ", mySQL-table: many\n"
          "Number of records: 250\n"
          "NAME:\t\tLENGTH:\t\tTYPE:\n"
          "-------------------------------------\n"
          "ID          \t      4\t\t    N\n"
          "NOTE        \t      3\t\t    C\n"
          "Making connection to mySQL-server\n"
          "Selecting database '" +
          db.name +
          "'\n"
          "Removing not specified fields\n"
          "Used fields: id\n"
          "Creating the new table as xbimport_new_PID_many; it replaces "
          "many when complete\n"
          "Building CREATE-clause\n"
          "Sending create-clause\n"
          "CREATE TABLE many (ID int not null primary key)\n"
          "\n"
          "fields in dbh 2, allocated mem for query 153, query size 48\n"
          "Inserting records\n"
          "Inserting record 0\n"
          "Inserting record 100\n"
          "Putting the new table in the place of many\n"
          "Records: 250  Loaded: 249  Deleted: 1  Refused: 0  Warnings: 0\n"
          "Closing up....\n",
      out);
  EXPECT_EQ("", r.err);
  // ID is the primary key, so 249 distinct ids running from 0 to 249 leave exactly one gap; the
  // next check shows that it is 200.
  EXPECT_EQ("249|0|249\n",
            table_text("SELECT COUNT(*), MIN(ID), MAX(ID) FROM many"));
  EXPECT_EQ("", table_text("SELECT ID FROM many WHERE ID = 200"));
}
